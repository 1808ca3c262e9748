#include <algorithm>
#include <iterator>

#include "zip/AbZipTyp.h"

bool TAbZipRegions::Covers(uint16_t disk, uint64_t offset) const
{
    // The last span starting at or before the offset is the only one that can hold it.
    auto next = spans_.upper_bound({disk, offset});
    if (next == spans_.begin())
        return false;
    const auto& [key, end] = *std::prev(next);
    return key.first == disk && offset < end;
}

void TAbZipRegions::Add(const void* entry, uint16_t disk, uint64_t start, uint64_t end)
{
    entries_.insert(entry);
    if (end <= start)
        return;
    // Swallow every span that overlaps or touches [start, end), so the spans stay disjoint.
    auto at = spans_.upper_bound({disk, start});
    if (at != spans_.begin()) {
        auto before = std::prev(at);
        if (before->first.first == disk && before->second >= start)
            at = before;
    }
    while (at != spans_.end() && at->first.first == disk && at->first.second <= end) {
        start = std::min(start, at->first.second);
        end = std::max(end, at->second);
        at = spans_.erase(at);
    }
    spans_.emplace(std::make_pair(disk, start), end);
}

void TAbZipRegions::Clear()
{
    spans_.clear();
    entries_.clear();
}
