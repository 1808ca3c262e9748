#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";
const std::string kUsage =
    "Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]\n"
    "Optionen:  -d       Unterverzeichnisse wiederherstellen\n"
    "           -s[pwd]  Passwort\n"
    "           -v       Inhalt anzeigen\n";

TEST(ProgramFlow, BannerStartsWithVersion)
{
    EXPECT_EQ(std::string(kBannerLine).rfind("belvox|unzip - Version 1.01", 0), 0u);
}

TEST(ProgramFlow, UsageWithoutArchive)
{
    TempDir dir;
    // An unknown option is still ignored, but named on standard error first.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"-v"}, ""},
        {{"-v", "-d", "-sx", "/q"}, "bxunzip: unknown option /q ignored\n"},
        {{""}, ""},
    };
    for (const auto& [args, err] : cases) {
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST(ProgramFlow, MissingArchiveIsReportedWithItsExpandedPath)
{
    TempDir dir;
    // A name without extension gets ".zip", even when a file of exactly that name exists.
    dir.WriteFile("data", "not an archive");
    ASSERT_TRUE(CreateDir(dir.Path() + "/folder.zip"));
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"missing"}, dir.Path() + "/missing.zip"},
        {{"-v", "missing.tar"}, dir.Path() + "/missing.tar"},
        {{"data"}, dir.Path() + "/data.zip"},
        {{"./sub/../other.zip", "*.txt"}, dir.Path() + "/other.zip"},
        {{"folder"}, dir.Path() + "/folder.zip"},  // a directory does not count as the archive
    };
    for (const auto& [args, path] : cases) {
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.out, kBanner + "Datei \"" + path + "\" nicht gefunden.\n");
        EXPECT_EQ(r.exitCode, 2);  // a missing archive is no success (decision 22)
    }
}

TEST(ProgramFlow, FailedConsoleWriteEndsWithTheReport)
{
    TempDir dir;
    const ProgramResult r = RunBxunzip({}, dir.Path(), "", soClosed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Exception EInOutError in Modul bxunzip bei ", 0), 0u) << r.err;
}

TEST(ParseCommandLine, Settings)
{
    TempDir dir;
    const std::string here = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    dir.WriteFile("plain", "x");

    TBxSettings s = ParseCommandLine({"a", "x.txt", "-Dfoo", "y*", "-sfirst", "-Ssecond", "-q", "-", "/"});
    EXPECT_EQ(s.ArchivePath, dir.Path() + "/a.zip");
    EXPECT_EQ(s.Masks, "x.txt;y*");
    EXPECT_EQ(s.Password, "second") << "the later password option wins";
    EXPECT_TRUE(s.PasswordGiven);
    EXPECT_TRUE(s.RestorePaths);
    EXPECT_FALSE(s.ListOnly);
    EXPECT_EQ(s.UnknownOptions, (std::vector<std::string>{"-q", "-", "/"}));

    s = ParseCommandLine({"-s", "-vx", "arch.tar.gz"});
    EXPECT_EQ(s.Password, "");
    EXPECT_TRUE(s.PasswordGiven) << "-s alone gives the empty password";
    EXPECT_TRUE(s.UnknownOptions.empty());
    EXPECT_TRUE(s.ListOnly);
    EXPECT_EQ(s.ArchivePath, dir.Path() + "/arch.tar.gz");
    EXPECT_EQ(s.Masks, "*.*");

    // "/" begins an option, unless the argument is plainly a path.
    s = ParseCommandLine({"/v", dir.Path() + "/plain", "/d"});
    EXPECT_TRUE(s.ListOnly);
    EXPECT_TRUE(s.RestorePaths);
    EXPECT_EQ(s.ArchivePath, dir.Path() + "/plain.zip");

    ASSERT_TRUE(SetCurrentDir(here));
}

}  // namespace
