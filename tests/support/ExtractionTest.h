// A test fixture for archives that extract: a fresh directory holding the archives a test writes and
// an "out" directory for what they extract, and a recorder of the archive's events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/ArchiveEvents.h"
#include "support/TempDir.h"

class ExtractionTest : public ::testing::Test {
protected:
    // Points the archive at `out`, records its events and loads it.
    template <class Archive>
    std::unique_ptr<Archive> Load(std::unique_ptr<Archive> archive)
    {
        archive->ChangeBaseDirectory(out);
        events.Attach(*archive);
        archive->OpenDirectory();
        return archive;
    }

    std::string Extracted(const std::string& name) const { return ReadWholeFile(out + "/" + name); }

    TempDir dir;
    std::string out = [this] {
        std::filesystem::create_directory(dir / "out");
        return dir / "out";
    }();
    ArchiveEvents events;
};
