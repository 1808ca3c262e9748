// The legacy decompression helper: bit input, output buffer with history, CRC, progress.
#include "unzip/AbUnzPrc.h"

#include <algorithm>
#include <limits>

#include "archive/AbExcept.h"
#include "unzip/AbSWStm.h"
#include "unzip/AbZipCry.h"
#include "util/AbUtils.h"

namespace {

// Bytes kept before the unwritten part of the output buffer for copies; more than any copy
// reaches back.
constexpr int32_t kHistory = 16384;
static_assert(kHistory >= TAbUnzipHelper::kMaxCopyDistance);
// The output buffer: history plus room for eight writes before the history has to move down.
constexpr int32_t kOutCapacity = kHistory + 8 * TAbUnzipHelper::kOutputBufferSize;
// Slack behind it for copies done in 8-byte chunks.
constexpr int32_t kOutSlack = 8;

constexpr uint32_t LowMask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

TAbUnzipHelper::TAbUnzipHelper(TStream* archiveStream, TAbZDecoder* decoder, TStream* outputStream)
    : archiveStream_(archiveStream),
      decoder_(decoder),
      outputStream_(outputStream),
      compressedSize_(static_cast<uint32_t>(archiveStream->Size())),
      writer_(outputStream),
      out_(std::make_unique<uint8_t[]>(kOutCapacity + kOutSlack))
{
    ResetState();
}

TAbUnzipHelper::~TAbUnzipHelper() = default;

void TAbUnzipHelper::ResetState()
{
    bitBuf_ = 0;
    bitCount_ = 0;
    curByte_ = 0;
    bitsLeft_ = 0;
    plainBits_ = false;
    inPos_ = 0;  // past the end of the empty block: the first bit request refills it
    inCount_ = 0;
    endOfInput_ = false;
    toRead_ = compressedSize_;
    written_ = 0;
    outPos_ = 0;
    flushedPos_ = 0;
    outBase_ = 0;
    fillStart_ = 0;
    SetOutputLimit();
    UpdateReportPoint();
}

uint32_t TAbUnzipHelper::Decompress()
{
    ResetState();
    writer_ = outputStream_;
    if (compressionMethod_ >= 2 && compressionMethod_ <= 6) {
        window_ = std::make_unique<TabSlidingWindowStream>(outputStream_);
        writer_ = window_.get();
    }
    try {
        if (decoder_ != nullptr) {
            decoder_->CheckHeader();  // reads the 12-byte encryption header
            toRead_ -= kZipEncryptionHeaderSize;
        }
        switch (compressionMethod_) {
        case 1:
            Unshrink(*this);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            Unreduce(*this);
            break;
        case 6:
            Explode(*this);
            break;
        default:
            Raise(EAbZipInvalidMethod());
        }
    } catch (...) {
        FinishOutput();
        throw;
    }
    FinishOutput();
    return crc_ ^ 0xFFFFFFFFu;
}

// A failure while the output is written out replaces the one that led here, as it would if the
// write-out were the decoder's last step.
void TAbUnzipHelper::FinishOutput()
{
    try {
        FlushOutput();
    } catch (...) {
        CloseWindow();
        throw;
    }
    CloseWindow();
}

void TAbUnzipHelper::CloseWindow()
{
    if (!window_)
        return;
    writer_ = outputStream_;
    const std::unique_ptr<TabSlidingWindowStream> window = std::move(window_);
    window->bsFlushAll();
}

// ---- Input ---------------------------------------------------------------------------------------

// Reads the next block; false (and the end-of-input flag) once the entry's compressed bytes are
// used up.
bool TAbUnzipHelper::LoadBlock()
{
    if (toRead_ <= 0) {
        endOfInput_ = true;
        inPos_ = inCount_;
        return false;
    }
    // A stream that ends before the entry's compressed size was read means an archive shorter
    // than the entry claims.
    const auto count = static_cast<int32_t>(std::min<int64_t>(toRead_, kInputBufferSize));
    const int32_t got = archiveStream_->Read(inBuf_, count);
    if (got <= 0)
        Raise(EAbReadError());
    if (decoder_ != nullptr)
        decoder_->DecryptBuffer(inBuf_, got);
    toRead_ -= got;
    endOfInput_ = false;  // only running out of compressed bytes (above) sets it
    inCount_ = got;
    inPos_ = 0;
    return true;
}

void TAbUnzipHelper::FillInput()
{
    if (LoadBlock()) {
        curByte_ = inBuf_[0];
        inPos_ = 1;
    }
}

void TAbUnzipHelper::TakeNextByte()
{
    if (inPos_ < inCount_)
        curByte_ = inBuf_[inPos_++];
    else
        FillInput();  // past the end the current byte stays as it was
}

// The plain definition's bit reading, which takes over at the end of the input: one byte at a
// time, the current byte shifted down as its bits go out. Past the end of the input the current
// byte is no longer replaced, so its bits come round again; decoders see the end-of-input flag
// and stop.
uint32_t TAbUnzipHelper::GetBitsPlain(int n)
{
    if (bitsLeft_ == 0) {
        TakeNextByte();
        bitsLeft_ = 8;
    }
    if (n < bitsLeft_) {
        const uint32_t bits = curByte_ & LowMask(n);
        curByte_ = static_cast<uint8_t>(curByte_ >> n);
        bitsLeft_ -= n;
        return bits;
    }
    if (n == bitsLeft_) {
        const uint32_t bits = curByte_;
        curByte_ = 0;
        bitsLeft_ = 0;
        return bits;
    }
    const uint32_t low = curByte_;
    const int lowCount = bitsLeft_;
    TakeNextByte();
    bitsLeft_ = 8;
    return (GetBitsPlain(n - lowCount) << lowCount) | low;
}

void TAbUnzipHelper::RefillFromBlock()
{
    if (inCount_ - inPos_ >= 8) {
        RefillWord();
        return;
    }
    while (bitCount_ <= 56 && inPos_ < inCount_) {
        bitBuf_ |= static_cast<uint64_t>(inBuf_[inPos_++]) << bitCount_;
        bitCount_ += 8;
    }
}

bool TAbUnzipHelper::RefillForPeek(int n)
{
    if (plainBits_)
        return false;
    RefillFromBlock();
    return bitCount_ >= n;
}

// The bit buffer holds the current block's bits, so a refill from the archive stream happens
// exactly when the plain definition would need a byte beyond the block.
uint32_t TAbUnzipHelper::GetBitsSlow(int n)
{
    if (plainBits_)
        return GetBitsPlain(n);
    RefillFromBlock();
    if (bitCount_ >= n)
        return TakeBits(n);
    uint32_t bits = 0;
    int got = 0;
    for (;;) {
        // The block is used up: its remaining bits open the result.
        bits |= (static_cast<uint32_t>(bitBuf_) & LowMask(bitCount_)) << got;
        got += bitCount_;
        // The byte the plain definition would hold now: the block's last one, shifted down by the
        // bits already taken from it.
        const auto last = static_cast<uint8_t>(bitCount_ >= 8 ? bitBuf_ >> (bitCount_ - 8) : bitBuf_ & LowMask(bitCount_));
        bitBuf_ = 0;
        bitCount_ = 0;
        if (!LoadBlock()) {
            plainBits_ = true;
            curByte_ = last;
            bitsLeft_ = 8;
            return bits | (GetBitsPlain(n - got) << got);
        }
        RefillFromBlock();
        if (bitCount_ >= n - got)
            return bits | (TakeBits(n - got) << got);
    }
}

// ---- Output --------------------------------------------------------------------------------------

void TAbUnzipHelper::SetOutputLimit()
{
    const int64_t produced = BytesProduced();
    int64_t limit = static_cast<int64_t>(flushedPos_) + kOutputBufferSize;
    limit = std::min(limit, outPos_ + (fillStart_ + kOutputBufferSize - produced));
    if (produced < uncompressedSize_)
        limit = std::min(limit, outPos_ + (uncompressedSize_ - produced));
    outLimit_ = static_cast<int32_t>(limit);
}

void TAbUnzipHelper::UpdateReportPoint()
{
    reportAt_ = std::numeric_limits<int64_t>::max();
    if (!onProgress_)
        return;
    // The percent only grows with the count, so the counts that would report form one range.
    const auto percentAt = [this](int64_t n) { return PercentOf(ClampToInt32(n), uncompressedSize_); };
    int64_t low = BytesProduced();
    int64_t high = std::numeric_limits<int32_t>::max();
    if (percentAt(low) != lastPercent_) {
        reportAt_ = low;
        return;
    }
    if (low >= high || percentAt(high) == lastPercent_)
        return;
    while (high - low > 1) {  // percentAt(low) == lastPercent_ != percentAt(high)
        const int64_t mid = low + (high - low) / 2;
        (percentAt(mid) == lastPercent_ ? low : high) = mid;
    }
    reportAt_ = high;
}

void TAbUnzipHelper::WriteOut()
{
    const int32_t count = outPos_ - flushedPos_;
    if (count > 0) {
        const uint8_t* data = out_.get() + flushedPos_;
        writer_->Write(data, count);  // the writer takes whole buffers: its answer is not needed
        written_ += count;
        crc_ = CrcUpdateBlock(crc_, data, static_cast<size_t>(count));
        flushedPos_ = outPos_;
    }
    if (flushedPos_ + kOutputBufferSize > kOutCapacity) {
        const int32_t keep = std::min(outPos_, kHistory);
        std::memmove(out_.get(), out_.get() + outPos_ - keep, static_cast<size_t>(keep));
        outBase_ += outPos_ - keep;
        outPos_ = keep;
        flushedPos_ = keep;
    }
}

void TAbUnzipHelper::FlushOutput()
{
    WriteOut();
    fillStart_ = BytesProduced();
    bool abort = false;
    const uint8_t percent = PercentOf(ClampToInt32(written_), uncompressedSize_);
    if (percent != lastPercent_)
        ReportProgress(percent, abort);
    SetOutputLimit();
    UpdateReportPoint();
    if (abort)
        Raise(EAbUserAbort());
}

void TAbUnzipHelper::ReportProgress(uint8_t percent, bool& abort)
{
    if (onProgress_ && percent != lastPercent_) {
        lastPercent_ = percent;
        onProgress_(percent, abort);
    }
}

// PutByte reached the limit: the plain definition flushes when its fill count reaches the buffer
// size or the output reaches the uncompressed size; otherwise only the buffer is full.
void TAbUnzipHelper::OutputEvent()
{
    const int64_t produced = BytesProduced();
    if (produced - fillStart_ >= kOutputBufferSize || produced == uncompressedSize_) {
        FlushOutput();
    } else {
        WriteOut();
        SetOutputLimit();
    }
}

void TAbUnzipHelper::PutBytesSlow(const uint8_t* src, int32_t count)
{
    while (count > 0) {
        const int32_t n = std::min(count, outLimit_ - outPos_);
        std::memcpy(out_.get() + outPos_, src, static_cast<size_t>(n));
        outPos_ += n;
        src += n;
        count -= n;
        if (outPos_ == outLimit_)
            OutputEvent();
    }
}

// Precondition: the `count` source bytes lie in the buffer (distance <= kHistory, source >= 0).
void TAbUnzipHelper::CopyFromHistory(int64_t distance, int32_t count)
{
    uint8_t* dst = out_.get() + outPos_;
    const uint8_t* src = dst - distance;
    if (distance >= count)
        std::memcpy(dst, src, static_cast<size_t>(count));
    else if (distance == 1)
        std::memset(dst, *src, static_cast<size_t>(count));
    else
        for (int32_t i = 0; i < count; ++i)  // overlapping: later bytes repeat the new ones
            dst[i] = src[i];
}

// Each copied byte is the plain definition's read-back: a flush (which matters only when it
// reports a new percent), then the byte. Runs between such points are copied in one go.
void TAbUnzipHelper::CopyProducedSlow(int64_t distance, int32_t length)
{
    BX_ASSERT(distance >= 1 && distance <= kMaxCopyDistance, "TAbUnzipHelper.CopyProduced: distance");
    while (length > 0) {
        const int64_t produced = BytesProduced();
        const int64_t source = produced - distance;
        if (source < 0) {
            const auto n = static_cast<int32_t>(std::min<int64_t>({length, -source, outLimit_ - outPos_}));
            std::memset(out_.get() + outPos_, 0, static_cast<size_t>(n));
            outPos_ += n;
            length -= n;
            if (outPos_ == outLimit_)
                OutputEvent();
            continue;
        }
        if (produced >= reportAt_)
            FlushOutput();
        fillStart_ = produced;
        SetOutputLimit();
        // This byte's flush is done (or would not report); the next report point ends the run.
        const int64_t untilReport = std::max<int64_t>(reportAt_ - produced, 1);
        const auto n = static_cast<int32_t>(std::min<int64_t>({length, outLimit_ - outPos_, untilReport}));
        CopyFromHistory(distance, n);
        outPos_ += n;
        length -= n;
        fillStart_ = produced + n - 1;  // the last byte's read-back restarted the fill count
        if (outPos_ == outLimit_)
            OutputEvent();
    }
    SetOutputLimit();
}
