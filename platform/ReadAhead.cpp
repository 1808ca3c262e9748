/*
 * Serves reads from a window filled from the inner stream up to a fixed limit, and passes any part
 * of a read beyond the limit straight to the inner stream. position_ is this stream's position and
 * innerPosition_ where the inner stream is known to stand. SyncInner seeks the inner stream only
 * when the two differ, and every call that reads, writes or seeks it first syncs and then records
 * where it left it.
 */
#include "platform/ReadAhead.h"

#include <algorithm>
#include <cstring>

TReadAheadStream::TReadAheadStream(TStream& inner, int64_t limit, int32_t windowSize)
    : inner_(inner), limit_(limit)
{
    position_ = inner_.Position();
    innerPosition_ = position_;
    // No larger than the range ahead: a small directory costs a small window.
    window_.resize(static_cast<size_t>(std::clamp<int64_t>(limit_ - position_, 1, std::max(windowSize, 1))));
}

TReadAheadStream::~TReadAheadStream()
{
    // A destructor must not throw, so a failed seek back is dropped.
    try {
        SyncInner();
    } catch (...) {
    }
}

void TReadAheadStream::SyncInner()
{
    if (innerPosition_ != position_)
        innerPosition_ = inner_.Seek(position_, soBeginning);
}

bool TReadAheadStream::Fill()
{
    SyncInner();
    // The window never reaches past the limit: with position 996, limit 1000 and a 64 KiB window,
    // only 4 bytes are asked for.
    const auto want = static_cast<int32_t>(std::min<int64_t>(limit_ - position_, static_cast<int64_t>(window_.size())));
    const int32_t got = inner_.Read(window_.data(), want);
    windowStart_ = position_;
    windowLength_ = std::max(got, 0);
    innerPosition_ = position_ + windowLength_;
    return windowLength_ > 0;
}

int32_t TReadAheadStream::Read(void* buffer, int32_t count)
{
    if (count <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && position_ < limit_) {
        const int64_t offset = position_ - windowStart_;
        // A position outside the window, after a seek or once the window is used up, refills it
        // from the current position; a fill that gets nothing ends the read short.
        if ((offset < 0 || offset >= windowLength_) && !Fill())
            break;
        const int64_t at = position_ - windowStart_;
        const auto n = static_cast<int32_t>(std::min<int64_t>(windowLength_ - at, count - done));
        std::memcpy(out + done, window_.data() + at, static_cast<size_t>(n));
        done += n;
        position_ += n;
    }
    // Only what is left once the limit is reached goes to the inner stream directly, and its
    // position afterwards becomes this stream's.
    if (done < count && position_ >= limit_) {
        SyncInner();
        const int32_t got = inner_.Read(out + done, count - done);
        if (got > 0)
            done += got;
        innerPosition_ = inner_.Position();
        position_ = innerPosition_;
    }
    return done;
}

int32_t TReadAheadStream::Write(const void* buffer, int32_t count)
{
    SyncInner();
    // The window is dropped so that no later read returns bytes from before the write.
    windowLength_ = 0;
    const int32_t put = inner_.Write(buffer, count);
    position_ = inner_.Position();
    innerPosition_ = position_;
    return put;
}

int64_t TReadAheadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    if (origin == soCurrent && offset == 0)
        return position_;
    SyncInner();
    position_ = inner_.Seek(offset, origin);
    innerPosition_ = position_;
    return position_;
}
