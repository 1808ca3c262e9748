// The bytes each entry occupies by its central record, and the entries that begin inside another's.
#include <algorithm>
#include <numeric>

#include "zip/AbZipTyp.h"

namespace {

uint64_t SaturatedSum(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

TAbZipLocalRange LocalRangeOf(const TAbZipItem& item, bool spanned)
{
    const TAbZipDirectoryFileHeader& central = item.DirectoryHeader();
    const uint64_t header = kZipLocalHeaderFixedSize + uint64_t{central.NameLength()};
    TAbZipLocalRange range;
    range.Disk = spanned ? item.StartDisk() : 0;
    range.Start = item.HeaderOffset64();
    range.End = SaturatedSum(range.Start, SaturatedSum(header, item.PackedSize64()));
    return range;
}

std::vector<bool> StartsInsideAnother(const std::vector<TAbZipLocalRange>& ranges)
{
    const auto before = [](const TAbZipLocalRange& x, const TAbZipLocalRange& y) {
        return x.Disk != y.Disk ? x.Disk < y.Disk : x.Start < y.Start;
    };
    // Writers list entries in the order of the file, so a sorted copy is mostly not needed.
    const bool listedInOrder = std::is_sorted(ranges.begin(), ranges.end(), before);
    std::vector<size_t> order;
    if (!listedInOrder) {
        order.resize(ranges.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(ranges[a], ranges[b]); });
    }
    // Walked by disk, then start, then listing order; `reach` is the farthest end of the ranges
    // walked so far on the disk, every one of which began at or before the current start.
    std::vector<bool> inside(ranges.size(), false);
    const TAbZipLocalRange* previous = nullptr;
    uint64_t reach = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
        const size_t i = listedInOrder ? k : order[k];
        const TAbZipLocalRange& r = ranges[i];
        if (previous == nullptr || previous->Disk != r.Disk) {
            reach = r.End;
        } else {
            inside[i] = r.Start == previous->Start || r.Start < reach;
            reach = std::max(reach, r.End);
        }
        previous = &r;
    }
    return inside;
}
