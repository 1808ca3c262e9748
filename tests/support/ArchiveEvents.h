// Records what an archive reports while it loads and extracts: per entry the progress values, the
// failures with their class and code, and the archive's own progress.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"

struct ArchiveEvents {
    std::map<std::string, std::vector<int>> itemProgress;  // by entry name
    std::vector<std::string> failures;                     // "name errorClass errorCode"
    std::vector<int> archiveProgress;
    int abortArchiveProgressAt = -1;  // index of the archive progress report that aborts
    int abortItemProgressAt = -1;     // index of the item progress report that aborts

    void Attach(TAbArchive& archive);
};

// CRC-32 (zlib's) of a file's content, and of bytes.
uint32_t FileCrc(const std::string& path);
uint32_t BytesCrc(const std::string& bytes);
