// Extraction of the legacy ZIP methods: the helper that carries one entry from its compressed bytes
// to an output stream (bit input, output buffer, CRC-32, progress, reading back earlier output),
// and the three decoders that run inside it: Unshrink (method 1), Unreduce (methods 2 to 5) and
// Explode (method 6).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/Streams.h"
#include "util/AbUtils.h"

class TabSlidingWindowStream;
class TAbZDecoder;

// Progress reports, reads of the archive stream and writes are observable, so the helper shows
// exactly what its plain definition shows: bits taken from one input byte at a time, the output
// written (and progress reported) when kOutputBufferSize bytes have been filled since the last
// flush or read-back, or when the output reaches the uncompressed size, and each copied byte read
// back through the writer after a flush. The tests hold it to that definition
// (tests/support/LegacyReference.h).
class TAbUnzipHelper : public TObject {
public:
    static constexpr int32_t kInputBufferSize = 4096;
    static constexpr int32_t kOutputBufferSize = 32768;
    // Farthest a copy reaches back: Explode's 8192-byte dictionary plus its off-by-one source.
    static constexpr int64_t kMaxCopyDistance = 8193;

    // `archiveStream` yields the entry's compressed bytes: the extraction driver hands it the
    // entry's packed data, already decrypted. With a `decoder` it starts at the 12-byte
    // encryption header instead, which the decoder checks, and each block read is decrypted in
    // place. `outputStream` receives the produced bytes. None of them is owned.
    TAbUnzipHelper(TStream* archiveStream, TAbZDecoder* decoder, TStream* outputStream);
    ~TAbUnzipHelper() override;
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // Decodes the whole entry with the method's decoder; returns the finished CRC-32 of every
    // produced byte. Whatever happens, the produced bytes reach the output before it returns.
    uint32_t Decompress();

    // ---- What the decoders use -----------------------------------------------------------------

    // The next n (1..16) bits of the compressed data, the first bit in the lowest position.
    uint32_t GetBits(int n)
    {
        if (bitCount_ < n) [[unlikely]] {
            if (plainBits_ || inCount_ - inPos_ < 8)
                return GetBitsSlow(n);
            RefillWord();
        }
        return TakeBits(n);
    }
    // Appends one produced byte.
    void PutByte(uint8_t b)
    {
        out_[static_cast<size_t>(outPos_)] = b;
        if (++outPos_ == outLimit_) [[unlikely]]
            OutputEvent();
    }
    // Writes the output buffer to the writer, updates the CRC and reports progress.
    void FlushOutput();
    // Refills the input buffer from the archive stream (decrypting it when there is a decoder).
    void FillInput();
    // Appends `length` bytes, each the one produced `distance` (1..kMaxCopyDistance) bytes before
    // it, or 0 where that lies before the start, taken from the history the helper keeps. The
    // bytes, CRC and progress reports are those of the plain definition, which reads each byte
    // back through the writer after a flush (a byte before the start: no flush).
    void CopyProduced(int64_t distance, int32_t length)
    {
        // Entry assumptions of the quick case: the source lies inside the output, and the copy
        // ends before the next output event and before a read-back's flush would report. Then it
        // is only bytes: chunks of 8, which may write up to 7 bytes past the end (the buffer has
        // that slack, and later output overwrites them).
        const int64_t produced = outBase_ + outPos_;
        if (length < outLimit_ - outPos_ && produced >= distance && produced + length <= reportAt_ &&
            distance <= kMaxCopyDistance) [[likely]] {
            uint8_t* dst = out_.get() + outPos_;
            const uint8_t* src = dst - distance;
            if (distance >= 8) {
                for (int32_t i = 0; i < length; i += 8)
                    std::memcpy(dst + i, src + i, 8);
            } else {
                for (int32_t i = 0; i < length; ++i)  // overlapping: later bytes repeat new ones
                    dst[i] = src[i];
            }
            outPos_ += length;
            if (length > 0)
                fillStart_ = produced + length - 1;  // the last byte's read-back restarted the fill
            return;
        }
        CopyProducedSlow(distance, length);
    }
    // Appends `count` bytes.
    void PutBytes(const uint8_t* src, int32_t count)
    {
        if (count < outLimit_ - outPos_) [[likely]] {
            std::memcpy(out_.get() + outPos_, src, static_cast<size_t>(count));
            outPos_ += count;
            return;
        }
        PutBytesSlow(src, count);
    }
    // The next n (1..16) bits without consuming them, when the current input block still holds
    // them; false otherwise (the caller then reads bit by bit, so that refills and the end of the
    // input happen exactly where they would).
    bool PeekBits(int n, uint32_t& bits)
    {
        if (bitCount_ < n) [[unlikely]] {
            if (plainBits_ || inCount_ - inPos_ < 8) {
                if (!RefillForPeek(n))
                    return false;
            } else {
                RefillWord();
            }
        }
        bits = static_cast<uint32_t>(bitBuf_) & ((1u << n) - 1u);
        return true;
    }
    // Consumes n bits that PeekBits has shown.
    void SkipBits(int n)
    {
        bitBuf_ >>= n;
        bitCount_ -= n;
    }

