// The legacy decompression helper's frame: bit input, output placement, progress, failures and
// moving to the next disk of a spanned archive.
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

TEST(UnzipHelperBits, LeastSignificantBitFirstAcrossBytes)
{
    // A5 = 1010 0101, 3C = 0011 1100, F0 = 1111 0000
    const BitsCase cases[] = {
        {{4, 16, 4}, {0x5, 0x03CA, 0xF}},  // 16 bits across three bytes
        {{8, 8, 8}, {0xA5, 0x3C, 0xF0}},
        {{1, 1, 1, 5, 9, 7}, {1, 0, 1, 0x14, 0x03C, 0x78}},
        {{16, 8}, {0x3CA5, 0xF0}},
    };
    for (bool plain : {false, true})
        for (const BitsCase& c : cases) {
            TMemoryStream in = StreamOf("\xA5\x3C\xF0");
            TMemoryStream out;
            TAbUnzipHelper helper(&in, nullptr, &out);
            helper.SetReferencePaths(plain);
            for (size_t i = 0; i < c.counts.size(); ++i)
                EXPECT_EQ(helper.GetBits(c.counts[i]), c.values[i]) << "call " << i << (plain ? " plain" : " fast");
            EXPECT_FALSE(helper.EndOfInput());
        }
}

// The fast bit reader against the plain definition on random data, with blocks cut short by the
// stream and reads running past the end of the input (where the plain definition keeps handing
// out bits of its last byte).
TEST(UnzipHelperBits, FastReaderEqualsPlainDefinitionIncludingPastTheEnd)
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
        std::vector<std::pair<uint32_t, bool>> results[2];
        for (int plain = 0; plain < 2; ++plain) {
            ShortReadStream in(readLimit);
            in.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
            in.SetPosition(0);
            TMemoryStream out;
            TAbUnzipHelper helper(&in, nullptr, &out);
            helper.SetReferencePaths(plain == 1);
            for (int n : counts) {
                const uint32_t v = helper.GetBits(n);
                results[plain].emplace_back(v, helper.EndOfInput());
            }
        }
        ASSERT_EQ(results[0], results[1]) << "round " << round;
    }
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
    for (bool plain : {false, true}) {
        TMemoryStream in = StreamOf(w.Bytes());
        TMemoryStream out;
        TAbUnzipHelper helper(&in, nullptr, &out);
        helper.SetCompressedSize(9000);
        helper.SetUncompressedSize(100000);
        helper.SetCompressionMethod(2);
        helper.SetReferencePaths(plain);
        try {
            helper.Decompress();
            ADD_FAILURE() << "no exception";
        } catch (const EAbReadError& e) {
            EXPECT_EQ(e.ErrorCode(), AbReadError);
            EXPECT_EQ(e.Message(), "Error reading archive");
        }
        EXPECT_EQ(in.Position(), 5000);  // both blocks were read, the second clipped to 904 bytes
        EXPECT_EQ(out.Data().size(), 4808u);  // what was produced reached the output
    }
}

TEST(UnzipHelperBits, CompressedSizesFrom2GiBUpAreReadLikeAnyOther)
{
    // A count of compressed bytes kept in 32 signed bits would turn negative here and end the
    // input before its first byte; the entry's bytes are read, and this archive, shorter than the
    // entry claims, ends with the read error.
    BitWriter w;
    w.Put('A', 9).Put('B', 9);
    for (bool plain : {false, true}) {
        RawSettings settings;
        settings.method = 1;
        settings.uncompressedSize = 2;
        settings.extraCompressedSize = 0x80000000u;
        settings.referencePaths = plain;
        const LegacyRun run = DecodeRaw(w.Bytes(), settings);
        EXPECT_EQ(run.output, "AB");
        EXPECT_EQ(run.error, "EAbReadError: Error reading archive");
    }
}

