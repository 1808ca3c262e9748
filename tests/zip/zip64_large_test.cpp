// Entries of 4.5 GiB: one stored, one deflated, in an archive written to a temporary directory.
// Slow and using about 4.6 GB of disk, so its name starts with "Large": the quick test run leaves
// it out (ctest -LE large), the full run and CI run it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/Streams.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace {

// Above the 32-bit maximum of 4,294,967,295, so sizes must go through ZIP64 fields; it is exactly
// 4608 chunks of kChunk.
constexpr uint64_t kEntrySize = 4'831'838'208;  // 4.5 GiB
constexpr size_t kPeriod = 1021;                // the data repeats with this period
// One MiB: the unit in which data is written, summed into the CRC and fed to deflate.
constexpr size_t kChunk = size_t{1} << 20;

// The entry data: a pseudo-random block of kPeriod bytes, repeated. `Chunk(at)` is the data from
// offset `at` on, kChunk bytes of it.
class PatternSource {
public:
    // The buffer holds kChunk + kPeriod bytes, so a chunk starting at any offset below kPeriod
    // still fits inside it.
    PatternSource() : bytes_(kChunk + kPeriod)
    {
        // Fills the first period from a fixed recurrence, keeping the top 8 bits of each state, so
        // every run produces the same data.
        uint32_t x = 0x9E3779B9;
        for (size_t i = 0; i < kPeriod; ++i) {
            x = x * 1664525u + 1013904223u;
            bytes_[i] = static_cast<uint8_t>(x >> 24);
        }
        // Each later byte copies the one a period earlier, which makes the whole buffer periodic.
        for (size_t i = kPeriod; i < bytes_.size(); ++i)
            bytes_[i] = bytes_[i - kPeriod];
    }
    // Since the data repeats every kPeriod bytes, the data from offset at equals the buffer from
    // at % kPeriod; for example, at = 1048576 starts at buffer offset 1048576 % 1021 = 9.
    const uint8_t* Chunk(uint64_t at) const { return bytes_.data() + at % kPeriod; }

private:
    std::vector<uint8_t> bytes_;
};

// Output that keeps only the CRC-32 and the count of what was written.
class CrcSink : public TStream {
public:
    // Nothing is read back; the sink only counts and sums.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override
    {
        crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(count));
        count_ += static_cast<uint64_t>(count);
        return count;
    }
    // Ignores the request and reports the count written so far as the position.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(count_); }
    uint32_t Crc() const { return static_cast<uint32_t>(crc_); }
    uint64_t Count() const { return count_; }

private:
    // Starts from zlib's initial CRC value.
    uLong crc_ = crc32(0, nullptr, 0);
    uint64_t count_ = 0;
};

bool WriteAll(std::FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

}  // namespace

