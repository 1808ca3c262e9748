// Decoder units for the ZIP methods whose data is another compressor's stream: bzip2 (12), LZMA (14),
// Zstandard (93, and 20 as early writers numbered it) and xz (95). Each reads the packed bytes in
// blocks, decodes them with the format's library, writes what comes out and returns its CRC-32;
// memory stays the same whatever the entry's size. The same decoders read whole .bz2, .xz and .zst
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Streams.h"

// What a decoder unit needs of one entry.
struct TAbCodecEntry {
    TStream& source;  // the packed data, decrypted when the entry is encrypted
    TStream& output;
    uint64_t packedSize;  // progress is the share of it read so far
    uint64_t fullSize;    // the declared size, never exceeded; LZMA without an end marker stops here
    bool lzmaEndMarker;   // LZMA: general purpose bit 1, the stream ends with a marker
    // Reading progress in percent, as the inflater reports it; setting the flag aborts the entry
    // (EAbUserAbort). May be empty.
    std::function<void(uint8_t percent, bool& abort)> onProgress;
};

// Reports `readTotal` packed bytes read as a percentage of the entry's packed size, rounded half to
// even and never above 100 as the inflater's reading percentages are; an abort from the callback
// raises EAbUserAbort.
void ReportPackedProgress(const TAbCodecEntry& entry, uint64_t readTotal);

// Damaged or truncated data raises EAbInflateError; output past the entry's size raises EAbZipInvalid,
// when testing too.
uint32_t DecodeBzip2Entry(const TAbCodecEntry& entry);
uint32_t DecodeLzmaEntry(const TAbCodecEntry& entry);
uint32_t DecodeXzEntry(const TAbCodecEntry& entry);
uint32_t DecodeZstdEntry(const TAbCodecEntry& entry);

// The compressors whose whole files are read as archives of one entry.
enum class TAbStreamFormat : uint8_t { Bzip2, Xz, Zstd };

// Decodes a whole compressed file from `source` into `output`: every stream in it, each checked
// with the format's own check values, and nothing but streams up to the end (xz also allows its
// stream padding). Returns the number of bytes written. Progress is the share of `sourceSize`
// read. Damaged or truncated data raises EAbInflateError.
uint64_t DecodeStreamFile(TAbStreamFormat format, TStream& source, TStream& output, uint64_t sourceSize,
                          const std::function<void(uint8_t percent, bool& abort)>& onProgress);
// Decodes the first `count` bytes of a compressed file into `out` (fewer when the data is
// shorter) and returns how many it wrote; damage before them raises EAbInflateError.
size_t DecodeStreamStart(TAbStreamFormat format, TStream& source, uint8_t* out, size_t count);
// The size a whole compressed file decodes to, where its streams record it: an xz file's indexes,
// the content sizes of a Zstandard file's frame headers. Nothing for bzip2, which records none, and
// for a file whose records are missing, damaged or do not fill the file exactly.
std::optional<uint64_t> RecordedStreamFileSize(TAbStreamFormat format, TStream& source);
