// What every piece of the Deflate machinery shares: the parameter-and-result object of one Inflate
// call, the decoder's exception classes, the write-only log stream, the two running checksums and
// the constant tables of the Deflate format.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

// ---- Format constants -------------------------------------------------------------------------

// Length symbols 257..287: base length and extra-bit count. Symbol 285 carries the Deflate64 values
// (base 3, 16 extra bits); plain Deflate turns it into 258 itself. 286 and 287 are never valid, so
// their extra count (99) is never used.
inline constexpr int kDfLengthSymbols = 31;  // 257..287
inline constexpr std::array<uint16_t, kDfLengthSymbols> kDfLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3, 0, 0};
inline constexpr std::array<uint8_t, kDfLengthSymbols> kDfLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};

// Distance codes 0..31; 30 and 31 exist only in Deflate64.
inline constexpr int kDfDistanceCodes = 32;
inline constexpr std::array<uint16_t, kDfDistanceCodes> kDfDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,   49,   65,   97,   129,  193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::array<uint8_t, kDfDistanceCodes> kDfDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Order in which a dynamic block lists the code-length code lengths.
inline constexpr int kDfCodeLengthCodes = 19;
inline constexpr std::array<uint8_t, kDfCodeLengthCodes> kDfCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block's literal/length and distance code lengths share one array.
inline constexpr int kDfMaxLiteralCodes = 286;
inline constexpr int kDfMaxDistanceCodes = 32;
inline constexpr int kDfCodeLengthArraySize = 318;
static_assert(kDfCodeLengthArraySize == kDfMaxLiteralCodes + kDfMaxDistanceCodes);
static_assert(257 + kDfLengthSymbols == 288);
static_assert(kDfDistanceBase[29] + (1 << kDfDistanceExtraBits[29]) - 1 == 32768);
static_assert(kDfDistanceBase[31] + (1 << kDfDistanceExtraBits[31]) - 1 == 65536);

// ---- Option bits of TAbDeflateHelper::OptionFlags --------------------------------------------

enum : uint32_t {
    ofStoredBlocks = 0x1,
    ofFixedBlocks = 0x2,
    ofDynamicBlocks = 0x4,
    ofLazyMatch = 0x8,
    ofDeflate64 = 0x10,
    ofAdler32 = 0x20,
    ofTestOnly = 0x40000000,
};

// Progress while compressed input is read: the percentage, not clipped to 100.
using TAbPercentEvent = std::function<void(int32_t Percent)>;

// Parameters and results of one Inflate call. The encoder's tuning values are kept so the object is
// complete; the decoder never reads them.
class TAbDeflateHelper {
public:
    TAbDeflateHelper() = default;

    int32_t AdequateLength() const { return adequateLength_; }
    void SetAdequateLength(int32_t value) { SetTuning(adequateLength_, value); }
    int32_t ChainLimit() const { return chainLimit_; }
    void SetChainLimit(int32_t value) { SetTuning(chainLimit_, value); }
    int32_t LazyLimit() const { return lazyLimit_; }
    void SetLazyLimit(int32_t value) { SetTuning(lazyLimit_, value); }
    uint32_t OptionFlags() const { return optionFlags_; }
    void SetOptionFlags(uint32_t value);

    uint32_t PasswordCheck() const { return passwordCheck_; }
    void SetPasswordCheck(uint32_t value) { passwordCheck_ = value; }
    const std::string& LogFile() const { return logFile_; }
    void SetLogFile(const std::string& value) { logFile_ = value; }
    const TAbPercentEvent& OnPercentDone() const { return onPercentDone_; }
    void SetOnPercentDone(TAbPercentEvent value) { onPercentDone_ = std::move(value); }
    int32_t OutputLimit() const { return outputLimit_; }
    void SetOutputLimit(int32_t value) { outputLimit_ = value; }
    const std::string& Passphrase() const { return passphrase_; }
    void SetPassphrase(const std::string& value) { passphrase_ = value; }
    int32_t ConsumedSize() const { return consumedSize_; }
    void SetConsumedSize(int32_t value) { consumedSize_ = value; }
    int32_t ProducedSize() const { return producedSize_; }
    void SetProducedSize(int32_t value) { producedSize_ = value; }
    // Bytes the source holds; used only to work out the percentages.
    int64_t SourceSize() const { return sourceSize_; }
    void SetSourceSize(int64_t value) { sourceSize_ = value; }
    uint32_t HistorySize() const { return historySize_; }
    void SetHistorySize(uint32_t value) { historySize_ = value; }
    char OptionLetter() const { return optionLetter_; }

