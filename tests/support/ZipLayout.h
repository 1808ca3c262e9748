// Where the records of a small, sound ZIP archive lie, so that tests can damage it at named offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip/AbZipTyp.h"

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

    // Offsets inside a central record and a local header, as the engine lays them out; the name
    // follows the fixed part.
    static constexpr size_t kCentralMethod = kZipCentralHeader.Method.Offset,
                            kCentralCrc = kZipCentralHeader.Crc.Offset,
                            kCentralPacked = kZipCentralHeader.PackedSize.Offset,
                            kCentralFull = kZipCentralHeader.FullSize.Offset,
                            kCentralNameLength = kZipCentralHeader.NameLength.Offset,
                            kCentralNeeded = kZipCentralHeader.NeededVersion.Offset,
                            kCentralDate = kZipCentralHeader.DosDate.Offset,
                            kCentralOffset = kZipCentralHeader.HeaderOffset.Offset,
                            kCentralName = kZipDirectoryHeaderFixedSize;
    static constexpr size_t kLocalMethod = kZipLocalHeader.Method.Offset,
                            kLocalPacked = kZipLocalHeader.PackedSize.Offset,
                            kLocalNameLength = kZipLocalHeader.NameLength.Offset,
                            kLocalName = kZipLocalHeaderFixedSize;
    // Offsets inside the end record.
    static constexpr size_t kEndCount = kZipEndRecord.EntryCount.Offset, kEndSize = kZipEndRecord.DirectoryBytes.Offset,
                            kEndStart = kZipEndRecord.DirectoryStart.Offset;
};

// Reads the layout from the end record (no comment, no ZIP64) and the records it points to.
ZipLayout ReadZipLayout(const std::string& bytes);

// Entry `index`'s data cut at half its length: the rest of the archive (its central directory and
// end record) follows at once, with the directory's offset moved to match, so the entry's packed
// size runs into them.
std::string CutInsideData(const std::string& bytes, size_t index);
