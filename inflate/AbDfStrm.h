// The least-significant-bit-first bit sequence of a Deflate stream over a byte source.
//
// Format notes: Deflate packs its fields starting at bit 0 of each byte; Huffman codes are stored
// with their first bit lowest, so the decoder peeks enough bits for the longest code, looks the low
// bits up and discards what the code used. Peeking past the end of the data reads zero bits and
// never fails; only consuming bits that are not there does.
//
// The source is read in 16384-byte chunks. Bits are handed out from a 64-bit buffer, but the moments
// at which the source is read again, the zero bytes appended at its end and the final position are
// those of a reader that moves whole 4-byte words into a 32-bit accumulator: a refill happens only
// when the bits asked for reach past the last whole word of the buffer (words counted from the start
// of the chunk, or from the byte after the last ReadBuffer), and when the source then has nothing
// more, the 1 to 3 bytes left over are padded with zero bytes to a whole word.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "inflate/AbDfBase.h"
#include "platform/Streams.h"

class TAbDfInBitStream {
public:
    static constexpr int32_t kBufferSize = 16384;

    // `onPercentDone` and `sourceSize` take effect only when the event is assigned and the size is
    // above 0.
    TAbDfInBitStream(TStream* source, const TAbPercentEvent& onPercentDone, int64_t sourceSize);
    // Repositions the source unless Finish already did (errors are swallowed here; call Finish to
    // see them).
    ~TAbDfInBitStream();
    TAbDfInBitStream(const TAbDfInBitStream&) = delete;
    TAbDfInBitStream& operator=(const TAbDfInBitStream&) = delete;

    bool ReadBit();
    // n in 1..16.
    uint32_t ReadBits(int32_t n);
    // n in 1..32; missing bits read as 0.
    uint32_t PeekBits(int32_t n);
    // n in 1..32 and not above the preceding peek.
    void DiscardBits(int32_t n);
    void ByteAlign();
    // Whole bytes; the stream must be byte-aligned.
    void ReadBuffer(void* dest, int32_t count);

    // Puts the source just behind the byte that holds the last consumed bit.
    void Finish();

    int64_t ReadTotal() const { return readTotal_; }
    int32_t PadCount() const { return padCount_; }
    int32_t LastPeek() const { return lastPeek_; }

    // The decoder's fast loop works on a copy of the bit state kept in registers. `bits` holds
    // `count` valid bits (the next stream bit in bit 0); `next` is the next byte to take and `limit`
    // the end of the bytes that may be taken without a refill. Whole bytes may be taken as long as
    // next + 8 <= limit; bits above `count` may then hold the following stream bits.
    struct Cursor {
        uint64_t bits;
        uint32_t count;
        const uint8_t* next;
        const uint8_t* limit;
    };
    Cursor SaveCursor() const { return Cursor{bits_, count_, buffer_.get() + pos_, buffer_.get() + limit_}; }
    void RestoreCursor(const Cursor& c)
    {
        count_ = c.count;
        bits_ = count_ == 0 ? 0 : c.bits & (~uint64_t{0} >> (64 - count_));
        pos_ = static_cast<int32_t>(c.next - buffer_.get());
    }

private:
    // Takes bytes below `limit_` into the bit buffer until it holds `n` bits or no byte is left.
    void Load(uint32_t n);
    // Ensures `n` bits, refilling the buffer when needed; false when the source has nothing left.
    bool Ensure(uint32_t n);
    // Moves the bytes from `keepFrom` to the front, reads the source and pads its end; false when
    // the buffer then holds nothing.
    bool FillBuffer(int32_t keepFrom);
    void SetWordGrid(int32_t origin) { limit_ = origin + ((end_ - origin) & ~3); }
    void Consume(uint32_t n)
    {
        bits_ >>= n;
        count_ -= n;
    }

    uint64_t bits_ = 0;
    uint32_t count_ = 0;
    int32_t end_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t pos_ = 0;
    int32_t limit_ = 0;
    int64_t readTotal_ = 0;
    int32_t padCount_ = 0;
    TAbPercentEvent onPercentDone_;
    int32_t lastPeek_ = 0;
    TStream* source_;
    int64_t sourceSize_ = 0;
    bool finished_ = false;
};
