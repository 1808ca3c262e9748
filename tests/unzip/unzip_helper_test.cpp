// The legacy decompression helper's frame: bit input, output placement, progress, failures and
// reading on through a span stream. Each case runs on the engine's helper and on the reference
// (tests/support/LegacyReference.h) with the same expectations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "support/BitWriter.h"
#include "support/LegacyZip.h"
#include "support/TempDir.h"
#include "unzip/AbUnzPrc.h"
#include "unzip/AbZipCry.h"
#include "zip/AbSpanSt.h"

namespace {

TMemoryStream StreamOf(const std::string& bytes)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

// A memory stream whose reads return at most `limit` bytes, so the helper's blocks come short.
class ShortReadStream : public TMemoryStream {
public:
    explicit ShortReadStream(int32_t limit) : limit_(limit) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        return TMemoryStream::Read(buffer, std::min(count, limit_));
    }

private:
    int32_t limit_;
};

struct BitsCase {
    std::vector<int> counts;
    std::vector<uint32_t> values;
};

template <class Helper>
void ExpectBits(const BitsCase& c, const char* which)
{
    TMemoryStream in = StreamOf("\xA5\x3C\xF0");
    TMemoryStream out;
    Helper helper(&in, nullptr, &out);
    for (size_t i = 0; i < c.counts.size(); ++i)
        EXPECT_EQ(helper.GetBits(c.counts[i]), c.values[i]) << "call " << i << " " << which;
    EXPECT_FALSE(helper.EndOfInput());
}

TEST(UnzipHelperBits, LeastSignificantBitFirstAcrossBytes)
{
    // A5 = 1010 0101, 3C = 0011 1100, F0 = 1111 0000
    const BitsCase cases[] = {
        {{4, 16, 4}, {0x5, 0x03CA, 0xF}},  // 16 bits across three bytes
        {{8, 8, 8}, {0xA5, 0x3C, 0xF0}},
        {{1, 1, 1, 5, 9, 7}, {1, 0, 1, 0x14, 0x03C, 0x78}},
        {{16, 8}, {0x3CA5, 0xF0}},
    };
    for (const BitsCase& c : cases) {
        ExpectBits<TAbUnzipHelper>(c, "engine");
        ExpectBits<legacy_reference::Helper>(c, "reference");
    }
}

// Each value read with the end-of-input flag after it, then how far the stream was read.
template <class Helper>
std::pair<std::vector<std::pair<uint32_t, bool>>, int64_t> ReadAll(const std::string& data, int32_t readLimit,
                                                                    const std::vector<int>& counts)
{
    ShortReadStream in(readLimit);
    in.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    in.SetPosition(0);
    TMemoryStream out;
    Helper helper(&in, nullptr, &out);
    std::vector<std::pair<uint32_t, bool>> results;
    for (int n : counts) {
        const uint32_t v = helper.GetBits(n);
        results.emplace_back(v, helper.EndOfInput());
    }
    return {results, in.Position()};
}

