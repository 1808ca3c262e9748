/*
 * Builds small ZIP archives with ZIP64 fields. Local headers always carry a ZIP64 extra field,
 * while central headers and the end records do so only when asked. Each local header's offset is
 * recorded for its central header, and the tail points back to the central directory.
 */
#include "support/Zip64Writer.h"

namespace {

constexpr uint16_t kDosTime = 0x6000;  // 12:00:00
constexpr uint16_t kDosDate = 0x5A21;  // 1 January 2025

std::string Zip64Extra(uint64_t full, uint64_t packed, const uint64_t* offset)
{
    // The ZIP64 extra lists the original size, then the compressed size, then the local header
    // offset, which only central headers include.
    std::string body = U64(full) + U64(packed);
    if (offset != nullptr)
        body += U64(*offset);
    return U16(0x0001) + U16(static_cast<uint16_t>(body.size())) + body;
}

// 0xFFFFFFFF in a 32-bit field sends readers to the ZIP64 extra for the real value.
uint32_t Field32(uint64_t v, bool zip64) { return zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

}  // namespace

std::string Zip64LocalHeader(const std::string& name, uint16_t method, uint32_t crc, uint64_t packed, uint64_t full)
{
    const std::string extra = Zip64Extra(full, packed, nullptr);
    return U32(0x04034B50) + U16(45) + U16(0) + U16(method) + U16(kDosTime) + U16(kDosDate) + U32(crc) +
           U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U16(static_cast<uint16_t>(name.size())) +
           U16(static_cast<uint16_t>(extra.size())) + name + extra;
}

std::string Zip64CentralHeader(const std::string& name, uint16_t method, uint16_t version, uint16_t flags, uint32_t crc,
                               uint64_t packed, uint64_t full, uint64_t offset, bool zip64)
{
    const std::string extra = zip64 ? Zip64Extra(full, packed, &offset) : std::string();
    // The external attributes hold the Unix mode, a regular file with 0644, in their upper 16
    // bits.
    return U32(0x02014B50) + U16(0x031E) + U16(version) + U16(flags) + U16(method) + U16(kDosTime) + U16(kDosDate) +
           U32(crc) + U32(Field32(packed, zip64)) + U32(Field32(full, zip64)) +
           U16(static_cast<uint16_t>(name.size())) + U16(static_cast<uint16_t>(extra.size())) + U16(0) + U16(0) +
           U16(0) + U32(0100644u << 16) + U32(Field32(offset, zip64)) + name + extra;
}

std::string Zip64Tail(uint64_t count, uint64_t start, uint64_t bytes, bool zip64End)
{
    std::string tail;
    if (zip64End) {
        // The ZIP64 end record sits right after the central directory, and the locator must point
        // to it.
        const uint64_t recordAt = start + bytes;
        // 44 is the record's length after its size field; disk numbers are 0, and the locator
        // declares one disk.
        tail += U32(0x06064B50) + U64(44) + U16(0x031E) + U16(45) + U32(0) + U32(0) + U64(count) + U64(count) +
                U64(bytes) + U64(start);
        tail += U32(0x07064B50) + U32(0) + U64(recordAt) + U32(1);
        tail += U32(0x06054B50) + U16(0) + U16(0) + U16(0xFFFF) + U16(0xFFFF) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF) +
                U16(0);
    } else {
        // The classic record has 16-bit counts, so 65537 entries would show as 1.
        const auto wrapped = static_cast<uint16_t>(count & 0xFFFF);
        tail += U32(0x06054B50) + U16(0) + U16(0) + U16(wrapped) + U16(wrapped) + U32(static_cast<uint32_t>(bytes)) +
                U32(static_cast<uint32_t>(start)) + U16(0);
    }
    return tail;
}

std::string MakeZip64Archive(const std::vector<Zip64WriterEntry>& entries, bool zip64End)
{
    std::string body;
    std::string directory;
    for (const Zip64WriterEntry& e : entries) {
        const uint64_t offset = body.size();
        // A negative fullSize makes the full size the number of data bytes written; the packed
        // size is always the data length.
        const uint64_t full = e.fullSize < 0 ? e.data.size() : static_cast<uint64_t>(e.fullSize);
        body += Zip64LocalHeader(e.name, e.method, e.crc, e.data.size(), full) + e.data;
        directory +=
            Zip64CentralHeader(e.name, e.method, e.version, e.flags, e.crc, e.data.size(), full, offset, e.zip64);
    }
    const uint64_t start = body.size();
    return body + directory + Zip64Tail(entries.size(), start, directory.size(), zip64End);
}
