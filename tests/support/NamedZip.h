// Small stored ZIP archives whose entry names are given as raw bytes, with the host, flags,
// external attributes and central extra field that decide how a name is read and what a file gets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct NamedZipEntry {
    NamedZipEntry(std::string name, std::string content, uint8_t madeBy = 0, uint16_t purposeFlags = 0,
                  std::string extra = "", uint32_t attributes = 0x20)
        : storedName(std::move(name)), data(std::move(content)), host(madeBy), flags(purposeFlags),
          centralExtra(std::move(extra)), externalAttributes(attributes)
    {
    }
    std::string storedName;  // the bytes of the name field
    std::string data;
    uint8_t host;            // high byte of "version made by"
    uint16_t flags;          // general purpose flags
    std::string centralExtra;
    uint32_t externalAttributes;  // a Unix mode in the high half, DOS attributes in the low byte
};

// Every entry's DOS time stamp: 1 January 2025, 12:00:00.
inline constexpr uint16_t kNamedZipDosTime = 0x6000;
inline constexpr uint16_t kNamedZipDosDate = 0x5A21;

// A sound archive of the entries, stored (method 0), in the given order.
std::string MakeNamedZip(const std::vector<NamedZipEntry>& entries);

// The Unicode Path extra block (ID 0x7075) naming `utf8Name` for the stored name `storedName`;
// `version` and a `crcFlip` XORed into the CRC make blocks that must not be trusted.
std::string UnicodePathBlock(const std::string& storedName, const std::string& utf8Name, uint8_t version = 1,
                             uint32_t crcFlip = 0);
