// Streams every format's extraction uses: the entry progress, the clamped reading of an archive
// file, the size bound of an entry's output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "archive/AbExcept.h"
#include "platform/Streams.h"
#include "util/AbUtils.h"

// ---- Progress while an entry is written ------------------------------------------------------------

// Entry data is copied in chunks of this size; progress is reported per chunk.
constexpr int32_t kEntryCopyChunk = 16 * 1024;

// Passes writes on to another stream and reports the percentage of `total` bytes written through
// an entry progress callback whenever it changes, as often as writing chunk by chunk would; Finish
// reports 100 unless that was the last report. An abort from the callback raises EAbUserAbort.
class TAbEntryProgressStream : public TStream {
public:
    TAbEntryProgressStream(TStream& target, int64_t total, const TAbProgressEvent& report);
    // The callback is kept by reference: a temporary would be gone before the first report.
    TAbEntryProgressStream(TStream& target, int64_t total, TAbProgressEvent&& report) = delete;

    int32_t Read(void* buffer, int32_t count) override { return target_.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }
    int64_t Size() override { return target_.Size(); }
    void SetSize(int64_t size) override { target_.SetSize(size); }
    // A hole counts as written.
    void WriteZeros(int64_t count) override;
    // Copied in steps that end where a chunk-by-chunk copy would report.
    int64_t CopyFileRange(int fd, int64_t offset, int64_t count) override;

    void Finish();
    int64_t Written() const { return written_; }

private:
    // Where the piece that starts `done` bytes into a move of `count` ends: whole chunks up to the
    // one at which the percentage moves; all of it when no one is told.
    int64_t PieceEnd(int64_t done, int64_t count) const;
    void Report(uint8_t percent);

    TStream& target_;
    int64_t total_;
    const TAbProgressEvent& report_;
    int64_t written_ = 0;
    int last_ = -1;
};

// PercentOf for 64-bit counts: both are halved until the total fits the 32-bit rule.
uint8_t PercentOf64(int64_t done, int64_t total);

// ---- Discarded output ----------------------------------------------------------------------------

// Decoded bytes that go nowhere (a test). The stream only keeps count: its size is the bytes written,
// and it can stand anywhere up to them (the window of the legacy methods seeks back before it
// writes).
class TAbDiscardStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override
    {
        position_ += std::max(count, 0);
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
        position_ = std::clamp<int64_t>(from + offset, 0, size_);
        return position_;
    }
    int64_t Size() override { return size_; }
    void WriteZeros(int64_t count) override
    {
        position_ += std::max<int64_t>(count, 0);
        size_ = std::max(size_, position_);
    }

private:
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// ---- Clamped reading -----------------------------------------------------------------------------

// Reads another stream (owned), the archive file, whose size is taken once; positions are kept here
// and clamped to 0 .. size, as a span stream with plain access does. The walk over tar headers moves
// back and forth in small steps: the file stream below reads through its own window, so moving
// costs nothing and a read reaches the stream without a seek when it starts where the last one
// ended. Writing goes straight through.
class TAbClampedReadStream : public TStream {
public:
    explicit TAbClampedReadStream(std::unique_ptr<TStream> inner);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    bool FileRangeAt(int64_t position, int& fd, int64_t& offset) override
    {
        return inner_->FileRangeAt(position, fd, offset);
    }

private:
    // Moves the stream below to the position when it stands elsewhere; false when it cannot.
    bool Align();

    std::unique_ptr<TStream> inner_;
    int64_t position_ = 0;
    int64_t innerPosition_ = 0;  // where the stream stands: a read that starts there needs no seek
    int64_t size_;
};

// ---- Size bound -----------------------------------------------------------------------------------

// The output of one entry, refusing to grow past the uncompressed size the entry declares: a
// sound entry never decodes to more, a compression bomb does, and it is stopped before the bytes
// beyond the size are written. Positions are absolute in the target (the legacy window stream
// seeks it), so the bound is the target's position at the start plus the size.
class TAbSizeBoundStream : public TStream {
public:
    // A target that cannot tell its position (a pipe answers -1) is counted from 0.
    TAbSizeBoundStream(TStream& target, uint64_t size)
        : target_(target), position_(std::max<int64_t>(target.Position(), 0)),
          limit_(size > static_cast<uint64_t>(INT64_MAX - position_) ? INT64_MAX : position_ + static_cast<int64_t>(size))
    {
    }

    int32_t Read(void* buffer, int32_t count) override
    {
        const int32_t got = target_.Read(buffer, count);
        position_ += std::max(got, 0);
        return got;
    }
    int32_t Write(const void* buffer, int32_t count) override
    {
        if (count > 0 && count > limit_ - position_)
            Raise(EAbZipInvalid());
        const int32_t written = target_.Write(buffer, count);
        position_ += std::max(written, 0);
        return written;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        position_ = std::max<int64_t>(target_.Seek(offset, origin), 0);
        return position_;
    }
    void SetSize(int64_t size) override { target_.SetSize(size); }

private:
    TStream& target_;
    int64_t position_;
    int64_t limit_;
};
