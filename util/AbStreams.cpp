#include "util/AbStreams.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"

// ---- Progress ------------------------------------------------------------------------------------

uint8_t PercentOf64(int64_t done, int64_t total)
{
    if (total <= 0)
        return 0;
    if (done >= total)
        return 100;
    while (total > std::numeric_limits<int32_t>::max()) {
        done >>= 1;
        total >>= 1;
    }
    return PercentOf(static_cast<int32_t>(done), static_cast<int32_t>(total));
}

TAbEntryProgressStream::TAbEntryProgressStream(TStream& target, int64_t total, const TAbProgressEvent& report)
    : target_(target), total_(total), report_(report)
{
}

int64_t TAbEntryProgressStream::PieceEnd(int64_t done, int64_t count) const
{
    int64_t end = report_ ? done : count;
    while (end < count) {
        end = std::min(count, end + kEntryCopyChunk);
        if (PercentOf64(written_ + (end - done), total_) != last_)
            break;
    }
    return end;
}

int32_t TAbEntryProgressStream::Write(const void* buffer, int32_t count)
{
    // A write of several chunks is passed on in pieces that end where writing chunk by chunk would
    // report: the reports do not depend on the writer's block size.
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const auto want = static_cast<int32_t>(PieceEnd(done, count) - done);
        const int32_t put = target_.Write(bytes + done, want);
        if (put <= 0)
            break;
        done += put;
        written_ += put;
        Report(PercentOf64(written_, total_));
        if (put < want)
            break;
    }
    return done;
}

void TAbEntryProgressStream::WriteZeros(int64_t count)
{
    if (count <= 0)
        return;
    target_.WriteZeros(count);
    written_ += count;
    Report(PercentOf64(written_, total_));
}

int64_t TAbEntryProgressStream::CopyFileRange(int fd, int64_t offset, int64_t count)
{
    // Each kernel copy runs up to the chunk at which the percentage moves: the reports, and where
    // an abort stops the copy, are those of copying chunk by chunk through a buffer. With no one to
    // report to, the copy is one step.
    int64_t done = 0;
    while (done < count) {
        const int64_t want = PieceEnd(done, count) - done;
        const int64_t copied = target_.CopyFileRange(fd, offset + done, want);
        if (copied > 0) {
            done += copied;
            written_ += copied;
        }
        if (copied < want)
            break;
        Report(PercentOf64(written_, total_));
    }
    return done;
}

void TAbEntryProgressStream::Finish() { Report(100); }

void TAbEntryProgressStream::Report(uint8_t percent)
{
    if (percent == last_)
        return;
    last_ = percent;
    bool abort = false;
    if (report_)
        report_(percent, abort);
    if (abort)
        Raise(EAbUserAbort());
}

// ---- Clamped reading -----------------------------------------------------------------------------

TAbClampedReadStream::TAbClampedReadStream(std::unique_ptr<TStream> inner)
    : inner_(std::move(inner)), size_(inner_->Size())
{
    position_ = inner_->Position();
    innerPosition_ = position_;
}

bool TAbClampedReadStream::Align()
{
    if (innerPosition_ != position_)
        innerPosition_ = inner_->Seek(position_, soBeginning);
    return innerPosition_ == position_;
}

int32_t TAbClampedReadStream::Read(void* buffer, int32_t count)
{
    if (count <= 0 || !Align())
        return 0;
    // The file stream fills the whole request unless the file ends.
    const int32_t got = std::max(inner_->Read(buffer, count), 0);
    position_ += got;
    innerPosition_ = position_;
    return got;
}

int32_t TAbClampedReadStream::Write(const void* buffer, int32_t count)
{
    inner_->Seek(position_, soBeginning);
    const int32_t put = inner_->Write(buffer, count);
    position_ = inner_->Position();
    innerPosition_ = position_;
    size_ = inner_->Size();
    return put;
}

int64_t TAbClampedReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t target = offset;
    if (origin == soCurrent)
        target = position_ + offset;
    else if (origin == soEnd)
        target = size_ + offset;
    position_ = std::clamp<int64_t>(target, 0, size_);
    return position_;
}
