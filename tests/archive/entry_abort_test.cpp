// An abort from the progress handler while an entry is written, in every reader: the partly
// written file is deleted. Where the abort is raised as such (the stored and legacy ZIP paths,
// tar, gzip) the archive is left unusable; Inflate instead stops and returns 0, which fails the
// entry's CRC check and leaves the archive usable.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Files.h"
#include "support/ArchiveEvents.h"
#include "support/DriverArchive.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "tar/AbGzTyp.h"
#include "tar/AbTarTyp.h"

namespace {

// What the aborted extraction left behind, besides the output directory.
struct AbortOutcome {
    std::string raised;                 // class name; empty when the extraction returned
    std::vector<std::string> failures;  // as the failure handler heard them: "name class code"
    TAbArchiveState state = stIdle;
};

struct AbortCase {
    const char* name;
    std::function<AbortOutcome(const TempDir& dir, const std::string& out)> run;
    AbortOutcome expected;
};

// The first entry of a ZIP fixture, unpacked to a file through the extraction driver without a
// failure handler; the abort comes with the first progress report past 0.
AbortOutcome UnpackFirstZipEntry(const char* fixture, const std::string& out)
{
    auto archive = OpenWithDriver(TestData(fixture));
    archive->ChangeBaseDirectory(out);
    archive->OnArchiveItemProgress = [](TObject*, TAbArchiveItem*, uint8_t progress, bool& abort) {
        abort = progress > 0;
    };
    const RaisedInfo raised = Raised([&] { archive->UnpackToFile(0, archive->Items(0)->EntryName()); });
    return {raised.className, {}, archive->ArchiveState()};
}

// Every entry extracted with the events recorded; the abort comes with the first progress report.
AbortOutcome ExtractAllAbortingAtOnce(TAbArchive& archive, const std::string& out)
{
    ArchiveEvents events;
    events.abortItemProgressAt = 0;
    archive.ChangeBaseDirectory(out);
    events.Attach(archive);
    archive.OpenDirectory();
    const RaisedInfo raised = Raised([&] { archive.ExtractMatching("*"); });
    return {raised.className, events.failures, archive.ArchiveState()};
}

AbortOutcome ExtractTar(const TempDir& dir, const std::string& out)
{
    const std::string bytes =
        TarEntry(TarFile("big.bin", std::string(300000, 'b'))) + TarEntry(TarFile("next.bin", "n")) + TarEnd();
    TAbTarArchive tar(dir.WriteFile("built.tar", bytes), fmOpenRead | fmShareDenyNone);
    return ExtractAllAbortingAtOnce(tar, out);
}

AbortOutcome ExtractGzip(const TempDir& dir, const std::string& out)
{
    const std::string bytes = GzipMember(GzipEntry(std::string(200000, 'p')).Name("big.txt"));
    TAbGzipArchive gz(dir.WriteFile("built.gz", bytes), fmOpenRead | fmShareDenyNone);
    return ExtractAllAbortingAtOnce(gz, out);
}

AbortOutcome UnpackStored(const TempDir&, const std::string& out) { return UnpackFirstZipEntry("zip/stored.zip", out); }
AbortOutcome UnpackDeflated(const TempDir&, const std::string& out)
{
    return UnpackFirstZipEntry("zip/deflate-levels.zip", out);
}
AbortOutcome UnpackShrunk(const TempDir&, const std::string& out) { return UnpackFirstZipEntry("zip/shrink.zip", out); }

const AbortCase kAbortCases[] = {
    {"ZipStored", UnpackStored, {"EAbUserAbort", {}, stInvalid}},
    {"ZipDeflated", UnpackDeflated, {"EAbZipBadCRC", {}, stIdle}},
    {"ZipShrunk", UnpackShrunk, {"EAbUserAbort", {}, stInvalid}},
    // The abort ends the tar's loop at the next entry, which finds the archive unusable.
    {"Tar", ExtractTar, {"EAbNoArchive", {"big.bin 0 9"}, stInvalid}},
    // The gzip file's only entry was the last to match: the loop ends without a raise.
    {"Gzip", ExtractGzip, {"", {"big.txt 0 9"}, stInvalid}},
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortInAnEntry : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortInAnEntry, DeletesTheFileAndInvalidatesTheArchiveWhenRaised)
{
    const AbortCase& c = GetParam();
    TempDir dir;
    const std::string out = dir / "out";
    ASSERT_TRUE(CreateDir(out));
    const AbortOutcome got = c.run(dir, out);
    EXPECT_EQ(got.raised, c.expected.raised);
    EXPECT_EQ(got.failures, c.expected.failures);
    EXPECT_EQ(got.state, c.expected.state);
    EXPECT_EQ(ListTree(out), "") << "the partly written file is deleted";
}

INSTANTIATE_TEST_SUITE_P(EveryReader, AbortInAnEntry, ::testing::ValuesIn(kAbortCases),
                         [](const ::testing::TestParamInfo<AbortCase>& row) { return std::string(row.param.name); });

}  // namespace
