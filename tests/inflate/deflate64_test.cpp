// Deflate64 entries written by 7-Zip (and one with matches 7-Zip never writes) decode to the CRCs
// the fixture manifest gives.
#include <gtest/gtest.h>

#include "support/DeflateSupport.h"

namespace {

struct Deflate64Case {
    const char* file;
    const char* entry;
    uint32_t size;
    uint32_t crc;
};

const Deflate64Case kCases[] = {
    {"deflate64.zip", "eta-d64.dat", 80000, 0xA2500262},
    {"deflate64.zip", "theta-d64.txt", 3000, 0x9EC01E58},
    // Matches of 65538 bytes, distance 65536 (code 31), lengths beyond one slide of the window.
    {"deflate64-long-matches.zip", "iota-d64-long.bin", 135104, 0xD98AB396},
};

class Deflate64Fixture : public testing::TestWithParam<Deflate64Case> {};

TEST_P(Deflate64Fixture, DecodesToManifestCrc)
{
    const Deflate64Case& c = GetParam();
    const Bytes zip = ReadFileBytes(std::string(BX_TEST_DATA) + "/zip/" + c.file);
    for (const LocalEntry& e : ReadLocalEntries(zip)) {
        if (e.name != c.entry)
            continue;
        ASSERT_EQ(e.method, 9);
        for (const bool testMode : {false, true}) {
            InflateOptions options;
            options.flags = 15u | ofDeflate64 | (testMode ? ofTestOnly : 0u);
            options.sourceOffset = e.dataOffset;
            const InflateRun run = RunInflate(zip, options);
            ASSERT_FALSE(run.failed) << Describe(run);
            EXPECT_EQ(run.result, c.crc);
            EXPECT_EQ(run.producedSize, static_cast<int32_t>(c.size));
            EXPECT_EQ(run.consumedSize, static_cast<int32_t>(e.packedSize));
            EXPECT_EQ(run.output.size(), testMode ? 0u : c.size);
            if (!testMode) {
                EXPECT_EQ(ZlibCrc32(run.output), c.crc);
            }
        }
        return;
    }
    FAIL() << "entry " << c.entry << " not found";
}

INSTANTIATE_TEST_SUITE_P(SevenZip, Deflate64Fixture, testing::ValuesIn(kCases));

// The same stream read as plain Deflate fails: 7-Zip's Deflate64 uses distances beyond 32 KiB.
TEST(Deflate64Fixture, ReadAsDeflateFails)
{
    const Bytes zip = ReadFileBytes(std::string(BX_TEST_DATA) + "/zip/deflate64-long-matches.zip");
    const LocalEntry e = ReadLocalEntries(zip).at(0);
    InflateOptions options;
    options.sourceOffset = e.dataOffset;
    const InflateRun run = RunInflate(zip, options);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.errorClass, "EAbInflateError");
}

}  // namespace
