// Entry names decoded to UTF-8 through the built program: the listing shows the decoded names,
// extraction writes files under them, masks match them, and a decoded name that reaches outside
// the extraction directory is refused exactly as a stored name of that form is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/NamedZip.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "zip/AbZipTyp.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The name column of each entry line of a listing (the lines behind the two head lines, whose
// first 30 characters hold size, date and time).
std::vector<std::string> ListedNames(const std::string& out)
{
    constexpr size_t kNameColumn = 30;
    const std::string rule = "--------- ---------- -------- ";
    std::vector<std::string> names;
    size_t at = out.find(rule);
    if (at == std::string::npos)
        return names;
    at = out.find("\n", at) + 1;
    while (at < out.size()) {
        const size_t end = out.find("\n", at);
        names.push_back(out.substr(at + kNameColumn, end - at - kNameColumn));
        at = end + 1;
    }
    return names;
}

struct NamesFixture {
    const char* archive;
    std::vector<std::string> names;  // as printed, in the order of the directory
    std::vector<std::string> files;  // what -d leaves, as ListTree shows it
};

const std::vector<NamesFixture>& Fixtures()
{
    static const std::vector<NamesFixture> fixtures = {
        {"zip/names-utf8-py.zip",
         {"Gr\xC3\xB6\xC3\x9F" "e-delta.txt", "\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xB1" "and\xC3\xBA-epsilon.txt"},
         {"Gr\xC3\xB6\xC3\x9F" "e-delta.txt", "\xE6\x97\xA5\xE6\x9C\xAC/",
          "\xE6\x97\xA5\xE6\x9C\xAC/\xC3\xB1" "and\xC3\xBA-epsilon.txt"}},
        {"zip/names-cp850-py.zip",
         // The last name is kept as its stored bytes, which are no UTF-8: printed, the byte is
         // shown by its value, so the line stays UTF-8; on disk the name is the stored bytes.
         {"\xC3\xBC" "ber-theta.txt", "Gr\xC3\xB6\xC3\x9F" "e/\xC3\xB8l-iota.txt", "\xC4\xB1\xC2\xAF-kappa.txt",
          "caf\\x82-lambda.txt"},
         {"Gr\xC3\xB6\xC3\x9F" "e/", "Gr\xC3\xB6\xC3\x9F" "e/\xC3\xB8l-iota.txt", "caf\x82-lambda.txt",
          "\xC3\xBC" "ber-theta.txt", "\xC4\xB1\xC2\xAF-kappa.txt"}},
        {"zip/names-unicode-path-py.zip",
         {"preis-\xE2\x82\xAC-mu.txt", "Ma\xC3\xB1" "ana-nu.txt", "renamed-\xC3\xA4-xi.txt"},
         {"Ma\xC3\xB1" "ana-nu.txt", "preis-\xE2\x82\xAC-mu.txt", "renamed-\xC3\xA4-xi.txt"}},
    };
    return fixtures;
}

std::string Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names)
        joined += (joined.empty() ? "" : " ") + n;
    return joined;
}