    bool EndOfInput() const { return endOfInput_; }
    int64_t BytesProduced() const { return outBase_ + outPos_; }

    // ---- Settings --------------------------------------------------------------------------------

    int32_t UncompressedSize() const { return uncompressedSize_; }
    void SetUncompressedSize(int32_t value) { uncompressedSize_ = value; }
    uint32_t CompressedSize() const { return compressedSize_; }
    void SetCompressedSize(uint32_t value) { compressedSize_ = value; }
    uint8_t CompressionMethod() const { return compressionMethod_; }
    void SetCompressionMethod(uint8_t value) { compressionMethod_ = value; }
    // 0 none, 1 = 4K, 2 = 8K (Explode).
    uint8_t DictionarySize() const { return dictionarySize_; }
    void SetDictionarySize(uint8_t value) { dictionarySize_ = value; }
    // 0, 2 or 3 Shannon-Fano trees (Explode).
    uint8_t SFTreeCount() const { return sfTreeCount_; }
    void SetSFTreeCount(uint8_t value) { sfTreeCount_ = value; }
    const TAbProgressEvent& OnProgress() const { return onProgress_; }
    void SetOnProgress(TAbProgressEvent value) { onProgress_ = std::move(value); }

    // ---- Overridable -----------------------------------------------------------------------------

    // Calls the progress handler when one is assigned and the percent moved.
    virtual void ReportProgress(uint8_t percent, bool& abort);

protected:
    uint8_t LastPercent() const { return lastPercent_; }

private:
    uint32_t TakeBits(int n)
    {
        const auto bits = static_cast<uint32_t>(bitBuf_) & ((1u << n) - 1u);
        bitBuf_ >>= n;
        bitCount_ -= n;
        return bits;
    }
    // Tops the bit buffer up from the next 8 bytes of the block (at least 56 bits then). Bits above
    // bitCount_ may already hold the next byte's bits; OR-ing them in again is harmless.
    void RefillWord()
    {
        uint64_t word;
        std::memcpy(&word, inBuf_ + inPos_, sizeof word);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        bitBuf_ |= word << bitCount_;
        const int bytes = (63 - bitCount_) >> 3;
        inPos_ += bytes;
        bitCount_ += bytes * 8;
    }
    uint32_t GetBitsSlow(int n);
    uint32_t GetBitsPlain(int n);
    void TakeNextByte();
    bool LoadBlock();
    void RefillFromBlock();
    bool RefillForPeek(int n);

    void PutBytesSlow(const uint8_t* src, int32_t count);
    void CopyProducedSlow(int64_t distance, int32_t length);
    void ResetState();
    void OutputEvent();
    void WriteOut();
    void SetOutputLimit();
    void UpdateReportPoint();
    void CopyFromHistory(int64_t distance, int32_t count);
    void FinishOutput();
    void CloseWindow();

    // Settings.
    TStream* archiveStream_;
    TAbZDecoder* decoder_;
    TStream* outputStream_;
    int32_t uncompressedSize_ = 0;
    uint32_t compressedSize_ = 0;
    uint8_t compressionMethod_ = 8;
    uint8_t dictionarySize_ = 0;
    uint8_t sfTreeCount_ = 0;
    TAbProgressEvent onProgress_;

