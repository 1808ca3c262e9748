// The stream through which the reduce and implode decoders write: append-only, keeping the most
// recent output in memory so that the decoders can seek back into it and read earlier bytes for
// their copies, and handing older output to the underlying stream in whole chunks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/Streams.h"

// Window layout: five chunks of 8192 bytes. Chunk 4 is being written; chunks 0 to 3 hold the four
// before it. The stream position is windowStart_ + posInWindow_. Invariant between calls: the
// bytes from windowStart_ to Size() are readable and size − window start lies in [32768, 40960),
// so at least the last 32768 written bytes stay reachable.
class TabSlidingWindowStream : public TStream {
public:
    static constexpr int32_t kChunkSize = 8192;
    static constexpr int32_t kChunkCount = 5;
    static constexpr int32_t kWindowBehind = kChunkSize * (kChunkCount - 1);  // 32768

    // `stream` (not owned) receives the output; it is moved to position 0.
    explicit TabSlidingWindowStream(TStream* stream);
    // Writes out what the window still holds. A failure there cannot leave a destructor: owners
    // that must see it call bsFlushAll first.
    ~TabSlidingWindowStream() override;
    TabSlidingWindowStream(const TabSlidingWindowStream&) = delete;
    TabSlidingWindowStream& operator=(const TabSlidingWindowStream&) = delete;

    // Appends up to 32768 bytes; raises unless the position is at the end.
    int32_t Write(const void* buffer, int32_t count) override;
    // Copies up to 32768 bytes from the position, never past the end.
    int32_t Read(void* buffer, int32_t count) override;
    // Moves anywhere from the window start to the size.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Writes chunk `index` (0..4) to its place in the underlying stream, unless that place lies
    // before the start of the output.
    void bsWriteChunk(int32_t index);
    // Writes out chunk 0 and moves the window on by one chunk.
    void bsSlide();
    // Writes every chunk the underlying stream does not have yet.
    void bsFlushAll();

    // Stream position of chunk 0's first byte; negative until 32768 bytes have been written.
    int64_t WindowStart() const { return windowStart_; }
    // Copies `count` bytes starting at stream position `position` straight from the window, without
    // moving the position. Precondition: WindowStart() <= position and position + count <= Size().
    void CopyOut(int64_t position, uint8_t* out, int32_t count) const;

private:
    uint8_t* Chunk(int32_t index) const { return chunks_[static_cast<size_t>(index)].get(); }

    TStream* stream_;
    std::array<std::unique_ptr<uint8_t[]>, kChunkCount> chunks_;
    int64_t windowStart_ = -kWindowBehind;
    int32_t usedInLast_ = 0;         // bytes used in chunk 4
    int32_t posInWindow_ = kWindowBehind;  // position relative to the window start
    int64_t size_ = 0;               // total bytes written
    bool dirty_ = false;             // written bytes the underlying stream does not have yet
};
