/*
 * Implements the shared Deflate pieces declared in AbDfBase.h: the helper's setters, the exception
 * constructors that wrap internal text into a user message, the buffered write-only logger and the
 * running Adler-32 and CRC-32 updates. A change to a tuning value or to the option flags resets
 * the option letter to '?'. The logger collects bytes in a 4096-byte buffer and hands them to its
 * file when the buffer is full, on Flush, or at destruction. The checksum functions keep no state
 * of their own; callers pass the running value in and take it back.
 */
#include "inflate/AbDfBase.h"

#include <algorithm>
#include <cstring>

#include "util/AbUtils.h"

// ---- TAbDeflateHelper ---------------------------------------------------------------------------

void TAbDeflateHelper::SetTuning(int32_t& field, int32_t value)
{
    if (value == field)
        return;
    // The equality test runs before clamping, so with the field at 4, setting 2 still stores 4 and
    // marks the letter '?'; -5 also becomes 4, while -1 is kept.
    if (value != -1 && value < 4)
        value = 4;
    field = value;
    optionLetter_ = '?';
}

void TAbDeflateHelper::SetOptionFlags(uint32_t value)
{
    if (value == optionFlags_)
        return;
    optionFlags_ = value;
    optionLetter_ = '?';
}

void TAbDeflateHelper::CopySettings(const TAbDeflateHelper& other)
{
    adequateLength_ = other.adequateLength_;
    chainLimit_ = other.chainLimit_;
    passwordCheck_ = other.passwordCheck_;
    logFile_ = other.logFile_;
    lazyLimit_ = other.lazyLimit_;
    onPercentDone_ = other.onPercentDone_;
    optionFlags_ = other.optionFlags_;
    outputLimit_ = other.outputLimit_;
    passphrase_ = other.passphrase_;
    sourceSize_ = other.sourceSize_;
    historySize_ = other.historySize_;
    optionLetter_ = other.optionLetter_;
}

// ---- Exceptions ---------------------------------------------------------------------------------

EAbInflateError::EAbInflateError(const std::string& internalMessage)
    : EDamagedData("Belvox inflate error, possibly a corrupted compressed stream. (Internal cause: " +
                internalMessage + ")")
{
}

EAbDeflateError::EAbDeflateError(const std::string& internalMessage)
    : Exception("Belvox deflate error. (Internal cause: " + internalMessage + ")")
{
}

void RaiseInternalInflateError(const char* text)
{
    EAbInternalInflateError e(text);
    // Records the address this function returns to, which lies in its caller, before throwing.
    e.SetRaiseAddress(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    throw e;
}

// ---- TAbLogger ----------------------------------------------------------------------------------

TAbLogger::TAbLogger(const std::string& fileName)
{
    BX_ASSERT(!fileName.empty(), "TAbLogger.Create: a filename must be provided for the logger");
    buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
    file_ = std::make_unique<TFileStream>(fileName, fmCreate);
}

TAbLogger::~TAbLogger()
{
    if (fill_ > 0)
        Flush();
}

int32_t TAbLogger::Read(void*, int32_t)
{
    BX_ASSERT(false, "TAbLogger.Read: loggers are write-only, no reading allowed");
    return 0;
}

int32_t TAbLogger::Write(const void* buffer, int32_t count)
{
    const auto* in = static_cast<const uint8_t*>(buffer);
    // With the buffer already full, a failed flush means nothing of this call is accepted.
    if (fill_ == kBufferSize && !Flush())
        return 0;
    // A negative count accepts nothing. The first copy fills the room left, then each round
    // flushes and copies another piece; e.g. fill 4000 and count 300 copies 96, flushes, copies
    // 204 and returns 300.
    int32_t accepted = std::min(std::max(count, 0), kBufferSize - fill_);
    std::memcpy(buffer_.get() + fill_, in, static_cast<size_t>(accepted));
    fill_ += accepted;
    while (accepted < count) {
        if (!Flush())
            break;
        const int32_t step = std::min(count - accepted, kBufferSize - fill_);
        std::memcpy(buffer_.get() + fill_, in + accepted, static_cast<size_t>(step));
        fill_ += step;
        accepted += step;
    }
    return accepted;
}

int64_t TAbLogger::Seek(int64_t offset, TSeekOrigin origin)
{
    BX_ASSERT(offset == 0 && (origin == soCurrent || origin == soEnd),
              "TAbLogger.Seek: loggers are write-only, no seeking allowed");
    // The file's position plus the bytes still buffered, so it counts every byte written whether
    // flushed or not.
    return file_->Position() + fill_;
}

bool TAbLogger::Flush()
{
    const int32_t written = file_->Write(buffer_.get(), fill_);
    if (written == fill_) {
        fill_ = 0;
        return true;
    }
    // On a partial write the unwritten tail moves to the buffer's front so a later Flush resumes
    // from it.
    if (written > 0) {
        std::memmove(buffer_.get(), buffer_.get() + written, static_cast<size_t>(fill_ - written));
        fill_ -= written;
    }
    return false;
}

void TAbLogger::WriteLine(const std::string& text)
{
    if (!text.empty())
        Write(text.data(), static_cast<int32_t>(text.size()));
    // leNone appends no line ending.
    if (lineEnding_ == leCrLf)
        Write("\r\n", 2);
    else if (lineEnding_ == leLf)
        Write("\n", 1);
}

// ---- Checksums ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t kAdlerBase = 65521;
// The largest run whose sums cannot overflow 32 bits before the reduction: 255n(n+1)/2 +
// (n+1)(BASE-1) <= 2^32-1.
constexpr int32_t kAdlerMaxRun = 5552;

}  // namespace

void Adler32Update(uint32_t& adler, const void* buffer, int32_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (count > 0) {
        // Runs are capped so the unreduced sums fit 32 bits; both sums are reduced modulo 65521
        // after each run.
        int32_t run = std::min(count, kAdlerMaxRun);
        count -= run;
        // Eight bytes per step: b gains 8a plus the weighted bytes.
        for (; run >= 8; run -= 8, p += 8) {
            // Added one byte at a time, p[0] would reach b eight times and p[7] once, and the a
            // from before the step eight times.
            b += 8 * a + 8u * p[0] + 7u * p[1] + 6u * p[2] + 5u * p[3] + 4u * p[4] + 3u * p[5] + 2u * p[6] + p[7];
            a += 0u + p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + p[7];
        }
        for (; run > 0; --run) {
            a += *p++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    // a goes in the low 16 bits, b in the high 16.
    adler = a | (b << 16);
}

void Crc32Update(uint32_t& crc, const void* buffer, int32_t count)
{
    // A count of zero or less leaves crc unchanged.
    if (count > 0)
        crc = CrcUpdateBlock(crc, buffer, static_cast<size_t>(count));
}