    // Takes every setting of `other`; the two result sizes stay as they are.
    void CopySettings(const TAbDeflateHelper& other);

private:
    // Tuning values below 4 mean nothing to the encoder except -1 (no limit); any change makes the
    // option letter unknown.
    void SetTuning(int32_t& field, int32_t value);

    int32_t adequateLength_ = 8;
    int32_t chainLimit_ = 32;
    uint32_t passwordCheck_ = 0xFFFFFFFF;
    std::string logFile_;
    int32_t lazyLimit_ = 16;
    TAbPercentEvent onPercentDone_;
    uint32_t optionFlags_ = ofStoredBlocks | ofFixedBlocks | ofDynamicBlocks | ofLazyMatch;
    int32_t outputLimit_ = 0;
    std::string passphrase_;
    int32_t consumedSize_ = 0;
    int32_t producedSize_ = 0;
    int64_t sourceSize_ = 0;
    uint32_t historySize_ = 32768;
    char optionLetter_ = 'n';
};

// ---- Exceptions: derived from the platform's base, no error code ----------------------------

// Bad compressed data, seen inside the decoder; Inflate turns it into EAbInflateError.
BX_DECLARE_EXCEPTION(EAbInternalInflateError, Exception);
BX_DECLARE_EXCEPTION(EAbInflatePasswordError, Exception);
// The output window reached the requested partial size; never leaves Inflate.
BX_DECLARE_EXCEPTION(EAbPartSizedInflate, Exception);
// A progress handler asked to stop; never leaves Inflate.
BX_DECLARE_EXCEPTION(EAbAbortProgress, Exception);
BX_DECLARE_EXCEPTION(EAbInternalDeflateError, Exception);

class EAbInflateError : public EDamagedData {
public:
    explicit EAbInflateError(const std::string& internalMessage);
    const char* ClassName() const override { return "EAbInflateError"; }
};

class EAbDeflateError : public Exception {
public:
    explicit EAbDeflateError(const std::string& internalMessage);
    const char* ClassName() const override { return "EAbDeflateError"; }
};

// Raises EAbInternalInflateError with `text`; out of line so decoding loops stay small.
[[noreturn]] void RaiseInternalInflateError(const char* text);

// ---- Log stream -------------------------------------------------------------------------------

enum TAbLineEnding : uint8_t { leCrLf = 0, leLf = 1, leNone = 2 };

// A write-only stream buffered in 4096-byte runs over a newly created file.
class TAbLogger : public TStream {
public:
    static constexpr int32_t kBufferSize = 4096;

    explicit TAbLogger(const std::string& fileName);
    ~TAbLogger() override;
    TAbLogger(const TAbLogger&) = delete;
    TAbLogger& operator=(const TAbLogger&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    // Returns the bytes accepted; fewer than `count` when the file stopped taking bytes.
    int32_t Write(const void* buffer, int32_t count) override;
    // Only "where am I" queries (offset 0 from the current position or the end) are allowed.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    void WriteLine(const std::string& text);
    // Hands the buffered bytes to the file; true when all of them went out.
    bool Flush();

    uint8_t LineEnding() const { return lineEnding_; }
    void SetLineEnding(uint8_t value) { lineEnding_ = value; }
    int32_t Buffered() const { return fill_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t fill_ = 0;
    uint8_t lineEnding_ = leCrLf;
    std::unique_ptr<TStream> file_;
};

// ---- Running checksums (no inversion inside; the caller starts and finishes) --------------------

void Adler32Update(uint32_t& adler, const void* buffer, int32_t count);
void Crc32Update(uint32_t& crc, const void* buffer, int32_t count);