TEST(DecodedNames, ListingShowsThem)
{
    for (const NamesFixture& f : Fixtures()) {
        TempDir dir;
        const ProgramResult r = RunBxunzip({"-v", TestData(f.archive)}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << f.archive << r.err;
        EXPECT_EQ(ListedNames(r.out), f.names) << f.archive;
    }
}

TEST(DecodedNames, ExtractionWritesFilesUnderThem)
{
    for (const NamesFixture& f : Fixtures()) {
        TempDir dir;
        const ProgramResult r = RunBxunzip({"-d", TestData(f.archive)}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << f.archive << r.err;
        EXPECT_EQ(ListTree(dir.Path()), Sorted(f.files)) << f.archive;
        // Each name is printed as it was written.
        for (const std::string& name : f.names)
            EXPECT_NE(r.out.find("\n" + name + "\n"), std::string::npos) << f.archive << ": " << name;
    }
}

TEST(DecodedNames, MasksMatchThem)
{
    TempDir dir;
    const ProgramResult r =
        RunBxunzip({"-d", TestData("zip/names-cp850-py.zip"), "\xC3\xBC" "ber-*"}, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListTree(dir.Path()), "\xC3\xBC" "ber-theta.txt");
}

// A Unicode Path extra field naming a path outside the extraction directory, next to a stored name
// of that form: the two runs print the same, end the same and leave the same files.
TEST(DecodedNames, AUnicodePathOutsideIsRefusedLikeAStoredOne)
{
    const std::vector<std::string> escapes = {"../bxu-names-escape.txt", "/etc/bxu-names-escape.txt",
                                              "a/../../bxu-names-escape.txt"};
    for (const std::string& escape : escapes) {
        const std::string cover = "cover-" + std::to_string(escape.size()) + ".txt";
        const std::vector<NamedZipEntry> stored = {{escape, "outside\n", kZipHostUnix}, {"fine.txt", "fine\n"}};
        const std::vector<NamedZipEntry> unicode = {
            {cover, "outside\n", kZipHostDos, 0, UnicodePathBlock(cover, escape)}, {"fine.txt", "fine\n"}};
        for (const std::vector<std::string>& options : {std::vector<std::string>{"-d"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(escape + (options.empty() ? "" : " -d"));
            ProgramResult results[2];
            std::string trees[2];
            int i = 0;
            for (const auto* entries : {&stored, &unicode}) {
                TempDir top;
                top.WriteFile("names.zip", MakeNamedZip(*entries));
                ASSERT_TRUE(CreateDir(top / "work"));
                std::vector<std::string> args = options;
                args.push_back("../names.zip");
                results[i] = RunBxunzip(args, top / "work");
                trees[i] = ListTree(top.Path());
                ++i;
            }
            EXPECT_EQ(results[1].out, results[0].out);
            EXPECT_EQ(results[1].err, results[0].err);
            EXPECT_EQ(results[1].exitCode, results[0].exitCode);
            EXPECT_EQ(trees[1], trees[0]);
            EXPECT_NE(trees[1].find("work/fine.txt"), std::string::npos) << "the run goes on";
            std::istringstream places(trees[1]);
            for (std::string place; places >> place;)
                EXPECT_TRUE(place == "names.zip" || place.rfind("work/", 0) == 0) << place;
            EXPECT_FALSE(fs::exists("/etc/bxu-names-escape.txt"));
        }
    }
}

// Runs `bxunzip -v ARCHIVE` with its standard output on a terminal (a pseudo-terminal) and the
// locale variables given (empty: unset); returns what the terminal received.
std::string ListingOnATerminal(const std::string& archive, const std::string& lcAll, const std::string& lang)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return "no pseudo-terminal";
    const std::string slave = ::ptsname(master);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        if (var.rfind("LC_", 0) != 0 && var.rfind("LANG=", 0) != 0 && var.rfind("LANGUAGE=", 0) != 0)
            env.push_back(var);
    }
    if (!lcAll.empty())
        env.push_back("LC_ALL=" + lcAll);
    if (!lang.empty())
        env.push_back("LANG=" + lang);
    std::vector<char*> envp;
    for (std::string& var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string program = BX_PROGRAM_PATH;
    std::string option = "-v";
    std::string path = archive;
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, slave.c_str(), O_WRONLY | O_NOCTTY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, BX_PROGRAM_PATH, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::string out;
    if (rc == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(got));
    }
    ::close(master);
    return out;
}

// Whether `text` is UTF-8 throughout.
bool IsUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                             : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// A listing read through a pipe (`bxunzip -v ARCHIVE | cat`) is UTF-8 with LF line ends, head and
// names alike, whatever form the names were stored in (decision 23).
TEST(DecodedNames, ListingThroughAPipeIsUtf8WithLf)
{
    for (const NamesFixture& f : Fixtures()) {
        SCOPED_TRACE(f.archive);
        const std::string command = std::string(BX_PROGRAM_PATH) + " -v '" + TestData(f.archive) + "' | cat";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_TRUE(IsUtf8(out)) << out;
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
        EXPECT_NE(out.find("\nGr\xC3\xB6\xC3\x9F" "e     Datum      Zeit     Datei\n"), std::string::npos) << out;
        EXPECT_EQ(ListedNames(out), f.names);
    }
}

// The program's own literals (the listing head's "Größe") reach a terminal in UTF-8 whatever the
// locale says: console text is UTF-8 everywhere (decision 23), never code page 437.
TEST(DecodedNames, TerminalShowsUtf8WhateverTheLocale)
{
    struct Case {
        std::string lcAll;
        std::string lang;
    };
    if (!HavePseudoTerminals())
        GTEST_SKIP() << "no pseudo-terminals here";
    const std::vector<Case> cases = {{"", "xx_YY.UTF-8"}, {"de_DE.utf-8", "C"}, {"", "C"}, {"", ""}};
    for (const Case& c : cases) {
        const std::string out = ListingOnATerminal(TestData("zip/names-cp850-py.zip"), c.lcAll, c.lang);
        SCOPED_TRACE("LC_ALL=" + c.lcAll + " LANG=" + c.lang);
        EXPECT_NE(out.find("Gr\xC3\xB6\xC3\x9F" "e     Datum"), std::string::npos) << out;
        EXPECT_EQ(out.find("Gr\x94\xE1" "e"), std::string::npos) << out;
        EXPECT_NE(out.find("\xC3\xBC" "ber-theta.txt"), std::string::npos) << out;
    }
}

}  // namespace
