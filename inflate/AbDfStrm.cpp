#include "inflate/AbDfStrm.h"

#include <cmath>
#include <limits>

namespace {

inline uint32_t Mask(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

}  // namespace

TAbDfInBitStream::TAbDfInBitStream(TStream* source, const TAbPercentEvent& onPercentDone, int64_t sourceSize)
    : source_(source)
{
    BX_ASSERT(source != nullptr, "TAbDfInBitStream.Create: Cannot create a bit stream wrapping a nil stream");
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
    if (onPercentDone && sourceSize > 0) {
        onPercentDone_ = onPercentDone;
        sourceSize_ = sourceSize;
    }
}

TAbDfInBitStream::~TAbDfInBitStream()
{
    if (!finished_) {
        try {
            Finish();
        } catch (...) {
        }
    }
}

void TAbDfInBitStream::Finish()
{
    finished_ = true;
    // Unconsumed whole bytes: those in the buffer and those in the bit buffer; appended zero bytes
    // were never read from the source. A partly consumed byte counts as consumed.
    const int64_t unconsumed = int64_t{end_ - pos_} + count_ / 8 - padCount_;
    source_->Seek(source_->Position() - unconsumed, soBeginning);
}

bool TAbDfInBitStream::FillBuffer(int32_t keepFrom)
{
    BX_ASSERT(end_ - keepFrom < 4, "TAbDfInBitStream.ibsFillBuffer: the buffer should be almost empty");
    uint8_t* buf = buffer_.get();
    int32_t held = end_ - keepFrom;
    std::memmove(buf, buf + keepFrom, static_cast<size_t>(held));
    // A source may deliver fewer bytes than asked without being at its end; read again until a
    // whole word is held or the source has nothing more, so a word is never taken from bytes that
    // are not there.
    int32_t got = 0;
    int32_t lastRead;
    do {
        lastRead = source_->Read(buf + held, kBufferSize - held);
        if (lastRead < 0)
            lastRead = 0;
        held += lastRead;
        got += lastRead;
    } while (held < 4 && lastRead > 0);
    pos_ = 0;
    end_ = held;
    if (held == 0) {
        limit_ = 0;
        return false;
    }
    if (lastRead == 0 && (held & 3) != 0) {
        const int32_t pad = 4 - (held & 3);
        std::memset(buf + held, 0, static_cast<size_t>(pad));
        end_ += pad;
        padCount_ = pad;
    }
    SetWordGrid(0);
    if (onPercentDone_) {
        readTotal_ += got;
        // Rounded half to even; not clipped to 100. Saturated so an absurd ratio cannot overflow.
        const double percent = std::nearbyint(static_cast<double>(readTotal_) * 100.0 / static_cast<double>(sourceSize_));
        const double top = std::numeric_limits<int32_t>::max();
        const double bottom = std::numeric_limits<int32_t>::min();
        onPercentDone_(static_cast<int32_t>(std::min(std::max(percent, bottom), top)));
    }
    return true;
}

void TAbDfInBitStream::Load(uint32_t n)
{
    const uint8_t* buf = buffer_.get();
    while (count_ < n && pos_ < limit_) {
        bits_ |= uint64_t{buf[pos_++]} << count_;
        count_ += 8;
    }
}

bool TAbDfInBitStream::Ensure(uint32_t n)
{
    Load(n);
    if (count_ >= n)
        return true;
    // Every byte below the last whole word is taken: the word reader would refill now.
    if (!FillBuffer(limit_))
        return false;
    Load(n);
    return true;
}

bool TAbDfInBitStream::ReadBit()
{
    if (count_ == 0 && !Ensure(1)) [[unlikely]]
        RaiseInternalInflateError("no more compressed data in stream [TAbDfInBitStream.ReadBit]");
    const bool bit = (bits_ & 1) != 0;
    Consume(1);
    return bit;
}

uint32_t TAbDfInBitStream::ReadBits(int32_t n)
{
    if (n < 1 || n > 16) [[unlikely]]
        RaiseInternalInflateError("count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]");
    const auto un = static_cast<uint32_t>(n);
    if (count_ < un && !Ensure(un)) [[unlikely]]
        RaiseInternalInflateError("no more compressed data in stream [TAbDfInBitStream.ReadBits]");
    const auto value = static_cast<uint32_t>(bits_) & Mask(un);
    Consume(un);
    return value;
}

uint32_t TAbDfInBitStream::PeekBits(int32_t n)
{
    BX_ASSERT(n >= 1 && n <= 32, "TAbDfInBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
    const auto un = static_cast<uint32_t>(n);
    lastPeek_ = n;
    if (count_ < un)
        Ensure(un);
    return static_cast<uint32_t>(bits_) & Mask(un);
}

void TAbDfInBitStream::DiscardBits(int32_t n)
{
    if (n < 1 || n > 32) [[unlikely]]
        RaiseInternalInflateError("count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardBits]");
    BX_ASSERT(n <= lastPeek_, "TAbDfInBitStream.DiscardBits: discarding more bits than peeked");
    lastPeek_ = 0;
    const auto un = static_cast<uint32_t>(n);
    if (count_ < un) {
        // The peek before made every available bit ready; no refill here.
        Load(un);
        if (count_ < un) [[unlikely]]
            RaiseInternalInflateError("no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
    }
    Consume(un);
}

void TAbDfInBitStream::ByteAlign() { Consume(count_ % 8); }

void TAbDfInBitStream::ReadBuffer(void* dest, int32_t count)
{
    BX_ASSERT(count_ % 8 == 0, "TAbDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
    auto* out = static_cast<uint8_t*>(dest);
    while (count > 0 && count_ > 0) {
        *out++ = static_cast<uint8_t>(bits_);
        Consume(8);
        --count;
    }
    if (count_ > 0) {
        // The bit buffer held more whole bytes than asked for: they are the last bytes taken, still
        // in the buffer right before pos_, so hand them back there.
        const auto back = static_cast<int32_t>(count_ / 8);
        BX_ASSERT(back <= pos_, "TAbDfInBitStream.ReadBuffer: bytes to hand back are not in the buffer");
        pos_ -= back;
        bits_ = 0;
        count_ = 0;
    }
    while (count > 0) {
        if (pos_ == end_ && !FillBuffer(pos_)) [[unlikely]]
            RaiseInternalInflateError("no more compressed data in stream [TAbDfInBitStream.ReadBuffer]");
        const int32_t step = std::min(count, end_ - pos_);
        std::memcpy(out, buffer_.get() + pos_, static_cast<size_t>(step));
        out += step;
        pos_ += step;
        count -= step;
    }
    // Words are now counted from the next byte.
    SetWordGrid(pos_);
}