TEST(LargeZip64, StoredAndDeflatedEntriesOfFourAndAHalfGiB)
{
    TempDir dir;
    const std::string path = dir / "large.zip";
    const PatternSource pattern;
    uint32_t crc = 0;
    uint64_t packed = 0;
    uint64_t deflatedAt = 0;
    {
        // Closed at the end of this block, before the archive is read.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
        ASSERT_TRUE(file);
        // Stored entry: the CRC is patched into the local header afterwards.
        const std::string storedLocal = Zip64LocalHeader("big.stored", 0, 0, kEntrySize, kEntrySize);
        ASSERT_TRUE(WriteAll(file.get(), storedLocal.data(), storedLocal.size()));
        uLong running = crc32(0, nullptr, 0);
        for (uint64_t at = 0; at < kEntrySize; at += kChunk) {
            // The last chunk may be shorter; here all 4608 chunks are full.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, kEntrySize - at));
            running = crc32(running, pattern.Chunk(at), static_cast<uInt>(n));
            ASSERT_TRUE(WriteAll(file.get(), pattern.Chunk(at), n));
        }
        crc = static_cast<uint32_t>(running);

        // Deflated entry: raw deflate streamed into the file, sizes patched into the local header.
        deflatedAt = storedLocal.size() + kEntrySize;
        const std::string deflatedLocal = Zip64LocalHeader("big.deflated", 8, crc, 0, kEntrySize);
        ASSERT_TRUE(WriteAll(file.get(), deflatedLocal.data(), deflatedLocal.size()));
        z_stream z{};
        // Level 1; the negative window of 15 bits gives raw deflate with no zlib wrapper; memory
        // level 8.
        ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::vector<uint8_t> out(kChunk);
        for (uint64_t at = 0;;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, kEntrySize - at));
            z.next_in = const_cast<Bytef*>(pattern.Chunk(at));
            z.avail_in = static_cast<uInt>(n);
            at += n;
            // Only the last chunk is fed with Z_FINISH, so deflate ends the stream after it.
            const int flush = at == kEntrySize ? Z_FINISH : Z_NO_FLUSH;
            int status = Z_OK;
            // Keeps draining while deflate fills the whole output buffer, since a full buffer may
            // mean more output is pending; each piece is added to packed and written.
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = deflate(&z, flush);
                ASSERT_NE(status, Z_STREAM_ERROR);
                const size_t have = out.size() - z.avail_out;
                packed += have;
                ASSERT_TRUE(WriteAll(file.get(), out.data(), have));
            } while (z.avail_out == 0);
            if (flush == Z_FINISH) {
                // The finishing call must report the stream complete.
                ASSERT_EQ(status, Z_STREAM_END);
                break;
            }
        }
        deflateEnd(&z);

        // The central directory follows the deflated data.
        const uint64_t directoryStart = deflatedAt + deflatedLocal.size() + packed;
        const std::string directory =
            Zip64CentralHeader("big.stored", 0, 45, 0, crc, kEntrySize, kEntrySize, 0, true) +
            Zip64CentralHeader("big.deflated", 8, 45, 0, crc, packed, kEntrySize, deflatedAt, true);
        const std::string tail = Zip64Tail(2, directoryStart, directory.size(), true);
        ASSERT_TRUE(WriteAll(file.get(), directory.data(), directory.size()));
        ASSERT_TRUE(WriteAll(file.get(), tail.data(), tail.size()));

        // Both local headers are rewritten in place with the real CRC and packed size; each
        // patched header must be as long as the one first written, or it would spill into the data
        // behind it.
        const std::string patchedStored = Zip64LocalHeader("big.stored", 0, crc, kEntrySize, kEntrySize);
        const std::string patchedDeflated = Zip64LocalHeader("big.deflated", 8, crc, packed, kEntrySize);
        // fseeko takes an off_t, since deflatedAt lies beyond 4 GiB.
        ASSERT_EQ(fseeko(file.get(), 0, SEEK_SET), 0);
        ASSERT_TRUE(WriteAll(file.get(), patchedStored.data(), patchedStored.size()));
        ASSERT_EQ(fseeko(file.get(), static_cast<off_t>(deflatedAt), SEEK_SET), 0);
        ASSERT_TRUE(WriteAll(file.get(), patchedDeflated.data(), patchedDeflated.size()));
    }

    const ProgramResult listing = RunBxunzip({"-v", path}, dir.Path());
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    // The program's verbose listing must show the full size 4831838208 for both entries.
    EXPECT_NE(listing.out.find("\n4831838208 01.01.2025 12:00:00 big.stored\n"), std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("\n4831838208 01.01.2025 12:00:00 big.deflated\n"), std::string::npos)
        << listing.out;

    TAbZipArchive archive(path, fmOpenRead | fmShareDenyNone);
    // Extraction goes through UnzipEntryToStream, which is set as the unpack hook before the
    // directory is opened.
    archive.UnpackStreamHook = UnzipEntryToStream;
    archive.OpenDirectory();
    ASSERT_EQ(archive.Count(), 2);
    std::vector<uint8_t> percents;
    // Collects each progress percentage from both extractions; the flag argument is left
    // untouched.
    archive.OnEntryProgress = [&](uint8_t percent, bool&) { percents.push_back(percent); };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(archive.Items(i)->EntryName());
        auto* item = dynamic_cast<TAbZipItem*>(archive.Items(i));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->FullSize64(), kEntrySize);
        // A stored entry's packed size equals its full size; the deflated one's equals the bytes
        // deflate produced.
        EXPECT_EQ(item->PackedSize64(), i == 0 ? kEntrySize : packed);
        CrcSink sink;
        archive.UnpackToStream(i, &sink);
        EXPECT_EQ(sink.Count(), kEntrySize);
        // Both entries hold the same data, so both CRCs must equal the one computed while writing.
        EXPECT_EQ(sink.Crc(), crc);
    }
    // The stored copy's percentages rose through the whole entry to 100.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // A 50 among the values shows progress was reported midway, not only at the end.
    EXPECT_TRUE(std::find(percents.begin(), percents.end(), 50) != percents.end());
}
