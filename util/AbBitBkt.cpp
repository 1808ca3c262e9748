/*
 * Implements the bucket as a ring buffer. Writes always append at the tail and move both the read
 * offset and the position to the end. Reads consume bytes from the read offset. Seeks map a
 * logical position among the last capacity bytes back onto an offset in the buffer.
 */
#include "util/AbBitBkt.h"

#include <algorithm>
#include <cstring>

#include "archive/AbExcept.h"

TAbBitBucketStream::TAbBitBucketStream(int32_t Size)
{
    const int32_t size = (Size == 4096 || Size == 8192 || Size == 32768) ? Size : 32768;
    capacity_ = size + 1024;
    buffer_ = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity_));
}

int32_t TAbBitBucketStream::Write(const void* buffer, int32_t count)
{
    // A count equal to the capacity is allowed and rewrites the whole ring once.
    if (count > capacity_)
        Raise(EAbBBSWriteTooManyBytes(count));
    if (count <= 0)
        return count < 0 ? 0 : count;
    // Appended at the tail whatever the position, wrapping round the end of the buffer.
    const auto* in = static_cast<const uint8_t*>(buffer);
    const int32_t first = std::min(count, capacity_ - tail_);
    std::memcpy(buffer_.get() + tail_, in, static_cast<size_t>(first));
    std::memcpy(buffer_.get(), in + first, static_cast<size_t>(count - first));
    tail_ = (tail_ + count) % capacity_;
    size_ += count;
    // After a write the stream stands at its end with nothing available to Read, so reading back
    // needs a Seek first.
    position_ = size_;
    readOffset_ = tail_;
    return count;
}

int32_t TAbBitBucketStream::Read(void* buffer, int32_t count)
{
    if (count > capacity_)
        Raise(EAbBBSReadTooManyBytes(count));
    if (count <= 0)
        return 0;
    // The bytes between the read offset and the tail, in buffer order round the end.
    const int32_t available = readOffset_ <= tail_ ? tail_ - readOffset_ : capacity_ - readOffset_ + tail_;
    if (available < count)
        Raise(EAbBBSReadTooManyBytes(count));
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t first = std::min(count, capacity_ - readOffset_);
    std::memcpy(out, buffer_.get() + readOffset_, static_cast<size_t>(first));
    std::memcpy(out + first, buffer_.get(), static_cast<size_t>(count - first));
    readOffset_ = (readOffset_ + count) % capacity_;
    position_ += count;
    return count;
}

int64_t TAbBitBucketStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = 0;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = position_ + offset; break;
    case soEnd:
        if (offset == 0) {
            position_ = size_;
            readOffset_ = tail_;
            return size_;
        }
        target = size_ + offset;
        break;
    default: Raise(EAbBBSInvalidOrigin());
    }
    // Only the last `capacity_` bytes are still held.
    if (!(size_ - capacity_ < target && target <= size_))
        Raise(EAbBBSSeekOutsideBuffer());
    // The target lies size minus target bytes behind the tail, wrapping round the buffer. With
    // capacity 5120, size 6000 and tail 880, target 5500 maps to 380 and target 1000 to 1000. The
    // strict lower bound keeps the offset off the tail, where Read would see no bytes.
    int64_t offsetInBuffer = tail_ - (size_ - target);
    if (offsetInBuffer < 0)
        offsetInBuffer += capacity_;
    readOffset_ = static_cast<int32_t>(offsetInBuffer);
    position_ = target;
    return target;
}
