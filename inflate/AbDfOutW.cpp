/*
 * Implements the Deflate output window: literals, matches and stored blocks are appended at
 * current_, and after each literal or match AfterAddition compares current_ with checkMark_ to
 * raise the partial-size stop or slide the window. Every slide and the final drain go through
 * HandOver, which folds the leaving bytes into the running CRC-32 or Adler-32 and then writes them
 * to the destination or, in test mode, only counts them. Finish, FinalChecksum or the destructor
 * must run, or the bytes still held are never handed over.
 */
#include "inflate/AbDfOutW.h"

#include <algorithm>
#include <cstring>

#include "util/AbUtils.h"

namespace {

constexpr int32_t kDeflateFlushMark = 65536;
constexpr int32_t kDeflate64FlushMark = 98304;
constexpr int32_t kLargeFlushMark = 1 << 18;
constexpr int32_t kDeflateHistory = 32768;
constexpr int32_t kDeflate64History = 65536;
constexpr int32_t kDeflateMaxMatch = 258;
constexpr int32_t kDeflate64MaxMatch = 65538;

}  // namespace

TAbDfOutputWindow::TAbDfOutputWindow(TStream* dest, bool useDeflate64, bool useCrc32, int32_t partSize, bool testMode)
    : runningChecksum_(useCrc32 ? 0xFFFFFFFFu : 1u),
      dest_(dest),
      testMode_(testMode),
      useCrc32_(useCrc32),
      history_(useDeflate64 ? kDeflate64History : kDeflateHistory),
      maxMatch_(useDeflate64 ? kDeflate64MaxMatch : kDeflateMaxMatch)
{
    const int32_t classicFlushMark = useDeflate64 ? kDeflate64FlushMark : kDeflateFlushMark;
    // A partSize of 200000 becomes 65536 for Deflate; zero or a negative size becomes 0, meaning
    // no partial size.
    outputLimit_ = std::min(std::max(partSize, 0), classicFlushMark);
    partSizeLayout_ = outputLimit_ > 0;
    flushMark_ = partSizeLayout_ ? classicFlushMark : kLargeFlushMark;
    // With partSize 1000 the check fires at 1000 bytes held, long before the slide mark of 65536.
    checkMark_ = outputLimit_ > 0 ? outputLimit_ : flushMark_;
    // For Deflate without a partial size this is 262144 + 258 + 64 bytes: a full mark, one longest
    // match and the copy overrun.
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(flushMark_ + maxMatch_ + kCopySlack));
}

TAbDfOutputWindow::~TAbDfOutputWindow()
{
    if (!finished_) {
        try {
            Finish();
        } catch (...) {
        }
    }
}

void TAbDfOutputWindow::UpdateChecksum(const uint8_t* data, int32_t count)
{
    if (useCrc32_)
        Crc32Update(runningChecksum_, data, count);
    else
        Adler32Update(runningChecksum_, data, count);
}

void TAbDfOutputWindow::HandOver(const uint8_t* data, int32_t count)
{
    UpdateChecksum(data, count);
    if (testMode_)
        passedCount_ += count;
    else
        dest_->WriteBuffer(data, count);
}

void TAbDfOutputWindow::Drain(TAbDfDrainMode mode)
{
    if (mode == dmAll) {
        // current_ is zeroed before the hand-over, so if the write throws, a later Finish or
        // FinalChecksum does not hand the same bytes over again.
        const int32_t count = current_;
        current_ = 0;
        HandOver(buffer_.get(), count);
        return;
    }
    // In the large layout exactly history_ bytes stay: at 262200 held with 32768 history, 229432
    // are written.
    const int32_t amount = SlideAmount();
    HandOver(buffer_.get(), amount);
    std::memmove(buffer_.get(), buffer_.get() + amount, static_cast<size_t>(current_ - amount));
    current_ -= amount;
}

void TAbDfOutputWindow::CheckMarkReached()
{
    if (outputLimit_ > 0 && current_ >= outputLimit_)
        Raise(EAbPartSizedInflate(""));
    // A Deflate64 match may be longer than a slide of 32768; slide until the next addition fits.
    while (current_ >= flushMark_)
        Drain(dmSlide);
}

void TAbDfOutputWindow::PutMatch(int32_t length, int32_t distance)
{
    BX_ASSERT(length >= 1 && length <= maxMatch_, "TAbDfOutputWindow.PutMatch: length out of range");
    if (distance < 1 || distance > current_) [[unlikely]]
        RaiseInternalInflateError("distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]");
    // current_ is below checkMark_ here, so the match plus the copy's overrun of up to 31 bytes
    // stays inside the maxMatch_ and kCopySlack room behind flushMark_.
    DfCopyMatch(buffer_.get() + current_, length, distance);
    current_ += length;
    AfterAddition();
}

void TAbDfOutputWindow::PutBlock(const void* data, int32_t count)
{
    const auto* in = static_cast<const uint8_t*>(data);
    // Slides first so flushMark_ - current_ is not negative; a stored block may leave current_
    // exactly at flushMark_, which the next literal or match still has room for.
    while (current_ >= flushMark_)
        Drain(dmSlide);
    int32_t step = std::min(count, flushMark_ - current_);
    std::memcpy(buffer_.get() + current_, in, static_cast<size_t>(std::max(step, 0)));
    current_ += step;
    count -= step;
    in += step;
    while (count > 0) {
        Drain(dmSlide);
        step = std::min(count, flushMark_ - current_);
        std::memcpy(buffer_.get() + current_, in, static_cast<size_t>(step));
        current_ += step;
        count -= step;
        in += step;
    }
}

int64_t TAbDfOutputWindow::OutputCount()
{
    // Counts from the destination's current position, so bytes it held before decoding began are
    // included.
    return (testMode_ ? passedCount_ : dest_->Position()) + current_;
}

void TAbDfOutputWindow::Finish()
{
    // Set before draining so a throwing write is not retried by the destructor.
    finished_ = true;
    if (current_ > 0)
        Drain(dmAll);
}

uint32_t TAbDfOutputWindow::FinalChecksum()
{
    if (current_ > 0)
        Drain(dmAll);
    return useCrc32_ ? ~runningChecksum_ : runningChecksum_;
}