// The engine's bit reader against the reference on random data, with blocks cut short by the
// stream and reads running past the end of the input (where the bits of the last byte held come
// round again).
TEST(UnzipHelperBits, ReaderEqualsTheReferenceIncludingPastTheEnd)
{
    std::mt19937 rng(6);
    for (int round = 0; round < 300; ++round) {
        std::string data(rng() % 40, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        const int32_t readLimit = 1 + static_cast<int32_t>(rng() % 9);
        std::vector<int> counts(60);
        for (int& n : counts)
            n = 1 + static_cast<int>(rng() % 16);
        ASSERT_EQ(ReadAll<TAbUnzipHelper>(data, readLimit, counts),
                  ReadAll<legacy_reference::Helper>(data, readLimit, counts))
            << "round " << round;
    }
}

template <class Helper>
void ExpectReadErrorAfterTheClippedLastBlock(const std::string& data, const char* which)
{
    TMemoryStream in = StreamOf(data);
    TMemoryStream out;
    Helper helper(&in, nullptr, &out);
    helper.SetCompressedSize(9000);
    helper.SetUncompressedSize(100000);
    helper.SetCompressionMethod(2);
    try {
        helper.Decompress();
        ADD_FAILURE() << "no exception " << which;
    } catch (const EAbReadError& e) {
        EXPECT_EQ(e.ErrorCode(), AbReadError);
        EXPECT_EQ(e.Message(), "Error reading archive");
    }
    EXPECT_EQ(in.Position(), 5000) << which;  // both blocks were read, the second clipped to 904 bytes
    EXPECT_EQ(out.Data().size(), 4808u) << which;  // what was produced reached the output
}

TEST(UnzipHelperBits, TruncatedArchiveEndsWithReadErrorAfterTheClippedLastBlock)
{
    // 5000 bytes: 256 empty follower sets (192 bytes), then 4808 plain bytes; the entry claims
    // 9000 compressed bytes and more output than there is.
    BitWriter w;
    for (int i = 0; i < 256; ++i)
        w.Put(0, 6);
    for (int i = 0; i < 4808; ++i)
        w.Put('x', 8);
    ASSERT_EQ(w.Bytes().size(), 5000u);
    ExpectReadErrorAfterTheClippedLastBlock<TAbUnzipHelper>(w.Bytes(), "engine");
    ExpectReadErrorAfterTheClippedLastBlock<legacy_reference::Helper>(w.Bytes(), "reference");
}

TEST(UnzipHelperBits, CompressedSizesFrom2GiBUpAreReadLikeAnyOther)
{
    // A count of compressed bytes kept in 32 signed bits would turn negative here and end the
    // input before its first byte; the entry's bytes are read, and this archive, shorter than the
    // entry claims, ends with the read error.
    BitWriter w;
    w.Put('A', 9).Put('B', 9);
    for (bool reference : {false, true}) {
        RawSettings settings;
        settings.method = 1;
        settings.uncompressedSize = 2;
        settings.extraCompressedSize = 0x80000000u;
        settings.reference = reference;
        const LegacyRun run = DecodeRaw(w.Bytes(), settings);
        EXPECT_EQ(run.output, "AB") << reference;
        EXPECT_EQ(run.error, "EAbReadError: Error reading archive") << reference;
    }
}

TEST(UnzipHelper, UnsupportedMethodsRaiseAndProduceNothing)
{
    for (uint8_t method : {0, 7, 8, 9, 99})
        for (bool reference : {false, true}) {
            RawSettings settings;
            settings.method = method;
            settings.uncompressedSize = 10;
            settings.reference = reference;
            const LegacyRun run = DecodeRaw("\x41\x00", settings);
            EXPECT_EQ(run.error, "EAbZipInvalidMethod: Cannot extract file - unsupported compression method")
                << int(method) << " " << reference;
            EXPECT_EQ(run.output, "");
        }
}

// One plain byte 'A' for every method: a 9-bit code for Unshrink; 256 empty follower sets and an
// 8-bit byte for Unreduce.
std::string SingleByteStream(uint8_t method)
{
    BitWriter w;
    if (method == 1)
        return w.Put('A', 9).Bytes();
    for (int i = 0; i < 256; ++i)
        w.Put(0, 6);
    return w.Put('A', 8).Bytes();
}

// The output after decoding `method`'s single-byte stream into "XXXXXXXX" standing at 4.
template <class Helper>
std::string DecodeIntoXs(uint8_t method)
{
    TMemoryStream in = StreamOf(SingleByteStream(method));
    TMemoryStream out = StreamOf("XXXXXXXX");
    out.SetPosition(4);
    Helper helper(&in, nullptr, &out);
    helper.SetCompressedSize(static_cast<uint32_t>(in.Size()));
    helper.SetUncompressedSize(1);
    helper.SetCompressionMethod(method);
    EXPECT_EQ(helper.Decompress(), 0xD3D99E8Bu);  // CRC-32 of "A"
    return std::string(reinterpret_cast<const char*>(out.Data().data()), out.Data().size());
}

TEST(UnzipHelper, ShrinkWritesFromTheCurrentPositionTheWindowedMethodsFromTheStart)
{
    const struct {
        uint8_t method;
        std::string expected;
    } cases[] = {{1, "XXXXAXXX"}, {2, "AXXXXXXX"}, {5, "AXXXXXXX"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeIntoXs<TAbUnzipHelper>(c.method), c.expected) << int(c.method);
        EXPECT_EQ(DecodeIntoXs<legacy_reference::Helper>(c.method), c.expected) << int(c.method) << " reference";
    }
}

// A reduced stream of `count` plain bytes 'a'..'z' over and over: 256 empty follower sets, then
// 8 bits a byte.
std::string PlainReducedAlphabet(int count)
{
    BitWriter w;
    for (int i = 0; i < 256; ++i)
        w.Put(0, 6);
    for (int i = 0; i < count; ++i)
        w.Put(static_cast<uint32_t>('a' + i % 26), 8);
    return w.Bytes();
}

TEST(UnzipHelper, ProgressIsReportedOnlyWhenThePercentMoves)
{
    // 40000 plain bytes through Unreduce: flushes at 32768 bytes (81 %) and at the size (100 %).
    const std::string data = PlainReducedAlphabet(40000);
    for (bool reference : {false, true}) {
        RawSettings settings;
        settings.method = 2;
        settings.uncompressedSize = 40000;
        settings.reference = reference;
        const LegacyRun run = DecodeRaw(data, settings);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output.size(), 40000u);
        EXPECT_EQ(run.progress, (std::vector<int>{81, 100})) << reference;

        settings.uncompressedSize = 0;  // nothing produced, percent 0 at every flush
        const LegacyRun none = DecodeRaw(data, settings);
        EXPECT_EQ(none.output, "");
        EXPECT_TRUE(none.progress.empty());
        EXPECT_EQ(none.crc, 0u);
    }
}