TEST(UnzipHelper, UnsupportedMethodsRaiseAndProduceNothing)
{
    for (uint8_t method : {0, 7, 8, 9, 99}) {
        RawSettings settings;
        settings.method = method;
        settings.uncompressedSize = 10;
        const LegacyRun run = DecodeRaw("\x41\x00", settings);
        EXPECT_EQ(run.error, "EAbZipInvalidMethod: Cannot extract file - unsupported compression method")
            << int(method);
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

TEST(UnzipHelper, ShrinkWritesFromTheCurrentPositionTheWindowedMethodsFromTheStart)
{
    const struct {
        uint8_t method;
        std::string expected;
    } cases[] = {{1, "XXXXAXXX"}, {2, "AXXXXXXX"}, {5, "AXXXXXXX"}};
    for (const auto& c : cases) {
        TMemoryStream in = StreamOf(SingleByteStream(c.method));
        TMemoryStream out = StreamOf("XXXXXXXX");
        out.SetPosition(4);
        TAbUnzipHelper helper(&in, nullptr, &out);
        helper.SetCompressedSize(static_cast<uint32_t>(in.Size()));
        helper.SetUncompressedSize(1);
        helper.SetCompressionMethod(c.method);
        EXPECT_EQ(helper.Decompress(), 0xD3D99E8Bu);  // CRC-32 of "A"
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data().data()), out.Data().size()), c.expected)
            << int(c.method);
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
    for (bool plain : {false, true}) {
        RawSettings settings;
        settings.method = 2;
        settings.uncompressedSize = 40000;
        settings.referencePaths = plain;
        const LegacyRun run = DecodeRaw(data, settings);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output.size(), 40000u);
        EXPECT_EQ(run.progress, (std::vector<int>{81, 100}));

        settings.uncompressedSize = 0;  // nothing produced, percent 0 at every flush
        const LegacyRun none = DecodeRaw(data, settings);
        EXPECT_EQ(none.output, "");
        EXPECT_TRUE(none.progress.empty());
        EXPECT_EQ(none.crc, 0u);
    }
}

