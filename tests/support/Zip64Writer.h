// A tiny ZIP writer for tests: stored entries, optionally with ZIP64 extra fields and the ZIP64
// end record and locator, so archives beyond the 32-bit and 16-bit fields can be built in a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/LittleEndian.h"

inline std::string U64(uint64_t v)
{
    return U32(static_cast<uint32_t>(v & 0xFFFFFFFF)) + U32(static_cast<uint32_t>(v >> 32));
}

struct Zip64WriterEntry {
    std::string name;
    std::string data;
    uint32_t crc = 0;
    uint16_t version = 45;
    uint16_t flags = 0;
    uint16_t method = 0;
    // The uncompressed size when `data` is compressed; -1: the size of `data`.
    int64_t fullSize = -1;
    // Sizes and offset go to the ZIP64 extra field, the header fields hold 0xFFFFFFFF.
    bool zip64 = true;
};

// A whole archive in memory. With zip64End the end record holds the 16-bit and 32-bit markers and
// the ZIP64 end record and locator precede it; without, the end record holds the (wrapped) values.
std::string MakeZip64Archive(const std::vector<Zip64WriterEntry>& entries, bool zip64End);

// Pieces for a caller that writes the data itself (large entries): the local header of an entry
// whose data has the given sizes, its central header at `offset`, and the tail (ZIP64 end record,
// locator, end record) of a directory of `count` entries and `bytes` bytes at `start`.
std::string Zip64LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint64_t packed, uint64_t full);
std::string Zip64CentralHeader(const std::string& name, uint16_t method, uint16_t version, uint16_t flags, uint32_t crc,
                               uint64_t packed, uint64_t full, uint64_t offset, bool zip64);
std::string Zip64Tail(uint64_t count, uint64_t start, uint64_t bytes, bool zip64End);
