// Test support for the legacy decoders: the entries of a small ZIP file (from its central
// directory), decoding one of them the way the extraction driver sets the helper up (with the
// engine's helper, or with the reference of tests/support/LegacyReference.h), and SHA-256 for
// comparing contents with the fixture manifest.
#pragma once

#include "support/TempDir.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "support/LegacyReference.h"
#include "unzip/AbUnzPrc.h"

struct LegacyZipEntry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t packedSize = 0;
    uint32_t fullSize = 0;
    uint32_t headerOffset = 0;
};

// The central directory of an archive without a comment.
std::vector<LegacyZipEntry> ReadZipDirectory(TStream& archive);
const LegacyZipEntry& FindEntry(const std::vector<LegacyZipEntry>& entries, const std::string& name);

// Positions `archive` at the entry's data (behind its local header) and fills a helper's settings
// from the entry as the extraction driver does.
void PrepareHelper(TStream& archive, const LegacyZipEntry& entry, TAbUnzipHelper& helper);
// The value an encrypted entry's header is checked against: the local header's time shifted up
// 16 bits when a data descriptor follows the data, else the CRC-32.
uint32_t CheckValueOf(TStream& archive, const LegacyZipEntry& entry);

// What one decoding run produced and reported.
struct LegacyRun {
    std::string output;
    uint32_t crc = 0;
    std::vector<int> progress;
    std::vector<size_t> outputAtReport;  // the output's size when each report came
    std::string error;  // class name and text of an exception, empty when none
    int64_t bytesRead = 0;  // how far the archive stream moved
};

// Decodes `entry` into a memory stream, with a progress handler that records every percent; with
// the reference instead of the engine when `reference` is set. An encrypted entry is decrypted
// with `password` (checking the header's last byte only, as the extraction driver does).
LegacyRun DecodeEntry(TStream& archive, const LegacyZipEntry& entry, bool reference, const std::string& password = "");

// Runs a helper over raw compressed bytes, with the given settings.
struct RawSettings {
    uint8_t method = 1;
    int32_t uncompressedSize = 0;
    uint8_t dictionarySize = 0;
    uint8_t treeCount = 0;
    bool reference = false;  // the reference instead of the engine
    bool recordProgress = true;
    uint32_t extraCompressedSize = 0;  // claimed beyond the bytes there are (a truncated archive)
    int abortAtReport = -1;             // the progress handler asks to abort at this report
};
LegacyRun DecodeRaw(const std::string& compressed, const RawSettings& settings);

std::string Sha256Hex(const std::string& data);
