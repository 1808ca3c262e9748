/*
 * Checks OverlappingEntriesRefused. It takes one local range per entry plus a callback telling
 * whether a real local header sits at a range's start, and it returns one refused flag per range
 * in listed order. A range is refused when another range on its disk starts after its start and
 * before its end, and the callback confirms a header there. The callback is asked once per such
 * inner start, in order of offset. Of two ranges with the same start, the later-listed one is
 * refused without asking. LocalRangeOf gives the range an item occupies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "zip/AbZipTyp.h"

namespace {

struct OverlapCase {
    const char* what;
    std::vector<TAbZipLocalRange> ranges;  // disk, start, end
    std::set<uint64_t> noHeader;           // starts where no local header is found
    // One flag per range, in the order the ranges are listed.
    std::vector<bool> refused;
    std::vector<size_t> asked;             // the ranges whose header was looked for, in order
};

TEST(ZipOverlap, TheEntryCoveringAnothersHeaderIsRefused)
{
    // The last range starts at kFar - 1, which still lies inside the first range, so the first is
    // refused.
    const uint64_t kFar = UINT64_MAX;
    const std::vector<OverlapCase> cases = {
        {"separate ranges", {{0, 0, 100}, {0, 150, 200}, {0, 200, 300}}, {}, {false, false, false}, {}},
        {"listed in reverse order", {{0, 200, 300}, {0, 100, 200}, {0, 0, 100}}, {}, {false, false, false}, {}},
        {"a size covering the next header", {{0, 0, 120}, {0, 100, 200}}, {}, {true, false}, {1}},
        {"the same, listed in reverse order", {{0, 100, 200}, {0, 0, 120}}, {}, {false, true}, {0}},
        {"a chain of headers each inside the data before it", {{0, 0, 400}, {0, 100, 400}, {0, 200, 400}}, {},
         {true, true, false}, {1, 2}},
        {"the chain listed in reverse order", {{0, 200, 400}, {0, 100, 400}, {0, 0, 400}}, {}, {false, true, true},
         {1, 0}},
        {"a long range over two short ones", {{0, 0, 1000}, {0, 100, 200}, {0, 300, 400}}, {}, {true, false, false},
         {1, 2}},
        {"an offset into another entry's data, where no header is", {{0, 0, 1000}, {0, 100, 200}}, {100},
         {false, false}, {1}},
        {"a false header and a real one inside a long range", {{0, 0, 1000}, {0, 100, 200}, {0, 300, 400}}, {100},
         {true, false, false}, {1, 2}},
        {"two records naming one header: the first listed is kept", {{0, 50, 100}, {0, 50, 100}, {0, 0, 50}}, {},
         {false, true, false}, {}},
        {"two records naming one header inside an earlier range", {{0, 0, 80}, {0, 50, 100}, {0, 50, 100}}, {},
         {true, false, true}, {1}},
        {"the same offsets on different disks", {{0, 0, 1000}, {1, 100, 200}, {1, 0, 100}}, {}, {false, false, false},
         {}},
        {"a range running to the end of the numbers", {{0, 10, kFar}, {0, kFar - 1, kFar}}, {}, {true, false}, {1}},
    };
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> asked;
        // Records each index asked about, so the test checks both which headers are looked for and
        // in what order; a header counts as present unless its start is listed in noHeader.
        const auto headerThere = [&](size_t i) {
            asked.push_back(i);
            return c.noHeader.count(c.ranges[i].Start) == 0;
        };
        EXPECT_EQ(OverlappingEntriesRefused(c.ranges, headerThere), c.refused);
        EXPECT_EQ(asked, c.asked);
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
    // 1000 + 30 + 12 + 500 = 1542: the 30-byte fixed header, the 12 bytes of the name, then the
    // packed data.
    EXPECT_EQ(single.End, 1000u + 30 + 12 + 500);
    EXPECT_EQ(LocalRangeOf(item, true).Disk, 3);
}

}  // namespace