template <class Helper>
void ExpectAbortAfterWritingWhatWasProduced(const std::string& data, const char* which)
{
    TMemoryStream in = StreamOf(data);
    TMemoryStream out;
    Helper helper(&in, nullptr, &out);
    helper.SetCompressedSize(static_cast<uint32_t>(in.Size()));
    helper.SetUncompressedSize(40000);
    helper.SetCompressionMethod(2);
    std::vector<int> reports;
    helper.SetOnProgress([&](uint8_t percent, bool& abort) {
        reports.push_back(percent);
        abort = true;
    });
    try {
        helper.Decompress();
        ADD_FAILURE() << "no exception " << which;
    } catch (const EAbUserAbort& e) {
        EXPECT_EQ(e.ErrorCode(), AbUserAbort);
    }
    EXPECT_EQ(reports, std::vector<int>{81}) << which;
    ASSERT_EQ(out.Data().size(), 32768u) << which;  // written out through the window on the way out
    for (size_t i = 0; i < 32768; ++i)
        ASSERT_EQ(out.Data()[i], 'a' + i % 26) << i << " " << which;
}

TEST(UnzipHelper, AbortFromTheProgressHandlerStopsAfterWritingWhatWasProduced)
{
    const std::string data = PlainReducedAlphabet(40000);
    ExpectAbortAfterWritingWhatWasProduced<TAbUnzipHelper>(data, "engine");
    ExpectAbortAfterWritingWhatWasProduced<legacy_reference::Helper>(data, "reference");
}

// ---- Encrypted entries ----------------------------------------------------------------------------

// The 12-byte encryption header for `password`, its last byte the check value's top byte.
std::string EncryptionHeader(const std::string& password, uint32_t checkValue)
{
    TAbZipKeys keys;
    keys.InitKeys(password);
    std::string header;
    for (int i = 0; i < 12; ++i) {
        const auto plain = static_cast<uint8_t>(i == 11 ? checkValue >> 24 : 0x30 + i);
        header += static_cast<char>(plain ^ keys.DecryptByte());
        keys.UpdateKeys(plain);
    }
    return header;
}

