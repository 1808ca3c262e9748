// Traditional ZIP decryption: fixtures made by Info-ZIP zip and 7-Zip decrypt to their CRCs through
// the decrypting stream, Inflate and the legacy decoder; header checks, retries, assertions and the
// step back after a failed check.
#include <gtest/gtest.h>

#include <random>

#include "archive/AbExcept.h"
#include "inflate/AbDfDec.h"
#include "support/CountingStream.h"
#include "support/DeflateSupport.h"
#include "support/References.h"
#include "unzip/AbDfCryS.h"
#include "unzip/AbZipCry.h"

namespace {

// Info-ZIP sets flag bit 3 on encrypted entries: the check byte is then the DOS time's high byte,
// otherwise the CRC's high byte.
uint32_t CheckValue(const LocalEntry& e) { return (e.flags & 8) != 0 ? uint32_t{e.dosTime} << 16 : e.crc; }

// One fixture archive and the password it was encrypted with.
struct Fixture {
    const char* file;
    std::string password;
};

// The fourth password has bytes above 0x7F, exercising key setup on non-ASCII input.
const Fixture kFixtures[] = {
    {"zipcrypto-zip-stored.zip", "secret-A"},
    {"zipcrypto-zip-deflated.zip", "secret-A"},
    {"zipcrypto-7zz-deflated.zip", "secret-A"},
    {"zipcrypto-nonascii-password.zip", "\x47\x72\xFC\xDF\x65\x2D\x41"},
};

// Fixtures are read from the zip folder under the build-time BX_TEST_DATA path.
Bytes LoadFixture(const char* file) { return ReadFileBytes(std::string(BX_TEST_DATA) + "/zip/" + file); }

// Replaces whatever keep held with a new memory stream holding a copy of bytes, positioned at
// position; the raw pointer stays valid only while keep lives and is not reassigned.
TMemoryStream* Stream(std::unique_ptr<TMemoryStream>& keep, const Bytes& bytes, int64_t position)
{
    keep = std::make_unique<TMemoryStream>();
    keep->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    keep->SetPosition(position);
    return keep.get();
}

class ZipCryptoFixture : public testing::TestWithParam<Fixture> {};

TEST_P(ZipCryptoFixture, DecryptsToTheEntryCrc)
{
    const Bytes zip = LoadFixture(GetParam().file);
    const std::string& password = GetParam().password;
    const auto entries = ReadLocalEntries(zip);
    ASSERT_FALSE(entries.empty());
    for (const LocalEntry& e : entries) {
        // Bit 0 of the general purpose flags marks an entry as encrypted.
        ASSERT_EQ(e.flags & 1, 1) << e.name;
        std::unique_ptr<TMemoryStream> keep;
        TMemoryStream* archive = Stream(keep, zip, static_cast<int64_t>(e.dataOffset));
        // Method 8 is Deflate; decryption then happens inside Inflate through the helper's
        // passphrase and check value, and the CRC Inflate returns must equal the entry's.
        if (e.method == 8) {
            TMemoryStream out;
            TAbDeflateHelper helper;
            helper.SetPassphrase(password);
            helper.SetPasswordCheck(CheckValue(e));
            EXPECT_EQ(Inflate(archive, &out, &helper), e.crc) << e.name;
            EXPECT_EQ(out.Size(), e.size);
            // The helper counts the compressed bytes it consumed, which must equal the entry's
            // packed size.
            EXPECT_EQ(helper.ConsumedSize(), static_cast<int32_t>(e.packedSize));
            continue;
        }
        // Other methods are read back directly after decryption, so the CRC of the decrypted bytes
        // must match.
        TAbDfDecryptStream stream(archive, CheckValue(e), password);
        ASSERT_TRUE(stream.CheckHeader()) << e.name;
        Bytes plain(e.size);
        stream.ReadBuffer(plain.data(), e.size);
        EXPECT_EQ(ZlibCrc32(plain), e.crc) << e.name;

        // The legacy decoder on the same entry, in blocks of 1000.
        archive->SetPosition(static_cast<int64_t>(e.dataOffset));
        // true compares only the check byte, as SecondCheckByteUnlessCheckByteOnly shows.
        TAbZDecoder decoder(password, true, CheckValue(e), archive);
        ASSERT_TRUE(decoder.CheckHeader());
        // CheckHeader consumes exactly the 12-byte encryption header.
        EXPECT_EQ(archive->Position(), static_cast<int64_t>(e.dataOffset) + 12);
        Bytes again(e.size);
        // Raw bytes are read from the archive and decrypted in place 1000 at a time, so key state
        // must carry across DecryptBuffer calls.
        for (uint32_t at = 0; at < e.size; at += 1000) {
            const auto n = static_cast<int32_t>(std::min<uint32_t>(1000, e.size - at));
            archive->ReadBuffer(again.data() + at, n);
            decoder.DecryptBuffer(again.data() + at, n);
        }
        EXPECT_EQ(again, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(InfoZipAnd7Zip, ZipCryptoFixture, testing::ValuesIn(kFixtures));

// ---- Encrypting test data ---------------------------------------------------------------------

Bytes Encrypt(const Bytes& plain, const std::string& password, uint8_t byte10, uint8_t byte11)
{
    TAbZipKeys keys;
    keys.InitKeys(password);
    Bytes header = RandomBytes(12, 5);
    // Bytes 10 and 11 of the 12-byte header carry the check value; the other ten are random
    // filler.
    header[10] = byte10;
    header[11] = byte11;
    Bytes out;
    // Each output byte is the plain byte XORed with the current key stream byte, and the keys are
    // then updated with the plain byte, which is the reverse of decryption.
    for (const Bytes* part : {static_cast<const Bytes*>(&header), &plain})
        for (uint8_t p : *part) {
            out.push_back(p ^ keys.DecryptByte());
            keys.UpdateKeys(p);
        }
    return out;
}

const uint32_t kCheck = 0x9C3B0000;  // byte 11 must be 0x9C, byte 10 0x3B

// 12 header bytes plus 500 payload bytes, 512 in all.
Bytes EncryptedSample() { return Encrypt(RepetitiveBytes(500, 1), "right", 0x3B, 0x9C); }

// ---- Decrypting stream ---------------------------------------------------------------------------

TEST(DecryptStream, FailedCheckStepsBackOverTheHeader)
{
    const Bytes sample = EncryptedSample();
    std::unique_ptr<TMemoryStream> keep;
    TMemoryStream* archive = Stream(keep, sample, 0);
    TAbDfDecryptStream wrong(archive, kCheck, "wrong");
    // A failed check must leave the archive where it started, so another stream can read the same
    // header.
    EXPECT_FALSE(wrong.CheckHeader());
    EXPECT_EQ(archive->Position(), 0);
    TAbDfDecryptStream right(archive, kCheck, "right");
    EXPECT_TRUE(right.CheckHeader());
    EXPECT_EQ(archive->Position(), 12);
    Bytes plain(500);
    EXPECT_EQ(right.Read(plain.data(), 500), 500);
    EXPECT_EQ(plain, RepetitiveBytes(500, 1));
    // After the 12-byte header and 500 bytes, Seek reports 512, the archive's own position.
    EXPECT_EQ(right.Seek(0, soCurrent), 512) << "seeks go to the underlying stream";
}

TEST(DecryptStream, ShortHeaderIsAReadError)
{
    std::unique_ptr<TMemoryStream> keep;
    // Five bytes cannot hold the 12-byte header, so CheckHeader raises EReadError instead of
    // returning false.
    TAbDfDecryptStream s(Stream(keep, Bytes(5, 1), 0), kCheck, "x");
    EXPECT_THROW(s.CheckHeader(), EReadError);
}

TEST(DecryptStream, Assertions)
{
    std::unique_ptr<TMemoryStream> keep;
    TAbDfDecryptStream s(Stream(keep, EncryptedSample(), 0), kCheck, "right");
    uint8_t b[4] = {};
    // Keeps an assertion's message up to the first " (" so only its text is compared, and yields
    // "no assertion" when none is raised.
    auto text = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EAssertionFailed& e) {
            return e.Message().substr(0, e.Message().find(" ("));
        }
        return std::string("no assertion");
    };
    // Read before a successful CheckHeader is an assertion, not an empty read.
    EXPECT_EQ(text([&] { s.Read(b, 4); }), "TAbDfDecryptStream.Read: the stream header has not been verified");
    EXPECT_EQ(text([&] { s.Write(b, 4); }), "TAbDfDecryptStream.Write: the stream is read-only");
    TAbZipDecryptEngine engine;
    EXPECT_EQ(text([&] { engine.Decode(b, 4); }), "TAbZipDecryptEngine.Decode: must successfully call VerifyHeader first");
    EXPECT_EQ(text([&] { engine.VerifyHeader(b, "", kCheck); }), "TAbZipDecryptEngine.VerifyHeader: need a passphrase");
}

// One wrong password in 256 passes the check byte; the header is then accepted.
TEST(DecryptStream, LuckyWrongPasswordPassesTheCheck)
{
    // With one byte in 256 passing, about 2000 / 256 ≈ 8 guesses are expected; the bounds 1 to 29
    // allow for chance while failing if the check always or never passed.
    const Bytes sample = EncryptedSample();
    int accepted = 0;
    for (int i = 0; i < 2000; ++i) {
        TAbZipDecryptEngine engine;
        if (engine.VerifyHeader(sample.data(), "guess" + std::to_string(i), kCheck)) {
            ++accepted;
            // A lucky pass leaves the engine ready to decode, as the right password would.
            EXPECT_TRUE(engine.Ready());
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 30);
}

// ---- Split calls equal one call; the fast loop equals the plain steps ----------------------------

TEST(ZipDecrypt, TwoCallsEqualOneCall)
{
    const Bytes sample = EncryptedSample();
    // Decoding 5 then 7 bytes must equal one 12-byte call, for the engine and for TAbZDecoder
    // alike, and both must agree.
    TAbZipDecryptEngine one, two;
    ASSERT_TRUE(one.VerifyHeader(sample.data(), "right", kCheck));
    ASSERT_TRUE(two.VerifyHeader(sample.data(), "right", kCheck));
    Bytes a(sample.begin() + 12, sample.begin() + 24), b = a;
    one.Decode(a.data(), 12);
    two.Decode(b.data(), 5);
    two.Decode(b.data() + 5, 7);
    EXPECT_EQ(a, b);

    std::unique_ptr<TMemoryStream> k1, k2;
    // false compares both check bytes, which EncryptedSample sets to match kCheck.
    TAbZDecoder d1("right", false, kCheck, Stream(k1, sample, 0));
    TAbZDecoder d2("right", false, kCheck, Stream(k2, sample, 0));
    ASSERT_TRUE(d1.CheckHeader());
    ASSERT_TRUE(d2.CheckHeader());
    Bytes c(sample.begin() + 12, sample.begin() + 24), d = c;
    d1.DecryptBuffer(c.data(), 12);
    d2.DecryptBuffer(d.data(), 5);
    d2.DecryptBuffer(d.data() + 5, 7);
    EXPECT_EQ(c, d);
    EXPECT_EQ(c, a);
}

TEST(ZipDecrypt, FastLoopEqualsPlainSteps)
{
    std::mt19937 rng(8);
    for (int i = 0; i < 200; ++i) {
        const Bytes data = RandomBytes(rng() % 5000, rng());
        TAbZipKeys k1;
        k1.InitKeys(std::to_string(rng()));
        // The copy gives both paths the same start state.
        TAbZipKeys k2 = k1;
        Bytes a = data, b = data;
        ZipDecryptBuffer(k1, a.data(), a.size());
        ZipDecryptBufferReference(k2, b.data(), b.size());
        ASSERT_EQ(a, b);
        // The keys must end equal too, so a following call continues identically.
        ASSERT_EQ(k1.key0, k2.key0);
        ASSERT_EQ(k1.key1, k2.key1);
        ASSERT_EQ(k1.key2, k2.key2);
    }
}

// ---- The legacy decoder's retries -------------------------------------------------------------

TEST(ZDecoder, ThreeAttemptsThreeRequestsThenInvalidPassword)
{
    const Bytes sample = EncryptedSample();
    std::unique_ptr<TMemoryStream> keep;
    TMemoryStream* archive = Stream(keep, sample, 0);
    // The constructor's password is tried first; after each failure the handler is asked, and its
    // answer is the next password.
    TAbZDecoder decoder("wrong", false, kCheck, archive);
    int requests = 0;
    decoder.SetOnNeedPassword([&](TObject* sender, std::string& password) {
        EXPECT_EQ(sender, &decoder);
        ++requests;
        password = "still wrong " + std::to_string(requests);
    });
    try {
        decoder.CheckHeader();
        FAIL();
    } catch (const EAbZipInvalidPassword& e) {
        EXPECT_EQ(e.ErrorCode(), 4);
        EXPECT_EQ(e.Message(), "Cannot extract file - invalid password");
    }
    // The handler is asked three times; when its third answer also fails, EAbZipInvalidPassword
    // with code 4 is raised, and Password keeps that last answer.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(decoder.Password(), "still wrong 3");
}

TEST(ZDecoder, AnswerOfTheHandlerIsTriedNext)
{
    const Bytes sample = EncryptedSample();
    std::unique_ptr<TMemoryStream> keep;
    TMemoryStream* archive = Stream(keep, sample, 0);
    TAbZDecoder decoder("wrong", false, kCheck, archive);
    int requests = 0;
    decoder.SetOnNeedPassword([&](TObject*, std::string& password) {
        ++requests;
        password = "right";
    });
    EXPECT_TRUE(decoder.CheckHeader());
    EXPECT_EQ(requests, 1);
    // After success the archive sits just past the 12-byte header, and Header holds its decrypted
    // bytes, byte 11 being the check byte.
    EXPECT_EQ(archive->Position(), 12);
    EXPECT_EQ(decoder.Header()[11], 0x9C);
}

TEST(ZDecoder, SecondCheckByteUnlessCheckByteOnly)
{
    // Byte 10 is 0x00 where kCheck wants 0x3B, while byte 11 matches.
    const Bytes sample = Encrypt(RepetitiveBytes(100, 1), "right", 0x00, 0x9C);  // byte 10 differs
    std::unique_ptr<TMemoryStream> k1, k2;
    // Comparing both bytes rejects this header; comparing byte 11 alone accepts it.
    TAbZDecoder both("right", false, kCheck, Stream(k1, sample, 0));
    EXPECT_THROW(both.CheckHeader(), EAbZipInvalidPassword);
    TAbZDecoder last("right", true, kCheck, Stream(k2, sample, 0));
    EXPECT_TRUE(last.CheckHeader());
}

TEST(ZDecoder, NoHandlerOrNoAttempts)
{
    const Bytes sample = EncryptedSample();
    // CountingStream counts Read calls, showing how many header reads each decoder made.
    CountingStream archive;
    archive.WriteBuffer(sample.data(), static_cast<int64_t>(sample.size()));
    archive.SetPosition(0);
    // With no handler there is nobody to ask for another password, so the first failure raises.
    TAbZDecoder none("wrong", false, kCheck, &archive);
    EXPECT_THROW(none.CheckHeader(), EAbZipInvalidPassword);
    EXPECT_EQ(archive.reads, 1) << "the first failed check ends it";

    archive.reads = 0;
    // The archive is reused; reads is reset, and its position does not matter because no read
    // should happen.
    TAbZDecoder zero("right", false, kCheck, &archive);
    // With zero attempts CheckHeader raises before reading the header, even with the right
    // password.
    zero.SetAttempts(0);
    EXPECT_THROW(zero.CheckHeader(), EAbZipInvalidPassword);
    EXPECT_EQ(archive.reads, 0);
}

}  // namespace
