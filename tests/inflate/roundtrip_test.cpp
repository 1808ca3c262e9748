// Streams made by zlib with every level and strategy decode to the original bytes, with the right
// checksums, sizes and source position.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "inflate/AbDfDec.h"
#include "platform/Streams.h"
#include "support/DeflateSupport.h"

namespace {

struct Strategy {
    const char* name;
    int strategy;
};
constexpr Strategy kStrategies[] = {
    {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"huffman-only", Z_HUFFMAN_ONLY},
    {"rle", Z_RLE},                  {"fixed", Z_FIXED},
};

// Sizes from 0 to a few MiB, most of them small so the suite stays quick.
size_t RandomSize(std::mt19937& rng)
{
    switch (rng() % 8) {
    case 0: return rng() % 16;
    case 1:
    case 2:
    case 3: return rng() % 2000;
    case 4:
    case 5: return rng() % 70000;
    case 6: return rng() % 300000;
    default: return rng() % 3000000;
    }
}

Bytes MixedData(size_t size, std::mt19937& rng)
{
    const uint32_t seed = rng();
    switch (rng() % 4) {
    case 0: return RandomBytes(size, seed);
    case 1: return RepetitiveBytes(size, seed);
    case 2: {
        // Runs of one byte: long matches at distance 1.
        Bytes b(size, static_cast<uint8_t>(seed));
        for (size_t i = 0; i < size; i += 1 + seed % 5000)
            b[i] = static_cast<uint8_t>(i);
        return b;
    }
    default: {
        // Repetitive text with random stretches, which zlib stores in stored blocks.
        Bytes b = RepetitiveBytes(size, seed);
        const Bytes noise = RandomBytes(size / 3, seed + 1);
        for (size_t i = 0; i < noise.size(); ++i)
            b[size / 3 + i] = noise[i];
        return b;
    }
    }
}

TEST(InflateRoundTrip, ZlibStreamsOfEveryLevelAndStrategy)
{
    std::mt19937 rng(20261216);
    size_t totalBytes = 0;
    int streams = 0;
    for (int round = 0; round < 240; ++round) {
        for (int level = 0; level <= 9; ++level) {
            const Strategy& strategy = kStrategies[rng() % std::size(kStrategies)];
            size_t size = RandomSize(rng);
            if (totalBytes > 25'000'000)
                size = rng() % 5000;
            const Bytes data = MixedData(size, rng);
            const Bytes packed = ZlibDeflateRaw(data, level, strategy.strategy, 1 + static_cast<int>(rng() % 9));
            totalBytes += size;
            ++streams;

            const bool adler = rng() % 4 == 0;
            InflateOptions options;
            options.flags = adler ? 15u | ofAdler32 : 15u;
            const InflateRun run = RunInflate(packed, options);
            ASSERT_FALSE(run.failed) << Describe(run) << " level " << level << " " << strategy.name << " size " << size;
            ASSERT_EQ(run.output, data) << "level " << level << " " << strategy.name << " size " << size;
            ASSERT_EQ(run.result, adler ? ZlibAdler32(data) : ZlibCrc32(data));
            ASSERT_EQ(run.consumedSize, static_cast<int32_t>(packed.size()));
            ASSERT_EQ(run.producedSize, static_cast<int32_t>(data.size()));
            ASSERT_EQ(run.sourcePosition, static_cast<int64_t>(packed.size()));
        }
    }
    EXPECT_GE(streams, 2000);
}

// Whatever follows the stream (a gzip trailer, the next ZIP record) is read next: the source stands
// right behind the stream's last byte although the bit stream read ahead.
TEST(InflateRoundTrip, SourceStandsRightBehindTheStream)
{
    std::mt19937 rng(77);
    for (int i = 0; i < 300; ++i) {
        const Bytes data = MixedData(rng() % 100000, rng);
        const Bytes packed = ZlibDeflateRaw(data, static_cast<int>(rng() % 10));
        const size_t offset = rng() % 20;
        Bytes source = RandomBytes(offset, rng());
        source.insert(source.end(), packed.begin(), packed.end());
        const Bytes trailer = RandomBytes(1 + rng() % 40000, rng());
        source.insert(source.end(), trailer.begin(), trailer.end());

        InflateOptions options;
        options.sourceOffset = offset;
        const InflateRun run = RunInflate(source, options);
        ASSERT_FALSE(run.failed) << Describe(run);
        ASSERT_EQ(run.output, data);
        ASSERT_EQ(run.consumedSize, static_cast<int32_t>(packed.size()));
        ASSERT_EQ(run.sourcePosition, static_cast<int64_t>(offset + packed.size()));
    }
}

// Test mode writes nothing, counts the produced bytes and gives the same checksum.
TEST(InflateRoundTrip, TestModeCountsAndChecksumsWithoutWriting)
{
    const Bytes data = RepetitiveBytes(200000, 5);
    const Bytes packed = ZlibDeflateRaw(data, 6);
    InflateOptions options;
    options.flags = 15u | ofTestOnly;
    const InflateRun run = RunInflate(packed, options);
    ASSERT_FALSE(run.failed) << Describe(run);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(run.result, ZlibCrc32(data));
    EXPECT_EQ(run.producedSize, 200000);
    EXPECT_EQ(run.consumedSize, static_cast<int32_t>(packed.size()));
}

TEST(InflateRoundTrip, WithoutHelperUsesDefaults)
{
    const Bytes data = RepetitiveBytes(50000, 9);
    const Bytes packed = ZlibDeflateRaw(data, 9);
    TMemoryStream in, out;
    in.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    in.SetPosition(0);
    EXPECT_EQ(Inflate(&in, &out, nullptr), ZlibCrc32(data));
    EXPECT_EQ(out.Data(), data);
}

}  // namespace
