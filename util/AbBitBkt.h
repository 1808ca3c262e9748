// A stream that discards what is written to it but keeps the most recent bytes, so that a reader
// of recent output can still seek back within them. Testing an entry decodes into it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Streams.h"

class TAbBitBucketStream : public TStream {
public:
    // 4096, 8192 and 32768 are used as given; any other size becomes 32768. The buffer holds that
    // size plus 1024 bytes.
    explicit TAbBitBucketStream(int32_t Size);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    int32_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t capacity_;
    int32_t readOffset_ = 0;  // where the next read starts, inside the buffer
    int64_t position_ = 0;
    int64_t size_ = 0;        // bytes ever written
    int32_t tail_ = 0;        // where the next write goes, inside the buffer
};
