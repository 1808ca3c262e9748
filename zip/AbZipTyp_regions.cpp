// The bytes each entry occupies by its central record, and the entries that begin inside another's.
#include <algorithm>
#include <numeric>
#include <optional>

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
    return StartsInsideAnother(ranges.size(), [&ranges](size_t i) { return ranges[i]; });
}

std::vector<bool> StartsInsideAnother(size_t count, const std::function<TAbZipLocalRange(size_t)>& rangeAt)
{
    const auto before = [](const TAbZipLocalRange& x, const TAbZipLocalRange& y) {
        return x.Disk != y.Disk ? x.Disk < y.Disk : x.Start < y.Start;
    };
    // Writers list entries in the order of the file, so a sorted copy is mostly not needed.
    bool listedInOrder = true;
    for (size_t i = 1; i < count && listedInOrder; ++i)
        listedInOrder = !before(rangeAt(i), rangeAt(i - 1));
    std::vector<size_t> order;
    if (!listedInOrder) {
        order.resize(count);
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return before(rangeAt(a), rangeAt(b)); });
    }
    // Walked by disk, then start, then listing order; `reach` is the farthest end of the ranges
    // walked so far on the disk, every one of which began at or before the current start.
    std::vector<bool> inside(count, false);
    std::optional<TAbZipLocalRange> previous;
    uint64_t reach = 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = listedInOrder ? k : order[k];
        const TAbZipLocalRange r = rangeAt(i);
        if (!previous || previous->Disk != r.Disk) {
            reach = r.End;
        } else {
            inside[i] = r.Start == previous->Start || r.Start < reach;
            reach = std::max(reach, r.End);
        }
        previous = r;
    }
    return inside;
}
