// Trees through the built program. With -d a tar's members keep their stored paths: files of one
// name in different directories both stay, directories are made (empty ones too) with their
// modes and, last, their times, files get their modes and exact times, links that stay inside are
// made and hard links share their target's inode. Without -d a tar stays flat: every file goes
// into the current directory under its last name, a later one of the same name replaces the
// earlier with a line naming both, and links are skipped with a failure line. Damaged headers and
// odd header fields cost only their own member.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/bxu_main.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

// The long file name in tar/tree-*.tar: too long for the name field, stored in a GNU 'L' record
// or a pax path; the link b/far points at it through a 'K' record or a pax linkpath.
const std::string kLongName = "long-name-" + [] {
    std::string digits;
    for (int i = 0; i < 10; ++i)
        digits += "0123456789";
    return digits;
}() + ".txt";

constexpr const char* kReadmeA = "a: the first README\n";
constexpr const char* kReadmeB = "b: the second README, longer\n";
constexpr const char* kRunSh = "#!/bin/sh\necho run\n";
constexpr const char* kLongText = "a file with a long name\n";

// The umask the program runs under; the test's own comes back at the end of the scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t saved_;
};

// The permission bits and, where the archive holds an exact one, the modification time a file or
// directory must have (not following a link).
struct Stamp {
    std::string path;
    mode_t mode;
    std::optional<int64_t> seconds;
};

struct TreeRun {
    std::string what;
    std::string archive;  // its path
    std::vector<std::string> options;  // before the archive
    // The names of the entries written, printed in archive order and counted.
    std::vector<std::string> written;
    // Entries that fail: their names may be printed as they start, but they are not counted.
    std::vector<std::string> failed;
    std::vector<std::string> err;  // the lines on standard error, in any order
    int exitCode;
    std::string tree;  // ListTree of the extraction directory afterwards
    std::map<std::string, std::string> links;  // symbolic links and their targets
    std::map<std::string, std::string> files;  // regular files (not links) and their bytes
    std::vector<Stamp> stamps;
    std::vector<std::pair<std::string, std::string>> hardLinks;  // name, and the file it shares
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::map<std::string, std::string> LinksBelow(const std::string& directory)
{
    std::map<std::string, std::string> links;
    for (const auto& e : fs::recursive_directory_iterator(directory))
        if (e.is_symlink())
            links[e.path().lexically_relative(directory).string()] = fs::read_symlink(e.path()).string();
    return links;
}

std::map<std::string, std::string> RegularFilesBelow(const std::string& directory)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(directory))
        if (!e.is_symlink() && e.is_regular_file())
            files[e.path().lexically_relative(directory).string()] = ReadWholeFile(e.path().string());
    return files;
}

