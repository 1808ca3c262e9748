// What a loaded ZIP archive's entries must hold, compared field by field with a table taken from
// the fixture manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TAbZipArchive;

struct ExpectedZipEntry {
    std::string name;
    uint32_t fullSize = 0;
    uint32_t packedSize = 0;
    uint8_t method = 0;
    uint32_t crc = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    uint16_t startDisk = 0;
    uint32_t headerOffset = 0;
};

// Every entry of the archive, in order, against the table (count included).
void ExpectZipEntries(const TAbZipArchive& archive, const std::vector<ExpectedZipEntry>& expected);

// The entries of the fixture set span/infozip (and its renamed copies).
const std::vector<ExpectedZipEntry>& SpansetEntries();
// The 500 entries of span/dirspan: entry-NNN-<86 x>.txt, each "entry NNN\n", stored.
std::vector<ExpectedZipEntry> DirspanEntries();
