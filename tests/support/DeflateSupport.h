// Helpers for the Deflate tests: raw deflate streams made by zlib, a writer for hand-made bit
// sequences, test data, and a run of Inflate over memory that records everything observable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inflate/AbDfBase.h"
#include "platform/Streams.h"

using Bytes = std::vector<uint8_t>;

// A raw deflate stream (no zlib header) of `data` made by zlib.
Bytes ZlibDeflateRaw(const Bytes& data, int level, int strategy = 0, int memLevel = 8);
// zlib's CRC-32 and Adler-32 of `data` (the finished values).
uint32_t ZlibCrc32(const Bytes& data);
uint32_t ZlibAdler32(const Bytes& data);

// Writes fields least significant bit first, as Deflate packs them; Huffman codes are given as
// written in RFC 1951 (first bit most significant) and reversed here.
class BitWriter {
public:
    BitWriter& Bits(uint32_t value, int count);
    BitWriter& Code(uint32_t code, int length);
    // Fixed-Huffman literal/length symbol and distance code.
    BitWriter& FixedSymbol(int symbol);
    BitWriter& FixedDistance(int code);
    BitWriter& AlignToByte();
    BitWriter& Byte(uint8_t value);
    Bytes Finish();
    int BitCount() const { return bitCount_; }

private:
    Bytes bytes_;
    int bitCount_ = 0;
};

Bytes RandomBytes(size_t size, uint32_t seed);
// Text-like data with many repeats: words from a small vocabulary.
Bytes RepetitiveBytes(size_t size, uint32_t seed);

// Everything one Inflate call shows to its caller.
struct InflateRun {
    bool failed = false;
    std::string errorClass;
    std::string errorText;
    uint32_t result = 0;
    Bytes output;
    int64_t sourcePosition = 0;
    int32_t consumedSize = -1;
    int32_t producedSize = -1;
    std::vector<int32_t> progress;

    bool operator==(const InflateRun&) const = default;
};

struct InflateOptions {
    uint32_t flags = 15;
    int32_t outputLimit = 0;
    std::string passphrase;
    uint32_t passwordCheck = 0xFFFFFFFF;
    int32_t sourceSize = 0;
    bool progress = false;
    // Bytes before the stream in the source (the source starts positioned on the stream).
    size_t sourceOffset = 0;
    // When above 0, the source hands out at most this many bytes per read.
    int32_t readStep = 0;
};

// A memory stream whose reads deliver at most `step` bytes, like a source that is not at its end
// but has no more bytes ready.
class ShortReadStream : public TMemoryStream {
public:
    explicit ShortReadStream(int32_t step) : step_(step) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        return TMemoryStream::Read(buffer, step_ > 0 && count > step_ ? step_ : count);
    }

private:
    int32_t step_;
};

InflateRun RunInflate(const Bytes& source, const InflateOptions& options = {});
std::string Describe(const InflateRun& run);

Bytes ReadFileBytes(const std::string& path);

// One entry of a ZIP file read from its local header alone: offsets 6 flags, 8 method, 10 DOS
// time, 14 CRC-32, 18 packed size, 22 size, 26/28 name and extra lengths; the data follows.
struct LocalEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    uint32_t size = 0;
    size_t dataOffset = 0;
};
// The entries from the start of the file up to the first record that is not a local header (a
// data descriptor after an entry with flag bit 3 is stepped over).
std::vector<LocalEntry> ReadLocalEntries(const Bytes& zip);
