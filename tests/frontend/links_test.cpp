// Directory entries and links through the built program. With -d a directory entry makes its
// directory (empty ones too) and gives it its stored time at the end; a ZIP symbolic link is made
// after every file, only with a relative target that stays inside the extraction directory.
// Nothing is ever written through a link: a link below the extraction directory, whoever made it,
// fails the entries below it. Flat runs and tar archives skip links with a failure line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/AbExcept.h"
#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/NamedZip.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/Sandbox.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "zip/AbZipTyp.h"

namespace {

namespace fs = std::filesystem;

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kDirectoryMode = 0040755;
constexpr uint32_t kLinkMode = 0120777;

// One stored entry of a ZIP made on Unix.
struct UnixEntry {
    std::string name;
    std::string data;
    uint32_t mode = kFileMode;
};

UnixEntry File(std::string name, std::string data) { return {std::move(name), std::move(data), kFileMode}; }
UnixEntry Directory(std::string name) { return {std::move(name), "", kDirectoryMode}; }
UnixEntry Link(std::string name, std::string target) { return {std::move(name), std::move(target), kLinkMode}; }

// A ZIP made on Unix: the mode in the high half of the external attributes, with the DOS directory
// attribute for a directory.
std::string UnixZip(const std::vector<UnixEntry>& entries)
{
    std::vector<NamedZipEntry> named;
    for (const UnixEntry& e : entries) {
        const uint32_t dos = (e.mode & 0170000) == 0040000 ? 0x10 : 0;
        named.emplace_back(e.name, e.data, kZipHostUnix, 0, "", (e.mode << 16) | dos);
    }
    return MakeNamedZip(named);
}

// The modification time of a file or directory in POSIX seconds; -1 when there is none.
int64_t Mtime(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

void SetMtime(const std::string& path, int64_t seconds)
{
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A failed entry's name may be printed, as it started, but it is not counted (decision 22).
struct LinkCase {
    const char* what;
    const char* file;  // the archive's name: its extension picks the kind
    std::function<std::string()> make;
    std::vector<std::string> options;                // and masks, after the archive
    std::function<void(const Sandbox&)> before;  // what the extraction directory holds first
    std::string out;                             // after the banner
    std::string err;
    std::string tree;                            // ListTree of "work" afterwards
    std::map<std::string, std::string> links;    // the links in "work" and their targets
};

std::map<std::string, std::string> LinksBelow(const std::string& directory)
{
    std::map<std::string, std::string> links;
    for (const auto& e : fs::recursive_directory_iterator(directory))
        if (e.is_symlink())
            links[e.path().lexically_relative(directory).string()] = fs::read_symlink(e.path()).string();
    return links;
}

void RunCase(const LinkCase& c)
{
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string archive = box.top.WriteFile(c.file, c.make());
    if (c.before)
        c.before(box);
    // Options may follow the archive, masks must.
    std::vector<std::string> args = {archive};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = RunBxunzip(args, box.work);
    // A failure line means not everything asked for was done (decision 22).
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 3) << r.err;
    ASSERT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(r.out.substr(kBanner.size()), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ListTree(box.work), c.tree);
    EXPECT_EQ(LinksBelow(box.work), c.links);
    // Nothing reached outside: the file there is as it was and nothing came beside it.
    EXPECT_EQ(ListTree(box.outside), "target");
    EXPECT_EQ(ReadWholeFile(box.outside + "/target"), kOutsideBytes);
    for (const auto& e : fs::directory_iterator(box.top.Path()))
        EXPECT_TRUE(e.path().filename() == c.file || e.path().filename() == "work" || e.path().filename() == "outside")
            << e.path();
}

constexpr const char* kOutsideTarget = "link target outside the extraction directory";
constexpr const char* kThroughLink = "path leads through a symbolic link";

const std::vector<LinkCase>& Cases()
{
    static const std::vector<LinkCase> cases = {
        {"a link climbing out of the extraction directory", "a.zip",
         [] { return UnixZip({Link("l", "../outside/target"), File("f", "data")}); }, {"-d"}, nullptr,
         ExtractedLine({"l", "f"}, 1), FailureLine("l", kOutsideTarget), "f", {}},
        {"a link deeper down climbing out", "a.zip", [] { return UnixZip({Link("a/b/l", "../../../outside")}); },
         {"-d"}, nullptr, ExtractedLine({"a/b/l"}, 0), FailureLine("a/b/l", kOutsideTarget), "a/ a/b/", {}},
        {"an absolute link target", "a.zip", [] { return UnixZip({Link("l", "/etc/passwd")}); }, {"-d"}, nullptr,
         ExtractedLine({"l"}, 0), FailureLine("l", kOutsideTarget), "", {}},
        // A name followed by ".." climbs from wherever that name leads, if it is a link.
        {"a target climbing back after a name", "a.zip", [] { return UnixZip({Link("l", "sub/../x")}); }, {"-d"}, nullptr,
         ExtractedLine({"l"}, 0), FailureLine("l", kOutsideTarget), "", {}},
        {"links that stay inside are made after every file", "a.zip",
         [] {
             return UnixZip({Link("docs/up", "../top.txt"), Link("here", "."), Link("to-dir", "docs"),
                             File("top.txt", "top"), File("docs/a.txt", "a")});
         },
         {"-d"}, nullptr, ExtractedLine({"docs/up", "here", "to-dir", "top.txt", "docs/a.txt"}), "",
         "docs/ docs/a.txt docs/up here to-dir top.txt",
         {{"docs/up", "../top.txt"}, {"here", "."}, {"to-dir", "docs"}}},
        // The entry below the link names a parent reference: the path rules refuse it.
        {"a link to the directory itself, then an entry through it", "a.zip",
         [] { return UnixZip({Link("l", "."), File("l/../x", "x")}); }, {"-d"}, nullptr, ExtractedLine({"l"}),
         FailureLine("l/../x", kNameRefusedText), "l", {{"l", "."}}},
        // Links come last: "d/f" makes a real directory d, and the link finds its name taken.
        {"a link to a directory, then an entry below it", "a.zip",
         [] { return UnixZip({Directory("sub/"), Link("d", "sub"), File("d/f", "f")}); }, {"-d"}, nullptr,
         ExtractedLine({"d", "d/f"}, 1), FailureLine("d", "Is a directory"), "d/ d/f sub/", {}},
        {"a link of the user's pointing outside, an entry below it and one of its name", "a.zip",
         [] { return UnixZip({File("p/x", "below"), File("p", "replaces the link")}); }, {"-d"},
         [](const Sandbox& box) { fs::create_directory_symlink(box.outside, box.work + "/p"); }, ExtractedLine({"p"}),
         FailureLine("p/x", kThroughLink), "p", {}},
        {"a link of the user's pointing outside, deeper in the path", "a.zip",
         [] { return UnixZip({File("a/p/b/x", "below")}); }, {"-d"},
         [](const Sandbox& box) {
             fs::create_directory(box.work + "/a");
             fs::create_directory_symlink("../../outside", box.work + "/a/p");
         },
         "0 Datei(en) entpackt.\n", FailureLine("a/p/b/x", kThroughLink), "a/ a/p", {{"a/p", "../../outside"}}},
        {"a link of the user's pointing inside is not followed either", "a.zip",
         [] { return UnixZip({File("p/x", "below")}); }, {"-d"},
         [](const Sandbox& box) {
             fs::create_directory(box.work + "/real");
             fs::create_directory_symlink("real", box.work + "/p");
         },
         "0 Datei(en) entpackt.\n", FailureLine("p/x", kThroughLink), "p real/", {{"p", "real"}}},
        // The decoded target must fit what the system takes; its declared size says so at once.
        {"a target longer than a path", "a.zip", [] { return UnixZip({Link("l", std::string(5000, 'a'))}); }, {"-d"},
         nullptr, "0 Datei(en) entpackt.\n", FailureLine("l", "link target too long"), "", {}},
        {"flat: links are not extracted", "a.zip",
         [] { return UnixZip({Link("l", "f"), File("d/f", "f"), Directory("d/")}); }, {}, nullptr, ExtractedLine({"d/f"}),
         FailureLine("l", "symbolic link not extracted"), "f", {}},
        {"flat: directory entries make nothing", "a.zip", [] { return UnixZip({Directory("e/"), Directory("d/e/")}); },
         {}, nullptr, "0 Datei(en) entpackt.\n", "", "", {}},
        {"directories, empty ones too, are neither printed nor counted", "a.zip",
         [] { return UnixZip({Directory("e/"), Directory("d/e/"), Directory("d\\w\\"), File("d/f", "f")}); }, {"-d"},
         nullptr, ExtractedLine({"d/f"}), "", "d/ d/e/ d/f d/w/ e/", {}},
        {"a directory entry climbing out is refused", "a.zip", [] { return UnixZip({Directory("../up/")}); }, {"-d"},
         nullptr, "0 Datei(en) entpackt.\n", FailureLine("../up/", kNameRefusedText), "", {}},
        {"tar flat: links are skipped, hard and symbolic", "a.tar",
         [] {
             return TarEntry(TarFile("f.txt", "file")) + TarEntry(TarFile("hard").Type('1').Linkname("f.txt")) +
                    TarEntry(TarFile("sym").Type('2').Linkname("../outside/target")) + TarEnd();
         },
         {}, nullptr, ExtractedLine({"f.txt"}),
         FailureLine("hard", "hard link not extracted") + FailureLine("sym", "symbolic link not extracted"), "f.txt", {}},
        {"tar tree: a hard link to a file before it is made, a symbolic link outside is not", "a.tar",
         [] {
             return TarEntry(TarFile("f.txt", "file")) + TarEntry(TarFile("hard").Type('1').Linkname("f.txt")) +
                    TarEntry(TarFile("sym").Type('2').Linkname("../outside/target")) + TarEnd();
         },
         {"-d"}, nullptr, ExtractedLine({"f.txt", "hard", "sym"}, 2),
         FailureLine("sym", "link target outside the extraction directory"), "f.txt hard", {}},
        {"tar tree: a hard link before its file, or to a name the archive does not hold", "a.tar",
         [] {
             return TarEntry(TarFile("early").Type('1').Linkname("f.txt")) + TarEntry(TarFile("f.txt", "file")) +
                    TarEntry(TarFile("none").Type('1').Linkname("missing")) +
                    TarEntry(TarFile("up").Type('1').Linkname("../outside/target")) + TarEnd();
         },
         {"-d"}, nullptr, ExtractedLine({"f.txt"}),
         FailureLine("early", "hard link target not extracted") + FailureLine("none", "hard link target not extracted") +
             FailureLine("up", "hard link target not extracted"),
         "f.txt", {}},
        {"tar: links not matching the masks are not reported", "a.tar",
         [] {
             return TarEntry(TarFile("f.txt", "file")) + TarEntry(TarFile("sym").Type('2').Linkname("f.txt")) + TarEnd();
         },
         {"*.txt"}, nullptr, ExtractedLine({"f.txt"}), "", "f.txt", {}},
    };
    return cases;
}

TEST(Links, HostileAndPlainLinksAndDirectories)
{
    for (const LinkCase& c : Cases())
        RunCase(c);
}

// Directory entries get their stored time once everything in them is written.
TEST(Links, DirectoriesGetTheirStoredTimesLast)
{
    Sandbox box;
    const std::string archive =
        box.top.WriteFile("a.zip", UnixZip({Directory("d/"), Directory("d/e/"), File("d/e/f", "f"), Link("d/l", "e/f")}));
    const ProgramResult r = RunBxunzip({"-d", archive}, box.work);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const int64_t stored = DosStampToPosixTime(static_cast<int32_t>((uint32_t{kNamedZipDosDate} << 16) | kNamedZipDosTime));
    ASSERT_GT(stored, 0);
    for (const char* path : {"d", "d/e", "d/e/f"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Mtime(box.work + "/" + path), stored);
    }
    EXPECT_EQ(LinksBelow(box.work), (std::map<std::string, std::string>{{"d/l", "e/f"}}));
}

// A tree archived by the zip program itself, links kept as links (-y).
TEST(Links, ATreeFromTheZipProgram)
{
    if (std::system("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the zip program is not installed";
    TempDir source;
    fs::create_directories(source / "tree/empty");
    fs::create_directories(source / "tree/sub/deeper");
    source.WriteFile("tree/sub/file.txt", "a file\n");
    source.WriteFile("tree/sub/deeper/more.txt", "more\n");
    fs::create_symlink("sub/file.txt", source / "tree/to-file");
    fs::create_directory_symlink("sub/deeper", source / "tree/to-dir");
    // Times the run must give back: whole seconds at an even value, as DOS times keep them.
    constexpr int64_t kStored = 1600000000;
    const std::vector<std::string> directories = {"tree/empty", "tree/sub/deeper", "tree/sub", "tree"};
    for (const std::string& directory : directories)
        SetMtime(source / directory, kStored);
    const std::string command = "cd '" + source.Path() + "' && zip -qry t.zip tree";
    ASSERT_EQ(std::system(command.c_str()), 0);

    Sandbox box;
    const ProgramResult r = RunBxunzip({"-d", source / "t.zip"}, box.work);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListTree(box.work),
              "tree/ tree/empty/ tree/sub/ tree/sub/deeper/ tree/sub/deeper/more.txt tree/sub/file.txt tree/to-dir "
              "tree/to-file");
    EXPECT_EQ(LinksBelow(box.work),
              (std::map<std::string, std::string>{{"tree/to-dir", "sub/deeper"}, {"tree/to-file", "sub/file.txt"}}));
    EXPECT_EQ(ReadWholeFile(box.work + "/tree/to-file"), "a file\n");
    for (const std::string& directory : directories) {
        SCOPED_TRACE(directory);
        EXPECT_EQ(Mtime(box.work + "/" + directory), kStored);
    }
}

}  // namespace
