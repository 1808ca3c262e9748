#include "unzip/AbSWStm.h"

#include <algorithm>
#include <cstring>

#include "archive/AbConst.h"
#include "platform/Exceptions.h"

namespace {

// The window's failures carry the table's text but no code: they are the platform's general
// exception, as any stream error of the host would be.
[[noreturn]] void RaiseWindowError(int32_t code) { Raise(Exception(MessageForCode(code))); }

// Largest transfer of one Write or Read: the four chunks behind the one being written.
constexpr int32_t kMaxTransfer = TabSlidingWindowStream::kWindowBehind;

}  // namespace

TabSlidingWindowStream::TabSlidingWindowStream(TStream* stream) : stream_(stream)
{
    for (auto& chunk : chunks_)
        chunk = std::make_unique<uint8_t[]>(kChunkSize);  // value-initialised: zero-filled
    stream_->Seek(0, soBeginning);
}

TabSlidingWindowStream::~TabSlidingWindowStream()
{
    try {
        bsFlushAll();
    } catch (...) {
        // Nowhere to report it from here; the helper flushes first and so sees the failure.
    }
}

int32_t TabSlidingWindowStream::Write(const void* buffer, int32_t count)
{
    if (windowStart_ + posInWindow_ != size_)
        RaiseWindowError(AbSWSNotEndofStream);
    count = std::clamp(count, 0, kMaxTransfer);
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t left = count;
    dirty_ = true;
    while (left > 0) {
        if (usedInLast_ == kChunkSize)
            bsSlide();
        const int32_t piece = std::min(left, kChunkSize - usedInLast_);
        std::memcpy(Chunk(kChunkCount - 1) + usedInLast_, in, static_cast<size_t>(piece));
        in += piece;
        left -= piece;
        usedInLast_ += piece;
        posInWindow_ = kWindowBehind + usedInLast_;
        size_ += piece;
    }
    if (usedInLast_ == kChunkSize)
        bsSlide();
    return count;
}

int32_t TabSlidingWindowStream::Read(void* buffer, int32_t count)
{
    const int64_t position = windowStart_ + posInWindow_;
    count = static_cast<int32_t>(std::min<int64_t>(std::clamp(count, 0, kMaxTransfer), size_ - position));
    if (count <= 0)
        return 0;
    CopyOut(position, static_cast<uint8_t*>(buffer), count);
    posInWindow_ += count;
    return count;
}

int64_t TabSlidingWindowStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = 0;
    switch (origin) {
    case soBeginning:
        target = offset;
        break;
    case soCurrent:
        target = windowStart_ + posInWindow_ + offset;
        break;
    case soEnd:
        target = size_ + offset;
        break;
    default:
        RaiseWindowError(AbSWSInvalidOrigin);
    }
    if (target < windowStart_ || target > size_)
        RaiseWindowError(AbSWSInvalidNewOrigin);
    posInWindow_ = static_cast<int32_t>(target - windowStart_);
    return target;
}

void TabSlidingWindowStream::CopyOut(int64_t position, uint8_t* out, int32_t count) const
{
    auto offset = static_cast<int32_t>(position - windowStart_);
    while (count > 0) {
        const int32_t index = offset / kChunkSize;
        const int32_t inChunk = offset % kChunkSize;
        const int32_t piece = std::min(count, kChunkSize - inChunk);
        std::memcpy(out, Chunk(index) + inChunk, static_cast<size_t>(piece));
        out += piece;
        offset += piece;
        count -= piece;
    }
}

void TabSlidingWindowStream::bsWriteChunk(int32_t index)
{
    const int64_t place = windowStart_ + static_cast<int64_t>(index) * kChunkSize;
    if (place < 0)
        return;
    // The host's seek reports where it stands instead of failing outright, so anything other
    // than the requested place is the failure.
    if (stream_->Seek(place, soBeginning) != place)
        RaiseWindowError(AbSWSSeekFailed);
    const int32_t count = index == kChunkCount - 1 ? usedInLast_ : kChunkSize;
    if (stream_->Write(Chunk(index), count) != count)
        RaiseWindowError(AbSWSWriteFailed);
}

void TabSlidingWindowStream::bsSlide()
{
    bsWriteChunk(0);
    std::rotate(chunks_.begin(), chunks_.begin() + 1, chunks_.end());
    windowStart_ += kChunkSize;
    posInWindow_ = kWindowBehind;
    usedInLast_ = 0;
}

void TabSlidingWindowStream::bsFlushAll()
{
    if (!dirty_)
        return;
    for (int32_t i = 0; i < kChunkCount; ++i)
        bsWriteChunk(i);
    dirty_ = false;
}
