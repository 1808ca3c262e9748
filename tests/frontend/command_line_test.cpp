/*
 * Drives the bxunzip front end in two ways: as the built program, through RunBxunzip in a
 * temporary working directory, and in-process, through ParseCommandLine, RunKindOf and
 * LinesToStderr. The program-flow tests fix the banner, the usage text and its column layout, the
 * report of a missing archive and the exit codes. The parser tests fix how each argument becomes a
 * field of TBxSettings and which run kind and error stream follow from those settings.
 * ParseCommandLine resolves relative archive names against the current directory, so the test that
 * checks those paths changes into its temporary directory and changes back at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

namespace {

// The banner line has one empty line before it and one after; every program output compared here
// starts with this text.
const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

TEST(ProgramFlow, BannerStartsWithVersion)
{
    // rfind with start position 0 can only match at index 0, so this is a prefix check.
    EXPECT_EQ(std::string(kBannerLine).rfind("belvox|unzip - Version 1.01", 0), 0u);
}

TEST(ProgramFlow, UsageWithoutArchive)
{
    // Every run uses the same empty directory, and no case names an archive, so each one ends at
    // the usage text.
    TempDir dir;
    // An unknown option is still ignored, but named on standard error first.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"-v"}, ""},
        {{"-v", "-d", "-sx", "/z"}, "bxunzip: unknown option /z ignored\n"},
        {{""}, ""},
        {{"-t", "-p", "-n", "-oout", "-l"}, ""},
        {{"-o"}, "bxunzip: unknown option -o ignored\n"},
    };
    // Each case must print the banner and the full usage and exit 0; only standard error differs,
    // with one line per ignored option and nothing for the empty argument.
    for (const auto& [args, err] : cases) {
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.out, kBanner + kUsage);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.exitCode, 0);
    }
}

// The usage text keeps the specified lines unchanged at its start; every further line names one
// option in column 12 and describes it from column 21, as the specified ones do.
TEST(ProgramFlow, UsageKeepsTheSpecifiedLinesAndColumns)
{
    TempDir dir;
    const ProgramResult r = RunBxunzip({"-h"}, dir.Path());
    // This is an ASSERT because the slicing below assumes the output begins with the banner and
    // the specified usage.
    ASSERT_EQ(r.out.rfind(kBanner + kSpecifiedUsage, 0), 0u) << r.out;
    const std::string further = r.out.substr(kBanner.size() + kSpecifiedUsage.size());
    std::string letters;
    size_t start = 0;
    // Walks the remaining text line by line; a last line without a newline is never visited, so
    // the check after the loop catches it.
    for (size_t end; (end = further.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = further.substr(start, end - start);
        SCOPED_TRACE(line);
        // More than 20 characters guarantees that indexes 11, 12 and the description column at
        // index 20 exist.
        ASSERT_GT(line.size(), 20u);
        EXPECT_EQ(line.substr(0, 11), std::string(11, ' '));
        EXPECT_EQ(line[11], '-');
        letters += line[12];
        // The option name runs from index 11 to its first space, and the description must begin at
        // index 20, so a name longer than eight characters breaks the layout check.
        const size_t nameEnd = line.find(' ', 11);
        EXPECT_EQ(line.find_first_not_of(' ', nameEnd), 20u);
    }
    // start reaches the text's size only if the text ends in a newline with nothing left over.
    EXPECT_EQ(start, further.size());
    // The second characters of the further lines fix both the set of further options and their
    // order: t, p, o, n, q, l, h.
    EXPECT_EQ(letters, "tponqlh");
}

TEST(ProgramFlow, MissingArchiveIsReportedWithItsExpandedPath)
{
    TempDir dir;
    // A name without extension gets ".zip", even when a file of exactly that name exists.
    dir.WriteFile("data", "not an archive");
    // A directory named folder.zip exists, so the "folder" case shows that a directory is not
    // taken as the archive.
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
        // The report names the absolute path with "." and ".." resolved by text alone:
        // "./sub/../other.zip" reports dir/other.zip, although no sub directory exists.
        EXPECT_EQ(r.out, kBanner + "Datei \"" + path + "\" nicht gefunden.\n");
        EXPECT_EQ(r.exitCode, 2);  // a missing archive is no success (decision 22)
    }
}

TEST(ProgramFlow, FailedConsoleWriteEndsWithTheReport)
{
    TempDir dir;
    // soClosed starts the program with standard output closed, so the first write, that of the
    // banner, fails and the run ends with exit 1 and the uncaught EInOutError report.
    const ProgramResult r = RunBxunzip({}, dir.Path(), "", soClosed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Exception EInOutError in Modul bxunzip bei ", 0), 0u) << r.err;
}

TEST(ParseCommandLine, Settings)
{
    TempDir dir;
    const std::string here = GetCurrentDir();
    // Relative archive names below resolve against the temporary directory; the original directory
    // is restored at the end of the test.
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    dir.WriteFile("plain", "x");

    // "a" is the first plain argument, so it becomes the archive (with ".zip" added) and the later
    // plain ones become masks. "-Dfoo" acts as -d because only its second character counts, and -s
    // and -S both take the rest of the argument as the password. The four unrecognised arguments
    // are kept in the order given.
    TBxSettings s = ParseCommandLine({"a", "x.txt", "-Dfoo", "y*", "-sfirst", "-Ssecond", "-z", "-", "/", "--x"});
    EXPECT_EQ(s.ArchivePath, dir.Path() + "/a.zip");
    EXPECT_EQ(s.Masks, "x.txt;y*");
    EXPECT_EQ(s.Password, "second") << "the later password option wins";
    EXPECT_TRUE(s.PasswordGiven);
    EXPECT_TRUE(s.RestorePaths);
    EXPECT_FALSE(s.ListOnly);
    EXPECT_FALSE(s.TestOnly || s.ToStdout || s.NeverReplace || s.Quiet || s.Help);
    EXPECT_EQ(s.TargetDirectory, "");
    EXPECT_EQ(s.UnknownOptions, (std::vector<std::string>{"-z", "-", "/", "--x"}));

    // "-vx" acts as -v, a name that has an extension keeps it, and with no mask given the masks
    // default to "*.*".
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

// Each further option by its letter, in either case and after "-" or "/"; only the second
// character counts, except for -o, whose rest is the directory.
TEST(ParseCommandLine, FurtherOptions)
{
    struct Row {
        // The expected flags are listed in the same order as the checks in the loop, followed by
        // the target directory and the unknown options.
        std::vector<std::string> args;
        bool list, test, toStdout, neverReplace, quiet, help;
        std::string target;
        std::vector<std::string> unknown;
    };
    // "-tq" is only -t, and "-Help" is -h by its second character; "--help" is recognised as a
    // whole word, while "--helpme" and "-?" are unknown. "-o" with nothing after it is unknown,
    // and of two -o options the later wins.
    const std::vector<Row> rows = {
        {{"-t"}, false, true, false, false, false, false, "", {}},
        {{"/T"}, false, true, false, false, false, false, "", {}},
        {{"-tq"}, false, true, false, false, false, false, "", {}},
        {{"-p"}, false, false, true, false, false, false, "", {}},
        {{"-N"}, false, false, false, true, false, false, "", {}},
        {{"-q"}, false, false, false, false, true, false, "", {}},
        {{"-l"}, true, false, false, false, false, false, "", {}},
        {{"/L"}, true, false, false, false, false, false, "", {}},
        {{"-h"}, false, false, false, false, false, true, "", {}},
        {{"--help"}, false, false, false, false, false, true, "", {}},
        {{"-Help"}, false, false, false, false, false, true, "", {}},
        {{"-odir"}, false, false, false, false, false, false, "dir", {}},
        {{"-O/abs/dir/"}, false, false, false, false, false, false, "/abs/dir/", {}},
        {{"-ofirst", "-osecond"}, false, false, false, false, false, false, "second", {}},
        {{"-o"}, false, false, false, false, false, false, "", {"-o"}},
        {{"--helpme", "-?"}, false, false, false, false, false, false, "", {"--helpme", "-?"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        const TBxSettings s = ParseCommandLine(row.args);
        EXPECT_EQ(s.ListOnly, row.list);
        EXPECT_EQ(s.TestOnly, row.test);
        EXPECT_EQ(s.ToStdout, row.toStdout);
        EXPECT_EQ(s.NeverReplace, row.neverReplace);
        EXPECT_EQ(s.Quiet, row.quiet);
        EXPECT_EQ(s.Help, row.help);
        EXPECT_EQ(s.TargetDirectory, row.target);
        EXPECT_EQ(s.UnknownOptions, row.unknown);
        // No row has a plain argument, so no archive path is set.
        EXPECT_TRUE(s.ArchivePath.empty());
    }
}

// Which run a command line asks for: the help over everything, the listing over the entry runs,
// -t over -p; the program's lines go to standard error only for the pipe run.
TEST(ParseCommandLine, RunKindAndWhereLinesGo)
{
    struct Row {
        std::vector<std::string> args;
        TBxRunKind kind;
        bool linesToStderr;
    };
    // With -h the run is always Usage, and the lines then go to standard output even when -p is
    // given. -l beats -t and -p, and -t beats -p. "-p" without an archive is Usage yet still sends
    // the lines to standard error, and -q, -n and -o do not change the kind.
    const std::vector<Row> rows = {
        {{"a"}, TBxRunKind::Extract, false},
        {{}, TBxRunKind::Usage, false},
        {{"-p"}, TBxRunKind::Usage, true},
        {{"-p", "-h", "a"}, TBxRunKind::Usage, false},
        {{"-v", "-h", "a"}, TBxRunKind::Usage, false},
        {{"-l", "-t", "-p", "a"}, TBxRunKind::List, false},
        {{"-p", "-t", "a"}, TBxRunKind::Test, false},
        {{"-p", "a"}, TBxRunKind::Pipe, true},
        {{"-p", "-q", "-n", "-oout", "a"}, TBxRunKind::Pipe, true},
        {{"-t", "a"}, TBxRunKind::Test, false},
        {{"-q", "-n", "-oout", "a"}, TBxRunKind::Extract, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const TBxSettings s = ParseCommandLine(row.args);
        EXPECT_EQ(RunKindOf(s), row.kind);
        EXPECT_EQ(LinesToStderr(s), row.linesToStderr);
    }
}

}  // namespace