template <class Helper>
void ExpectOnlyTheHeaderRead(uint8_t method, const char* which)
{
    TMemoryStream in = StreamOf(EncryptionHeader("pw", 0xAB000000) + "trailing bytes of the archive");
    TMemoryStream out;
    TAbZDecoder decoder("pw", true, 0xAB000000, &in);
    Helper helper(&in, &decoder, &out);
    helper.SetCompressedSize(12);
    helper.SetUncompressedSize(100);
    helper.SetCompressionMethod(method);
    helper.SetDictionarySize(method == 6 ? 1 : 0);
    helper.SetSFTreeCount(method == 6 ? 2 : 0);
    EXPECT_EQ(helper.Decompress(), 0u) << int(method) << " " << which;
    EXPECT_TRUE(helper.EndOfInput());
    EXPECT_EQ(in.Position(), 12) << which;  // nothing read behind the header
    EXPECT_TRUE(out.Data().empty());
}

TEST(UnzipHelperEncryption, CompressedSize12HoldsOnlyTheHeader)
{
    for (uint8_t method : {1, 3, 6}) {
        ExpectOnlyTheHeaderRead<TAbUnzipHelper>(method, "engine");
        ExpectOnlyTheHeaderRead<legacy_reference::Helper>(method, "reference");
    }
}

template <class Helper>
void ExpectWrongPasswordRaised(const char* which)
{
    TMemoryStream in = StreamOf(EncryptionHeader("right", 0x5C000000) + std::string(50, '\x11'));
    TMemoryStream out;
    TAbZDecoder decoder("wrong", true, 0x5C000000, &in);
    Helper helper(&in, &decoder, &out);
    helper.SetCompressedSize(62);
    helper.SetUncompressedSize(100);
    helper.SetCompressionMethod(1);
    EXPECT_THROW(helper.Decompress(), EAbZipInvalidPassword) << which;
    EXPECT_TRUE(out.Data().empty()) << which;
}

TEST(UnzipHelperEncryption, AWrongPasswordRaisesBeforeAnythingIsProduced)
{
    ExpectWrongPasswordRaised<TAbUnzipHelper>("engine");
    ExpectWrongPasswordRaised<legacy_reference::Helper>("reference");
}

// ---- Spanned archives -----------------------------------------------------------------------------

// The entry's compressed bytes split over two part files, read through a span stream.
template <class Helper>
void ExpectReadThroughTheSpanStream(const std::string& packed, const LegacyZipEntry& entry)
{
    TempDir dir;
    const std::string first = dir.WriteFile("part.z01", packed.substr(0, 100));
    const std::string second = dir.WriteFile("part.zip", packed.substr(100));
    TAbSpanStream parts(first, 0, mkFixed, fmOpenRead);
    std::vector<int32_t> requested;
    parts.OnPartRequest = [&](TObject*, int32_t number, std::string& name, bool&) {
        requested.push_back(number);
        name = second;
    };
    TMemoryStream out;
    Helper helper(&parts, nullptr, &out);
    helper.SetCompressedSize(entry.packedSize);
    helper.SetUncompressedSize(static_cast<int32_t>(entry.fullSize));
    helper.SetCompressionMethod(1);
    EXPECT_EQ(helper.Decompress(), entry.crc);
    EXPECT_EQ(requested, std::vector<int32_t>{1});
    EXPECT_EQ(out.Data().size(), entry.fullSize);
}

// The helper reads whatever stream it is given; a span stream goes on in the next part by itself.
TEST(UnzipHelperSpanning, ReadsOnIntoTheNextPartThroughTheSpanStream)
{
    // The shrink fixture's small entry, its compressed bytes split over two part files.
    TFileStream archive(std::string(BX_TEST_DATA) + "/zip/shrink.zip", fmOpenRead);
    const LegacyZipEntry entry = FindEntry(ReadZipDirectory(archive), "epsilon-shrunk.txt");
    TMemoryStream probe;
    TAbUnzipHelper prepare(&archive, nullptr, &probe);
    PrepareHelper(archive, entry, prepare);
    std::string packed(entry.packedSize, '\0');
    archive.ReadBuffer(packed.data(), entry.packedSize);

    ExpectReadThroughTheSpanStream<TAbUnzipHelper>(packed, entry);
    ExpectReadThroughTheSpanStream<legacy_reference::Helper>(packed, entry);
}

}  // namespace
