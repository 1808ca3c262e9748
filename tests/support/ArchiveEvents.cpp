/*
 * Hooks an archive's item-progress, item-failure and archive-progress events to the recorder's
 * fields, and computes zlib CRC-32 values of bytes and of whole files for checking extracted
 * content.
 */
#include "support/ArchiveEvents.h"

#include <zlib.h>

#include "support/TempDir.h"

void ArchiveEvents::Attach(TAbArchive& archive)
{
    archive.OnArchiveItemProgress = [this](TObject*, TAbArchiveItem* item, uint8_t progress, bool& abort) {
        // A format called directly, outside the extraction loop, has no active entry.
        itemProgress[item ? item->EntryName() : "(no active entry)"].push_back(progress);
        // Reports are counted over all entries, so abortItemProgressAt is one index across the
        // whole run: with 2, the third report of any entry aborts, and the default -1 never
        // matches.
        int reports = 0;
        for (const auto& entry : itemProgress)
            reports += static_cast<int>(entry.second.size());
        abort = reports - 1 == abortItemProgressAt;
    };
    archive.OnProcessItemFailure = [this](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass errorClass,
                                          int32_t errorCode) {
        failures.push_back(item->EntryName() + " " + std::to_string(errorClass) + " " + std::to_string(errorCode));
    };
    archive.OnArchiveProgress = [this](TObject*, uint8_t progress, bool& abort) {
        archiveProgress.push_back(progress);
        // The same rule holds for archive progress: the report whose zero-based index equals
        // abortArchiveProgressAt aborts.
        abort = static_cast<int>(archiveProgress.size()) - 1 == abortArchiveProgressAt;
    };
}

uint32_t BytesCrc(const std::string& bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

uint32_t FileCrc(const std::string& path) { return BytesCrc(ReadWholeFile(path)); }