void RunTree(const TreeRun& c)
{
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string work = dir / "work";
    fs::create_directory(work);
    std::vector<std::string> args = c.options;
    args.push_back(c.archive);
    const ProgramResult r = [&] {
        const UmaskScope mask(022);
        return RunBxunzip(args, work);
    }();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(Sorted(Lines(r.err)), Sorted(c.err));

    ASSERT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    std::vector<std::string> printed = Lines(r.out.substr(kBanner.size()));
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), std::to_string(c.written.size()) + " Datei(en) entpackt.");
    printed.pop_back();
    std::erase_if(printed, [&](const std::string& name) {
        return std::find(c.failed.begin(), c.failed.end(), name) != c.failed.end();
    });
    EXPECT_EQ(printed, c.written) << r.out;

    EXPECT_EQ(ListTree(work), c.tree);
    EXPECT_EQ(LinksBelow(work), c.links);
    EXPECT_EQ(RegularFilesBelow(work), c.files);
    for (const Stamp& s : c.stamps) {
        SCOPED_TRACE(s.path);
        struct stat st {};
        ASSERT_EQ(::lstat((work + "/" + s.path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, s.mode) << std::oct << (st.st_mode & 07777);
        if (s.seconds) {
            EXPECT_EQ(st.st_mtim.tv_sec, *s.seconds);
        }
    }
    for (const auto& [name, target] : c.hardLinks) {
        SCOPED_TRACE(name);
        struct stat link {}, file {};
        ASSERT_EQ(::lstat((work + "/" + name).c_str(), &link), 0);
        ASSERT_EQ(::lstat((work + "/" + target).c_str(), &file), 0);
        EXPECT_TRUE(S_ISREG(link.st_mode));
        EXPECT_EQ(link.st_ino, file.st_ino);
        EXPECT_EQ(link.st_nlink, 2u);
    }
}

// tar/tree-gnu.tar and tar/tree-pax.tar hold the same tree, in this order: a/ (0755), a/README
// (0640), a/link -> README, a/<long name>, a/run.sh (0755), b/ (0750), b/README, b/escape ->
// ../../etc/x, b/far -> ../a/<long name>, b/same (a hard link to a/run.sh), b/up -> ../a/README,
// empty/ (0700).
std::vector<TreeRun> TarTreeRuns()
{
    const std::string longA = "a/" + kLongName;
    std::vector<TreeRun> runs;
    for (const char* fixture : {"tar/tree-gnu.tar", "tar/tree-pax.tar"}) {
        runs.push_back({std::string(fixture) + " with -d", TestData(fixture), {"-d"},
                        {"a/README", "a/link", longA, "a/run.sh", "b/README", "b/far", "b/same", "b/up"},
                        {"b/escape"},
                        {"bxunzip: b/escape: link target outside the extraction directory"},
                        3,
                        "a/ a/README a/link " + longA + " a/run.sh b/ b/README b/far b/same b/up empty/",
                        {{"a/link", "README"}, {"b/far", "../" + longA}, {"b/up", "../a/README"}},
                        {{"a/README", kReadmeA},
                         {longA, kLongText},
                         {"a/run.sh", kRunSh},
                         {"b/README", kReadmeB},
                         {"b/same", kRunSh}},
                        {{"a", 0755, 1500000100},
                         {"a/README", 0640, 1500000101},
                         {longA, 0644, 1500000105},
                         {"a/run.sh", 0755, 1500000103},
                         {"b", 0750, 1500000200},
                         {"b/README", 0644, 1500000201},
                         {"empty", 0700, 1500000300}},
                        {{"b/same", "a/run.sh"}}});
        runs.push_back({std::string(fixture) + " flat", TestData(fixture), {},
                        {"a/README", longA, "a/run.sh", "b/README"},
                        {"a/link", "b/escape", "b/far", "b/same", "b/up"},
                        {"bxunzip: a/link: symbolic link not extracted",
                         "bxunzip: b/README replaces a/README (same file name; -d keeps both)",
                         "bxunzip: b/escape: symbolic link not extracted",
                         "bxunzip: b/far: symbolic link not extracted",
                         "bxunzip: b/same: hard link not extracted",
                         "bxunzip: b/up: symbolic link not extracted"},
                        3,
                        "README " + kLongName + " run.sh",
                        {},
                        {{"README", kReadmeB}, {kLongName, kLongText}, {"run.sh", kRunSh}},
                        // The file that replaced the other has all of its own metadata.
                        {{"README", 0644, 1500000201}, {"run.sh", 0755, 1500000103}},
                        {}});
    }
    return runs;
}

TEST(TarTrees, TreesWithAndWithoutStoredPaths)
{
    for (const TreeRun& run : TarTreeRuns())
        RunTree(run);
}

// Hand-made members: links that cannot be made, and pax headers one after another.
TEST(TarTrees, MembersBuiltByHand)
{
    TempDir source;
    const std::string unmadeLinks = source.WriteFile(
        "links.tar", TarEntry(TarFile("kept.txt", "kept\n")) +
                         TarEntry(TarFile("orphan").Type('1').Linkname("gone.txt")) +
                         TarEntry(TarFile("absolute").Type('2').Linkname("/etc/passwd")) +
                         TarEntry(TarFile("after.txt", "after\n")) + TarEnd());
    // Only the last of several pax headers in a row speaks for the member after them: the first
    // one's path, time and link target are dropped.
    const std::string longPath = "first/" + std::string(120, 'p') + "/name";
    auto pax = [](const std::string& records) {
        return TarEntry(TarFile("PaxHeaders/x", records).Type('x').Magic(TarMagic::Posix));
    };
    const std::string repeatedPax = source.WriteFile(
        "pax.tar",
        pax(PaxRecord("path", longPath) + PaxRecord("mtime", "1000000000")) +
            pax(PaxRecord("path", "bar") + PaxRecord("linkpath", "../../etc/x")) +
            TarEntry(TarFile("header-name", "the member's bytes\n").Magic(TarMagic::Posix).Mtime(1577836798)) +
            pax(PaxRecord("path", longPath + "2") + PaxRecord("linkpath", "../../etc/x")) +
            pax(PaxRecord("path", "baz")) +
            TarEntry(TarFile("link-header-name").Type('2').Linkname("bar").Magic(TarMagic::Posix)) + TarEnd());
    const std::vector<TreeRun> runs = {
        {"a hard link to nothing extracted, an absolute link target", unmadeLinks, {"-d"},
         {"kept.txt", "after.txt"}, {"orphan", "absolute"},
         {"bxunzip: orphan: hard link target not extracted",
          "bxunzip: absolute: link target outside the extraction directory"},
         3, "after.txt kept.txt", {}, {{"after.txt", "after\n"}, {"kept.txt", "kept\n"}}, {}, {}},
        {"pax headers in a row", repeatedPax, {"-d"}, {"bar", "baz"}, {}, {}, 0, "bar baz", {{"baz", "bar"}},
         {{"bar", "the member's bytes\n"}}, {{"bar", 0644, 1577836798}}, {}},
    };
    for (const TreeRun& run : runs)
        RunTree(run);
}

// Archives another tool made, edited where the README of tests/data says.
TEST(TarTrees, OddAndDamagedArchives)
{
    const std::string damaged = TestData("tar/damaged-header.tar");
    const std::string damagedLine = "bxunzip: d/two.txt: damaged header, skipped";
    const std::vector<TreeRun> runs = {
        // zip/tree-dirs.zip: group/ (0750), group/README (0640), other/ (0755), other/README,
        // private/ (0700, empty).
        {"a ZIP flat: two files of one name", TestData("zip/tree-dirs.zip"), {}, {"group/README", "other/README"}, {},
         {"bxunzip: other/README replaces group/README (same file name; -d keeps both)"}, 0, "README", {},
         {{"README", "other: the second README, longer\n"}}, {{"README", 0644, std::nullopt}}, {}},
        {"a ZIP with -d: directory modes", TestData("zip/tree-dirs.zip"), {"-d"}, {"group/README", "other/README"}, {},
         {}, 0, "group/ group/README other/ other/README private/", {},
         {{"group/README", "group: the first README\n"}, {"other/README", "other: the second README, longer\n"}},
         {{"group", 0750, std::nullopt},
          {"group/README", 0640, std::nullopt},
          {"other", 0755, std::nullopt},
          {"private", 0700, std::nullopt}},
         {}},
        // A FIFO's mode on an entry with bytes: a regular file with the permission bits.
        {"a ZIP entry marked as a FIFO", TestData("zip/fifo-mode-py.zip"), {}, {"pipe"}, {}, {}, 0, "pipe", {},
         {{"pipe", "bytes of an entry marked as a FIFO\n"}}, {{"pipe", 0600, std::nullopt}}, {}},
        // d/one.txt, d/two.txt (750 bytes) whose header's checksum is wrong, d/three.txt.
        {"a damaged header between two good ones, flat", damaged, {}, {"d/one.txt", "d/three.txt"}, {"d/two.txt"},
         {damagedLine}, 3, "one.txt three.txt", {}, {{"one.txt", "one\n"}, {"three.txt", "three\n"}}, {}, {}},
        {"a damaged header between two good ones, with -d", damaged, {"-d"}, {"d/one.txt", "d/three.txt"},
         {"d/two.txt"}, {damagedLine}, 3, "d/ d/one.txt d/three.txt", {},
         {{"d/one.txt", "one\n"}, {"d/three.txt", "three\n"}},
         {{"d/one.txt", 0644, 1500000400}, {"d/three.txt", 0644, 1500000404}}, {}},
        // -1 in base-256: the second before 1970.
        {"a negative base-256 time", TestData("tar/mtime-base256-negative.tar"), {}, {"before-epoch.txt"}, {}, {}, 0,
         "before-epoch.txt", {}, {{"before-epoch.txt", "stamped one second before 1970\n"}},
         {{"before-epoch.txt", 0644, 0}}, {}},
    };
    for (const TreeRun& run : runs)
        RunTree(run);
}

TEST(TarTrees, ListingsOfOddAndDamagedArchives)
{
    const struct {
        const char* archive;
        std::vector<std::string> lines;  // after the two heading lines
    } cases[] = {
        {"tar/damaged-header.tar",
         {"        4 14.07.2017 02:46:40 d/one.txt", "        6 14.07.2017 02:46:44 d/three.txt"}},
        {"tar/mtime-base256-negative.tar", {"       31 01.01.1980 00:00:00 before-epoch.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir dir;
        const ProgramResult r = RunBxunzip({"-v", TestData(c.archive)}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string rule = "-------------------------------------------------\n";
        const size_t start = r.out.find(rule);
        ASSERT_NE(start, std::string::npos) << r.out;
        EXPECT_EQ(Lines(r.out.substr(start + rule.size())), c.lines);
        EXPECT_EQ(ListTree(dir.Path()), "");
    }
}

}  // namespace
