#include "unzip/AbPackSt.h"

#include <algorithm>

namespace {

// More than any stream holds; the count starting there has room to move both ways by any distance
// between two positions without overflowing.
constexpr int64_t kLargestLimit = int64_t{1} << 62;

}  // namespace

TAbPackedStream::TAbPackedStream(TStream& archive, uint64_t packedSize)
    : archive_(archive), limit_(static_cast<int64_t>(std::min<uint64_t>(packedSize, kLargestLimit))), remaining_(limit_)
{
}

int32_t TAbPackedStream::Read(void* buffer, int32_t count)
{
    const auto allowed = static_cast<int32_t>(std::clamp<int64_t>(remaining_, 0, std::max(count, 0)));
    if (allowed == 0)
        return 0;
    const int32_t got = archive_.Read(buffer, allowed);
    remaining_ -= std::max(got, 0);
    return got;
}

int32_t TAbPackedStream::Write(const void*, int32_t) { return 0; }

int64_t TAbPackedStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The count follows the move asked for, not the one made: a span stream does not move past
    // the end of its part, and a reader stepping forward over padding it consumed must still show
    // as gone past the packed data.
    const int64_t before = archive_.Position();
    const int64_t target = origin == soBeginning ? offset : origin == soCurrent ? before + offset : archive_.Size() + offset;
    remaining_ -= target - before;
    return archive_.Seek(offset, origin);
}
