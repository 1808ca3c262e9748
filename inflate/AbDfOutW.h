// The output side of the Deflate decoder: the history that matches copy from, the slides that hand
// finished output to the destination, the running checksum over exactly the bytes handed over, test
// mode (count instead of write) and the stop at a partial size.
//
// Layout: buffer[0, current) holds history and unwritten output. Once `current` reaches FlushMark the
// window slides: it writes out the oldest bytes and moves the rest to the front, keeping at least
// 32768 (Deflate) or 65536 (Deflate64) bytes of history. Behind FlushMark there is room for the
// longest match (258, or 65538 for Deflate64) plus a little slack for copies done in 16-byte steps.
//
// With a partial size the window keeps the classic layout (FlushMark 65536 or 98304, slides of
// 32768 bytes), because the partial size is compared with the bytes held, which depend on it.
// Without one, nothing observable depends on the layout (the same bytes reach the destination in
// the same order, with the same checksum), so FlushMark lies further out and each slide writes
// everything but the history: far fewer bytes are moved to the front.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "inflate/AbDfBase.h"
#include "platform/Streams.h"

enum TAbDfDrainMode : uint8_t { dmAll = 0, dmSlide = 1 };

class TAbDfOutputWindow {
public:
    static constexpr int32_t kSlideSize = 32768;
    static constexpr int32_t kCopySlack = 64;  // at least what a match copy writes past its end

    // A partial size of 0 or less means none; one above FlushMark is lowered to it.
    TAbDfOutputWindow(TStream* dest, bool useDeflate64, bool useCrc32, int32_t partSize, bool testMode);
    // Writes out what is still buffered unless Finish already did (errors are swallowed here; call
    // Finish to see them).
    ~TAbDfOutputWindow();
    TAbDfOutputWindow(const TAbDfOutputWindow&) = delete;
    TAbDfOutputWindow& operator=(const TAbDfOutputWindow&) = delete;

    void PutLiteral(uint8_t value)
    {
        buffer_[current_++] = value;
        AfterAddition();
    }
    // 1 <= length <= the longest match of the stream kind; distance 1..bytes produced.
    void PutMatch(int32_t length, int32_t distance);
    // Stored data: no partial-size check.
    void PutBlock(const void* data, int32_t count);
    void Drain(TAbDfDrainMode mode);

    int64_t OutputCount();
    // Writes out everything and returns the finished checksum: CRC-32 inverted, Adler-32 as is.
    uint32_t FinalChecksum();
    // Writes out whatever is still buffered.
    void Finish();

    uint32_t RunningChecksum() const { return runningChecksum_; }
    int32_t OutputLimit() const { return outputLimit_; }
    int32_t FlushMark() const { return flushMark_; }
    int32_t Buffered() const { return current_; }
    int64_t PassedCount() const { return passedCount_; }

    // For the decoder's fast loop: the buffer, the current position, and the position at which the
    // checks after an addition have work to do (the partial size or FlushMark, whichever is lower).
    uint8_t* Buffer() { return buffer_.get(); }
    int32_t Current() const { return current_; }
    void SetCurrent(int32_t current) { current_ = current; }
    int32_t CheckMark() const { return checkMark_; }
    // The checks after every literal and match: first the partial size, then the slide.
    void AfterAddition()
    {
        if (current_ >= checkMark_) [[unlikely]]
            CheckMarkReached();
    }

private:
    void CheckMarkReached();
    int32_t SlideAmount() const { return partSizeLayout_ ? kSlideSize : current_ - history_; }
    void UpdateChecksum(const uint8_t* data, int32_t count);
    void HandOver(const uint8_t* data, int32_t count);

    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t runningChecksum_;
    int32_t current_ = 0;
    int32_t outputLimit_;
    TStream* dest_;
    int64_t passedCount_ = 0;
    bool testMode_;
    bool useCrc32_;
    int32_t flushMark_;
    int32_t history_;
    bool partSizeLayout_;
    int32_t maxMatch_;
    int32_t checkMark_;
    bool finished_ = false;
};

// A match copy of `length` bytes from `distance` back, front to back so a distance shorter than the
// length repeats the last `distance` bytes. May write up to 31 bytes past the end of the match.
// Inline: the decoder's fast loop copies one match every few bytes of output.
inline void DfCopyMatch(uint8_t* out, int32_t length, int32_t distance)
{
    const uint8_t* from = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 16) [[likely]] {
        // Every 16-byte step reads bytes written at least 16 bytes earlier. Most matches are done
        // by the first two steps, taken without a test so their count is not mispredicted.
        std::memcpy(out, from, 16);
        std::memcpy(out + 16, from + 16, 16);
        for (out += 32, from += 32; out < end; out += 16, from += 16)
            std::memcpy(out, from, 16);
    } else if (distance >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + 8, from + 8, 8);
        for (out += 16, from += 16; out < end; out += 8, from += 8)
            std::memcpy(out, from, 8);
    } else if (distance == 1) {
        // A run of one byte, stored 8 at a time.
        const uint64_t run = uint64_t{*from} * 0x0101010101010101u;
        do {
            std::memcpy(out, &run, 8);
            out += 8;
        } while (out < end);
    } else {
        // Distances 2..7: the first 8 bytes one at a time; from then on the output repeats with a
        // period that is a multiple of the distance and at least 8, so 8-byte steps work.
        const int32_t head = length < 8 ? length : 8;
        for (int32_t i = 0; i < head; ++i)
            out[i] = from[i];
        const int32_t period = distance * ((8 + distance) / distance);
        for (uint8_t* to = out + head; to < end; to += 8)
            std::memcpy(to, to - period, 8);
    }
}