TEST(UnzipHelper, AbortFromTheProgressHandlerStopsAfterWritingWhatWasProduced)
{
    const std::string data = PlainReducedAlphabet(40000);
    for (bool plain : {false, true}) {
        TMemoryStream in = StreamOf(data);
        TMemoryStream out;
        TAbUnzipHelper helper(&in, nullptr, &out);
        helper.SetCompressedSize(static_cast<uint32_t>(in.Size()));
        helper.SetUncompressedSize(40000);
        helper.SetCompressionMethod(2);
        helper.SetReferencePaths(plain);
        std::vector<int> reports;
        helper.SetOnProgress([&](uint8_t percent, bool& abort) {
            reports.push_back(percent);
            abort = true;
        });
        try {
            helper.Decompress();
            ADD_FAILURE() << "no exception";
        } catch (const EAbUserAbort& e) {
            EXPECT_EQ(e.ErrorCode(), AbUserAbort);
        }
        EXPECT_EQ(reports, std::vector<int>{81});
        ASSERT_EQ(out.Data().size(), 32768u);  // written out through the window on the way out
        for (size_t i = 0; i < 32768; ++i)
            ASSERT_EQ(out.Data()[i], 'a' + i % 26) << i;
    }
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

TEST(UnzipHelperEncryption, CompressedSize12HoldsOnlyTheHeader)
{
    for (uint8_t method : {1, 3, 6})
        for (bool plain : {false, true}) {
            TMemoryStream in = StreamOf(EncryptionHeader("pw", 0xAB000000) + "trailing bytes of the archive");
            TMemoryStream out;
            TAbZDecoder decoder("pw", true, 0xAB000000, &in);
            TAbUnzipHelper helper(&in, &decoder, &out);
            helper.SetCompressedSize(12);
            helper.SetUncompressedSize(100);
            helper.SetCompressionMethod(method);
            helper.SetDictionarySize(method == 6 ? 1 : 0);
            helper.SetSFTreeCount(method == 6 ? 2 : 0);
            helper.SetReferencePaths(plain);
            EXPECT_EQ(helper.Decompress(), 0u) << int(method);
            EXPECT_TRUE(helper.EndOfInput());
            EXPECT_EQ(in.Position(), 12);  // nothing read behind the header
            EXPECT_TRUE(out.Data().empty());
        }
}

TEST(UnzipHelperEncryption, AWrongPasswordRaisesBeforeAnythingIsProduced)
{
    TMemoryStream in = StreamOf(EncryptionHeader("right", 0x5C000000) + std::string(50, '\x11'));
    TMemoryStream out;
    TAbZDecoder decoder("wrong", true, 0x5C000000, &in);
    TAbUnzipHelper helper(&in, &decoder, &out);
    helper.SetCompressedSize(62);
    helper.SetUncompressedSize(100);
    helper.SetCompressionMethod(1);
    EXPECT_THROW(helper.Decompress(), EAbZipInvalidPassword);
    EXPECT_TRUE(out.Data().empty());
}

// ---- Spanned archives -----------------------------------------------------------------------------

TEST(UnzipHelperSpanning, MovesToTheNextDiskWhenThePartIsUsedUp)
{
    // The shrink fixture's small entry, its compressed bytes split over two part files.
    TFileStream archive(std::string(BX_TEST_DATA) + "/zip/shrink.zip", fmOpenRead);
    const LegacyZipEntry entry = FindEntry(ReadZipDirectory(archive), "epsilon-shrunk.txt");
    TMemoryStream probe;
    TAbUnzipHelper prepare(&archive, nullptr, &probe);
    PrepareHelper(archive, entry, prepare);
    std::string packed(entry.packedSize, '\0');
    archive.ReadBuffer(packed.data(), entry.packedSize);

    for (bool plain : {false, true}) {
        for (bool spanStream : {false, true}) {
            TempDir dir;
            const std::string first = dir.WriteFile("part.zip", packed.substr(0, 100));
            const std::string second = dir.WriteFile("part.z01", packed.substr(100));
            // The first part read as a plain file or through the archive's span stream.
            std::unique_ptr<TStream> disk0;
            if (spanStream)
                disk0 = std::make_unique<TAbSpanStream>(first, 0, mkFixed, fmOpenRead);
            else
                disk0 = std::make_unique<TFileStream>(first, fmOpenRead);
            TFileStream disk1(second, fmOpenRead);
            TMemoryStream out;
            TAbUnzipHelper helper(disk0.get(), nullptr, &out);
            helper.SetCompressedSize(entry.packedSize);
            helper.SetUncompressedSize(static_cast<int32_t>(entry.fullSize));
            helper.SetCompressionMethod(1);
            helper.SetReferencePaths(plain);
            helper.SetIsSpanned(true);
            helper.SetCurrentDisk(0);
            std::vector<int> requested;
            helper.SetOpenSpanDisk([&](uint16_t disk) -> TStream* {
                requested.push_back(disk);
                return &disk1;
            });
            EXPECT_EQ(helper.Decompress(), entry.crc);
            EXPECT_EQ(requested, std::vector<int>{1});
            EXPECT_EQ(helper.CurrentDisk(), 1);
            EXPECT_EQ(helper.ArchiveStream(), &disk1);
            EXPECT_EQ(out.Data().size(), entry.fullSize);
        }
    }
}

TEST(UnzipHelperSpanning, OnlyFileStreamsCanMoveToAnotherDisk)
{
    TMemoryStream in = StreamOf(std::string("\x41\x00", 2));
    TMemoryStream out;
    TAbUnzipHelper helper(&in, nullptr, &out);
    helper.SetCompressedSize(10);  // more than this part holds
    helper.SetCompressionMethod(1);
    helper.SetIsSpanned(true);
    bool asked = false;
    helper.SetOpenSpanDisk([&](uint16_t) -> TStream* {
        asked = true;
        return &in;
    });
    EXPECT_THROW(helper.Decompress(), EAbZipBadSpanStream);
    EXPECT_FALSE(asked);
    EXPECT_EQ(helper.CurrentDisk(), 1);
}

}  // namespace
