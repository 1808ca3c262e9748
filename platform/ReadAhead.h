// A stream that reads another one through a window filled ahead of the reads, for loaders that
// read many small records in a row (the central directory of a ZIP file holds up to millions of
// them, four reads each), where one system call per field would cost more than the parsing.
// It borrows the stream for one forward pass that ends at a known limit and hands it back at its
// own position; a reader that keeps its stream for its whole life and moves back and forth over
// it (the tar walk) needs a buffer that owns the stream and clamps positions to its size instead.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Streams.h"

class TReadAheadStream final : public TStream {
public:
    // Starts at `inner`'s position and reads ahead at most up to `limit`, an absolute position in
    // `inner`; what a read wants beyond the limit it takes straight from `inner`, as one read.
    // The caller guarantees that `inner` holds bytes at `limit` (the loader passes the position of
    // a record it found there): a read that ends before the limit never reaches the end of
    // `inner`, so its results are those of reading `inner` directly.
    TReadAheadStream(TStream& inner, int64_t limit, int32_t windowSize = 1 << 16);
    // Leaves `inner` at this stream's position.
    ~TReadAheadStream() override;
    TReadAheadStream(const TReadAheadStream&) = delete;
    TReadAheadStream& operator=(const TReadAheadStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    // Brings `inner` to this stream's position.
    void SyncInner();
    // Fills the window from the position on; false when `inner` delivers nothing.
    bool Fill();

    TStream& inner_;
    int64_t limit_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int64_t windowLength_ = 0;
    int64_t position_;
    int64_t innerPosition_;
};
