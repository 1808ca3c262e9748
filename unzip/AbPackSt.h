// The packed data of one entry as a stream of its own: reads from the archive's stream end after the
// entry's packed size, so a decoder never takes bytes that belong to whatever follows the entry.
#pragma once

#include <cstdint>

#include "platform/Streams.h"

// Positions are those of the archive's stream, so a reader that steps back over bytes it read
// ahead (the inflater's bit stream, a failed password check) seeks as it would there. What is
// counted is the bytes taken: each read adds what it got, each seek the distance it asked to move,
// so the count stays right when a span stream goes on in its next part and positions start again
// from 0.
class TAbPackedStream : public TStream {
public:
    TAbPackedStream(TStream& archive, uint64_t packedSize);

    // Up to `count` bytes, never beyond the packed size.
    int32_t Read(void* buffer, int32_t count) override;
    // Read-only: writes nothing.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Position() override { return archive_.Position(); }
    int64_t Size() override { return archive_.Size(); }

    // Bytes taken so far, less those stepped back over; above the packed size when a reader moved
    // on past the last byte it was given (into zero bytes it padded the data with, say).
    int64_t Consumed() const { return limit_ - remaining_; }
    bool Overrun() const { return remaining_ < 0; }

private:
    TStream& archive_;
    int64_t limit_;
    int64_t remaining_;
};
