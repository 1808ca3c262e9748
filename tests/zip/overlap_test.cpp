#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zip/AbZipTyp.h"

namespace {

struct OverlapCase {
    const char* what;
    std::vector<TAbZipLocalRange> ranges;  // disk, start, end
    std::vector<bool> inside;
};

TEST(ZipOverlap, EntriesThatBeginInsideAnother)
{
    const uint64_t kFar = UINT64_MAX;
    const std::vector<OverlapCase> cases = {
        {"separate ranges", {{0, 0, 100}, {0, 150, 200}, {0, 200, 300}}, {false, false, false}},
        {"a range ending where the next begins", {{0, 0, 100}, {0, 100, 200}}, {false, false}},
        {"listed in reverse order", {{0, 200, 300}, {0, 100, 200}, {0, 0, 100}}, {false, false, false}},
        {"a header inside the data before it", {{0, 0, 120}, {0, 100, 200}}, {false, true}},
        {"the same, listed in reverse order", {{0, 100, 200}, {0, 0, 120}}, {true, false}},
        {"every header inside the data before it", {{0, 0, 400}, {0, 100, 400}, {0, 200, 400}}, {false, true, true}},
        {"the chain listed in reverse order", {{0, 200, 400}, {0, 100, 400}, {0, 0, 400}}, {true, true, false}},
        {"a later header inside a long range, past a short one", {{0, 0, 1000}, {0, 100, 200}, {0, 300, 400}},
         {false, true, true}},
        {"two records naming one header", {{0, 50, 100}, {0, 50, 100}, {0, 0, 50}}, {false, true, false}},
        {"the same offsets on different disks", {{0, 0, 1000}, {1, 100, 200}, {1, 0, 100}}, {false, false, false}},
        {"a range running to the end of the numbers", {{0, 10, kFar}, {0, kFar - 1, kFar}}, {false, true}},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StartsInsideAnother(c.ranges), c.inside);
    }
}

// An entry's range is the least it occupies: the fixed header, the central name, the packed data;
// a single file's entries are on disk 0 whatever their records say.
TEST(ZipOverlap, RangeOfAnEntry)
{
    TAbZipItem item;
    item.SetEntryName("dir/name.txt");
    item.SetHeaderOffset(1000);
    item.SetPackedSize(500);
    item.SetStartDisk(3);
    const TAbZipLocalRange single = LocalRangeOf(item, false);
    EXPECT_EQ(single.Disk, 0);
    EXPECT_EQ(single.Start, 1000u);
    EXPECT_EQ(single.End, 1000u + 30 + 12 + 500);
    EXPECT_EQ(LocalRangeOf(item, true).Disk, 3);
}

}  // namespace