    // Output. The writer is the window stream for methods 2 to 6, else the output stream.
    std::unique_ptr<TabSlidingWindowStream> window_;
    TStream* writer_;
    uint32_t crc_ = 0xFFFFFFFF;
    uint8_t lastPercent_ = 0;
    int64_t written_ = 0;  // bytes handed to the writer
    // Produced bytes, oldest first: out_[0] is output position outBase_. The unwritten ones start
    // at flushedPos_; before them the buffer keeps at least min(produced, kHistory) bytes, so a
    // copy finds its source here.
    std::unique_ptr<uint8_t[]> out_;
    int32_t outPos_ = 0;
    int32_t flushedPos_ = 0;
    int64_t outBase_ = 0;
    // Output position at which the plain definition's fill count last started from 0 (every
    // flush, and every read-back, restarts it).
    int64_t fillStart_ = 0;
    // Index at which PutByte must stop: the buffer's unwritten part is full, the plain fill count
    // reaches the buffer size, or the output reaches the uncompressed size.
    int32_t outLimit_ = 0;
    // Output position from which a read-back's flush would report a new percent.
    int64_t reportAt_ = 0;

    // Input. Bits of the current block in bitBuf_ (bitCount_ of them valid, first bit lowest);
    // after the end of the input, the plain definition's current byte and its bits.
    uint8_t inBuf_[kInputBufferSize] = {};
    int32_t inPos_ = 0;    // next byte of the block to take
    int32_t inCount_ = 0;  // bytes the block holds
    int64_t toRead_ = 0;   // compressed bytes still in the archive stream
    bool endOfInput_ = false;
    uint64_t bitBuf_ = 0;
    int bitCount_ = 0;
    uint8_t curByte_ = 0;
    int bitsLeft_ = 0;
    bool plainBits_ = false;  // bits come from curByte_ (past the end of the input)
};

// ---- The decoders ---------------------------------------------------------------------------------

void Unshrink(TAbUnzipHelper& helper);
void Unreduce(TAbUnzipHelper& helper);
void Explode(TAbUnzipHelper& helper);

// One Shannon-Fano code: sorted by bit length, then value.
struct TAbSfEntry {
    uint16_t Code = 0;      // bit-reversed: the code's first input bit in bit 0
    uint8_t Value = 0;      // the symbol
    uint8_t BitLength = 0;  // 1 to 16; 0 for entries the description did not cover
};

struct TAbSfTree {
    int Count = 0;  // 256 for literals, 64 for lengths and distances
    TAbSfEntry Entries[256];
    // Fast decoding: for every value of the next MaxLength bits, the symbol and the bits it takes
    // (symbol | length << 8), exactly as the linear search would decode them.
    int MaxLength = 0;
    std::vector<uint16_t> Table;
};

// Reads a tree description and builds its codes; false when the description covers more than
// `count` entries (invalid data: decoding stops).
bool ReadSFTree(TAbUnzipHelper& helper, TAbSfTree& tree, int count);
// Decodes one symbol of a tree ReadSFTree built; a bit sequence that matches no code gives 0.
uint8_t DecodeSFSymbol(TAbUnzipHelper& helper, const TAbSfTree& tree);

// ---- The extraction driver ------------------------------------------------------------------------
// Turns one entry of a ZIP archive into bytes. The unzipper component installs the first three into
// the ZIP archive's hooks; the archive calls them with itself as Sender (anything else: EInvalidCast).

class TAbZipArchive;
class TAbZipItem;
class TObject;

// Extracts the entry to a file named by PrepareOutputPath from `NewName`; stamps it with the
// entry's time and attributes. A file whose extraction ends in an exception is deleted.
void UnzipEntryToFile(TObject* Sender, TAbZipItem* Item, const std::string& NewName);
// Extracts the entry into `OutStream`. A CRC mismatch goes to OnProcessItemFailure when the archive
// has one (and the call succeeds), else raises EAbZipBadCRC. An AES entry whose authentication code
// does not match raises EAbZipBadCRC with its own code and text, handler or not.
void UnzipEntryToStream(TObject* Sender, TAbZipItem* Item, TStream* OutStream);
// Compares the local header with the central directory, then decodes the entry into a bit bucket
// as a test: nothing is written, the CRC-32 is checked.
void TestZipEntry(TObject* Sender, TAbZipItem* Item);
// Why an entry is refused for a feature it needs, for a failure line: "strong encryption not
// supported", "unsupported compression method 98 (PPMd)". Empty when its method is decoded (and for
// WinZip AES entries, whose method 99 only marks their encryption).
std::string UndecodedEntryReason(const TAbZipItem& item);
