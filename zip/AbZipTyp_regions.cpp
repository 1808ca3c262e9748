// The bytes each entry occupies by its central record, and the entries refused for sharing bytes with another.
#include <algorithm>
#include <functional>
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

std::vector<bool> OverlappingEntriesRefused(const std::vector<TAbZipLocalRange>& ranges,
                                            const std::function<bool(size_t)>& headerThere)
{
    return OverlappingEntriesRefused(ranges.size(), [&ranges](size_t i) { return ranges[i]; }, headerThere);
}

std::vector<bool> OverlappingEntriesRefused(size_t count, const std::function<TAbZipLocalRange(size_t)>& rangeAt,
                                            const std::function<bool(size_t)>& headerThere)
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
    const auto at = [&](size_t k) { return listedInOrder ? k : order[k]; };

    // Walked by disk, then start, then listing order. A record at the start of the one before it
    // names the same local header again: refused. Otherwise, `reach` being the farthest end of the
    // ranges walked so far on the disk, a start below it lies inside an earlier range; only such
    // starts can be covered, so only their headers are looked at.
    std::vector<bool> refused(count, false);
    std::vector<bool> coveredHeader(count, false);  // by position in the walk
    uint64_t reach = 0;
    for (size_t k = 0; k < count; ++k) {
        const TAbZipLocalRange r = rangeAt(at(k));
        const bool sameDisk = k > 0 && rangeAt(at(k - 1)).Disk == r.Disk;
        if (sameDisk && rangeAt(at(k - 1)).Start == r.Start) {
            refused[at(k)] = true;
        } else if (sameDisk && r.Start < reach) {
            coveredHeader[k] = headerThere(at(k));
        }
        reach = sameDisk ? std::max(reach, r.End) : r.End;
    }
    // Backwards: `nextHeader` is the start of the nearest covered local header after the current
    // start on its disk; a range reaching past it holds another entry's header and is refused.
    uint64_t nextHeader = UINT64_MAX;
    for (size_t k = count; k-- > 0;) {
        const TAbZipLocalRange r = rangeAt(at(k));
        const bool firstOfStart = k == 0 || rangeAt(at(k - 1)).Disk != r.Disk || rangeAt(at(k - 1)).Start != r.Start;
        if (firstOfStart && nextHeader < r.End)
            refused[at(k)] = true;
        if (coveredHeader[k])
            nextHeader = r.Start;
        if (k > 0 && rangeAt(at(k - 1)).Disk != r.Disk)
            nextHeader = UINT64_MAX;
    }
    return refused;
}
