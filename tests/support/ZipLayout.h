// Where the records of a small, sound ZIP archive lie, so that tests can damage it at named offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ZipEntryLayout {
    std::string name;
    size_t central = 0;  // start of its central directory record
    size_t local = 0;    // start of its local header
    size_t data = 0;     // first byte after the local header
    uint32_t packedSize = 0;
};

struct ZipLayout {
    size_t endRecord = 0;  // start of the end of central directory record
    size_t directory = 0;  // start of the central directory
    std::vector<ZipEntryLayout> entries;

    // Offsets inside a central record and a local header.
    static constexpr size_t kCentralMethod = 10, kCentralCrc = 16, kCentralPacked = 20, kCentralFull = 24,
                            kCentralNameLength = 28, kCentralNeeded = 6, kCentralDate = 14,
                            kCentralOffset = 42, kCentralName = 46;
    static constexpr size_t kLocalMethod = 8, kLocalPacked = 18, kLocalNameLength = 26, kLocalName = 30;
    // Offsets inside the end record.
    static constexpr size_t kEndCount = 10, kEndSize = 12, kEndStart = 16;
};

// Reads the layout from the end record (no comment, no ZIP64) and the records it points to.
ZipLayout ReadZipLayout(const std::string& bytes);
