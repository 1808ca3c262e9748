#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

const std::string kBanner = std::string("\r\n") + kBannerLine + "\r\n\r\n";
const std::string kUsage =
    "Syntax:    bxunzip [Optionen] Archiv[.zip] [Datei(en)...]\r\n"
    "Optionen:  -d       Unterverzeichnisse wiederherstellen\r\n"
    "           -s[pwd]  Passwort\r\n"
    "           -v       Inhalt anzeigen\r\n";

TEST(ProgramFlow, BannerStartsWithVersion)
{
    EXPECT_EQ(std::string(kBannerLine).rfind("belvox|unzip - Version 1.01", 0), 0u);
}

TEST(ProgramFlow, UsageWithoutArchive)
{
    TempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-v"}, {"-v", "-d", "-sx", "/q"}, {""}}) {
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, "");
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
        EXPECT_EQ(r.out, kBanner + "Datei \"" + path + "\" nicht gefunden.\r\n");
        EXPECT_EQ(r.exitCode, 0);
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
    EXPECT_TRUE(s.RestorePaths);
    EXPECT_FALSE(s.ListOnly);

    s = ParseCommandLine({"-s", "-vx", "arch.tar.gz"});
    EXPECT_EQ(s.Password, "");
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

TEST(Console, OemLiteralsShownAsUtf8OnlyOnUtf8Terminals)
{
    const std::string oem = "Gr\x94\xE1" "e";
    EXPECT_EQ(OemToUtf8(oem), "Gr\xC3\xB6\xC3\x9F" "e");
    SetConsoleUtf8(false);
    EXPECT_EQ(OemText(oem), oem);
    SetConsoleUtf8(true);
    EXPECT_EQ(OemText(oem), "Gr\xC3\xB6\xC3\x9F" "e");
    SetConsoleUtf8(false);
}

}  // namespace
