/*
 * Builds a stored archive in memory: each entry's local header, name and data, then the central
 * directory collected alongside, then an end record.
 */
#include "support/NamedZip.h"

#include "support/ArchiveEvents.h"
#include "support/LittleEndian.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr uint16_t kVersion = 20;

}  // namespace

std::string MakeNamedZip(const std::vector<NamedZipEntry>& entries)
{
    std::string out;
    std::string directory;
    for (const NamedZipEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = BytesCrc(e.data);
        const auto size = static_cast<uint32_t>(e.data.size());
        const auto nameLength = static_cast<uint16_t>(e.storedName.size());
        // Both headers share these fields, with method 0 and the size written twice, since a
        // stored entry's packed and full sizes are equal.
        const std::string common = U16(kVersion) + U16(e.flags) + U16(0) + U16(kNamedZipDosTime) + U16(kNamedZipDosDate) + U32(crc) +
                                   U32(size) + U32(size) + U16(nameLength);
        out += U32(Ab_ZipLocalFileHeaderSignature) + common + U16(0) + e.storedName + e.data;
        // The host fills the high byte of "version made by"; the comment length, disk number and
        // internal attributes are 0.
        directory += U32(Ab_ZipCentralDirectorySignature) + U16(static_cast<uint16_t>(e.host << 8 | kVersion)) +
                     common + U16(static_cast<uint16_t>(e.centralExtra.size())) + U16(0) + U16(0) + U16(0) +
                     U32(e.externalAttributes) + U32(offset) + e.storedName + e.centralExtra;
    }
    const auto count = static_cast<uint16_t>(entries.size());
    const auto start = static_cast<uint32_t>(out.size());
    out += directory;
    out += U32(Ab_ZipEndCentralDirectorySignature) + U16(0) + U16(0) + U16(count) + U16(count) +
           U32(static_cast<uint32_t>(directory.size())) + U32(start) + U16(0);
    return out;
}

std::string UnicodePathBlock(const std::string& storedName, const std::string& utf8Name, uint8_t version,
                             uint32_t crcFlip)
{
    // A crcFlip of 0 keeps the stored name's CRC correct; any other value makes it mismatch.
    const std::string body = std::string(1, static_cast<char>(version)) + U32(BytesCrc(storedName) ^ crcFlip) + utf8Name;
    return U16(kZipUnicodePathExtraId) + U16(static_cast<uint16_t>(body.size())) + body;
}
