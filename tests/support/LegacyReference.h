// The oracle of the legacy ZIP methods: the observable behaviour of the unzip helper
// (TAbUnzipHelper, unzip/AbUnzPrc.h) and of its three decoders, Unshrink (method 1), Unreduce
// (methods 2 to 5) and Explode (method 6), written the slow and obvious way. Bits are taken from
// one input byte at a time, every copied byte is read back through the writer, Shannon-Fano codes
// are found by trying the codes in order, follower sets are looked up as sent. The tests and the
// legacy fuzz targets hold the engine to it: the same output, CRC-32, exception, progress reports
// (and what had been written when each came) and compressed bytes read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Streams.h"
#include "util/AbUtils.h"

class TabSlidingWindowStream;
class TAbZDecoder;

namespace legacy_reference {

class Helper {
public:
    static constexpr int32_t kBlockSize = 4096;    // compressed bytes read at a time
    static constexpr int32_t kBufferSize = 32768;  // produced bytes held before they are written

    // As the engine's helper: `source` yields the entry's compressed bytes (with a `decoder`: the
    // 12-byte encryption header first, which the decoder checks, then bytes it decrypts);
    // `output` receives the produced bytes. None of them is owned.
    Helper(TStream* source, TAbZDecoder* decoder, TStream* output);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The settings, named as the engine's. The compressed size defaults to the source's size (as
    // do the bits that GetBits hands out before Decompress).
    int32_t UncompressedSize() const { return uncompressedSize_; }
    void SetUncompressedSize(int32_t value) { uncompressedSize_ = value; }
    void SetCompressedSize(uint32_t value) { compressedSize_ = value; }
    uint8_t CompressionMethod() const { return method_; }
    void SetCompressionMethod(uint8_t value) { method_ = value; }
    uint8_t DictionarySize() const { return dictionarySize_; }  // Explode: 2 = 8K, else 4K
    void SetDictionarySize(uint8_t value) { dictionarySize_ = value; }
    uint8_t SFTreeCount() const { return treeCount_; }  // Explode: 3 = with a literal tree
    void SetSFTreeCount(uint8_t value) { treeCount_ = value; }
    void SetOnProgress(TAbProgressEvent value) { onProgress_ = std::move(value); }

    // Decodes the entry (once per helper) and returns the finished CRC-32 of the produced bytes.
    // Methods 2 to 6 write through a TabSlidingWindowStream over the output, which starts writing
    // at the output's position 0; method 1 writes where the output stands. Whatever happens, the
    // produced bytes are written out before it returns or raises.
    uint32_t Decompress();

    // ---- What the decoders use ---------------------------------------------------------------------

    // The next n (1..16) bits, the first in the lowest position.
    uint32_t GetBits(int n);
    // True once a bit was asked for after the last compressed byte.
    bool EndOfInput() const { return endOfInput_; }
    void PutByte(uint8_t b);
    // Appends the byte produced `distance` bytes before the one being appended, read back through
    // the writer; 0 when that lies before the start.
    void PutEarlierByte(int64_t distance);
    int64_t BytesProduced() const { return produced_; }

private:
    void NextByte();
    void Flush();
    void FinishOutput();

    TStream* source_;
    TAbZDecoder* decoder_;
    TStream* output_;
    int32_t uncompressedSize_ = 0;
    uint32_t compressedSize_ = 0;
    uint8_t method_ = 8;
    uint8_t dictionarySize_ = 0;
    uint8_t treeCount_ = 0;
    TAbProgressEvent onProgress_;

    // Input: the current block, and the byte whose bits are being handed out (its unused bits
    // shifted down to bit 0).
    uint8_t block_[kBlockSize] = {};
    int32_t blockCount_ = 0;
    int32_t blockPos_ = 0;
    int64_t toRead_ = 0;  // compressed bytes not read yet
    bool endOfInput_ = false;
    uint32_t byte_ = 0;
    int bitsLeft_ = 0;

    // Output: the bytes not written yet, and what the writer was given.
    std::unique_ptr<TabSlidingWindowStream> window_;
    TStream* writer_;
    std::vector<uint8_t> pending_;
    int64_t produced_ = 0;
    int64_t written_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
    uint8_t lastPercent_ = 0;
};

void Unshrink(Helper& helper);
void Unreduce(Helper& helper);
void Explode(Helper& helper);

// One Shannon-Fano code of a tree: `length` bits, left-aligned in `code` (its first bit in bit 15).
struct SfCode {
    uint8_t value = 0;
    uint8_t length = 0;
    uint16_t code = 0;
};

// Reads a tree description: the codes of the entries it describes, ordered by length, then value.
// False when it describes more than `count` entries.
bool ReadSfTree(Helper& helper, std::vector<SfCode>& tree, int count);
// Reads one bit at a time until the bits read equal a code of as many bits (the first such in the
// tree's order) and gives its value; 0 when no code is as long as the bits read.
uint8_t DecodeSfSymbol(Helper& helper, const std::vector<SfCode>& tree);

}  // namespace legacy_reference
