// The file an entry is written to, both ways it is made: unnamed (where the file system allows it)
// and under a temporary name. Whatever had the target's name is replaced only by a committed file;
// a discarded one leaves the directory as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs each test once per way of making the file.
class OutputFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { UseNamedTemporaryFilesOnly(GetParam()); }
    void TearDown() override { UseNamedTemporaryFilesOnly(false); }
};

void Write(TOutputFile& file, const std::string& bytes) { file.Stream().WriteBuffer(bytes.data(), bytes.size()); }

struct Existing {
    const char* what;
    std::function<void(const TempDir&)> make;  // puts something named "t" in the directory
};

TEST_P(OutputFileTest, CommitReplacesWhateverHasTheNameAndDiscardLeavesIt)
{
    const std::vector<Existing> cases = {
        {"nothing", [](const TempDir&) {}},
        {"a file", [](const TempDir& d) { d.WriteFile("t", "old"); }},
        {"a symbolic link", [](const TempDir& d) { fs::create_symlink(d / "other", d / "t"); }},
        {"a hard link", [](const TempDir& d) { fs::create_hard_link(d.WriteFile("other", "old"), d / "t"); }},
        {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "t").c_str(), 0644), 0); }},
    };
    for (const Existing& c : cases) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", discarded"));
            TempDir dir;
            c.make(dir);
            const std::string before = ListTree(dir.Path());
            {
                TOutputFile file(dir.Path(), "t", "t");
                Write(file, "new bytes");
                if (commit)
                    file.Commit(TFileTime{});
            }
            if (!commit) {
                EXPECT_EQ(ListTree(dir.Path()), before);
                continue;
            }
            struct stat st {};
            ASSERT_EQ(::lstat((dir / "t").c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(ReadWholeFile(dir / "t"), "new bytes");
            if (fs::exists(dir / "other")) {
                EXPECT_EQ(ReadWholeFile(dir / "other"), "old");
            }
            EXPECT_EQ(ListTree(dir.Path()), fs::exists(dir / "other") ? "other t" : "t");
        }
    }
}

TEST_P(OutputFileTest, ADirectoryWithTheNameStaysAndTheCommitFails)
{
    TempDir dir;
    fs::create_directory(dir / "t");
    dir.WriteFile("t/inside", "kept");
    TOutputFile file(dir.Path(), "t", "t");
    Write(file, "new bytes");
    EXPECT_THROW(file.Commit(TFileTime{}), EFCreateError);
    EXPECT_EQ(ListTree(dir.Path()), "t/ t/inside");
}

// The mode comes out the same whichever way the file was made: under its free name, or apart and
// moved over a name that was taken.
void ExpectModeAfterCommit(uint32_t attributes, std::optional<uint32_t> unixMode, mode_t expected)
{
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "name taken" : "name free");
        TempDir dir;
        if (taken)
            dir.WriteFile("t", "old");
        {
            TOutputFile file(dir.Path(), "t", "t", attributes, unixMode);
            file.Commit(TFileTime{});
        }
        struct stat st {};
        ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected);
    }
}

TEST_P(OutputFileTest, ModeIsANewFilesUnderTheUmaskAndReadOnlyClearsTheWriteBits)
{
    const mode_t mask = ::umask(022);
    for (const uint32_t attributes : {0u, 1u}) {
        SCOPED_TRACE(attributes);
        ExpectModeAfterCommit(attributes, std::nullopt, attributes == 0 ? 0644u : 0444u);
    }
    ::umask(mask);
}

// A Unix mode gives its permission bits under the umask and nothing above them; the DOS attributes
// then play no part.
TEST_P(OutputFileTest, AUnixModeGivesItsPermissionBitsUnderTheUmask)
{
    struct Case {
        uint32_t unixMode;
        uint32_t attributes;
        mode_t expected;
    };
    const Case cases[] = {
        {0100755, 0, 0755}, {0100600, 0, 0600}, {0100644, faReadOnly, 0644},
        {0104755, 0, 0755}, {0102755, 0, 0755}, {0101777, 0, 0755},
        {0107777, 0, 0755}, {0000444, 0, 0444}, {0100000, 0, 0000},
    };
    const mode_t mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unixMode);
        ExpectModeAfterCommit(c.attributes, c.unixMode, c.expected);
    }
    ::umask(mask);
}

// An exact time is set to the nanosecond; without one the DOS stamp is read as local time.
TEST_P(OutputFileTest, TheFileGetsItsExactTimeElseItsDosStamp)
{
    constexpr int32_t kStamp = (((2019 - 1980) << 9 | 12 << 5 | 31) << 16) | (23 << 11 | 59 << 5 | 29);
    struct Case {
        TFileTime time;
        int64_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        {TFileTime{kStamp}, DosStampToPosixTime(kStamp), 0},
        {TFileTime{kStamp, true, 1234567891, 123456700}, 1234567891, 123456700},
        {TFileTime{kStamp, true, -86399, 0}, -86399, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        TempDir dir;
        {
            TOutputFile file(dir.Path(), "t", "t");
            Write(file, "bytes");
            file.Commit(c.time);
        }
        struct stat st {};
        ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.seconds);
        EXPECT_EQ(st.st_mtim.tv_nsec, c.nanoseconds);
    }
}

// A signal while a file is open removes its temporary name (an unnamed file has none to leave).
TEST_P(OutputFileTest, ASignalLeavesNoTemporaryFile)
{
    TempDir dir;
    const pid_t pid = ::fork();
    if (pid == 0) {
        InstallOutputFileCleanup();
        TOutputFile file(dir.Path(), "t", "t");
        Write(file, "partial");
        ::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(ListTree(dir.Path()), "");
}

// Holes of a sparse file are skipped, not written: a tiny archive that declares a huge file must
// not fill the disk with zeros. A hole at the end still gives the file its size.
TEST_P(OutputFileTest, ZerosBecomeHoles)
{
    constexpr int64_t kHole = int64_t{1} << 30;
    TempDir dir;
    {
        TOutputFile file(dir.Path(), "t", "t");
        Write(file, "a");
        file.Stream().WriteZeros(kHole);
        Write(file, "b");
        file.Stream().WriteZeros(kHole);
        file.Commit(TFileTime{});
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2 * kHole + 2);
    EXPECT_LT(st.st_blocks * 512, int64_t{1} << 20);
    std::ifstream in(dir / "t", std::ios::binary);
    char c = 0;
    in.get(c);
    EXPECT_EQ(c, 'a');
    in.seekg(kHole + 1);
    in.get(c);
    EXPECT_EQ(c, 'b');
    in.get(c);
    EXPECT_EQ(c, '\0');
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& way) { return way.param ? "Named" : "Unnamed"; });

}  // namespace

// ---- Directories and links below the extraction directory -----------------------------------------

namespace {

struct BelowCase {
    const char* what;
    std::function<void(const TempDir&)> make;  // what "base" holds first
    const char* below;                         // the directory asked for, below "base"
    bool create;
    int result;
    const char* tree;  // ListTree of "base" afterwards
};

TEST(DirectoriesBelow, EveryComponentIsOpenedWithoutFollowingALink)
{
    const std::vector<BelowCase> cases = {
        {"missing, created with its parents", nullptr, "a/b/c", true, 0, "a/ a/b/ a/b/c/"},
        {"empty and dot components are skipped", nullptr, "/a//./b", true, 0, "a/ a/b/"},
        {"missing, not to be created", nullptr, "a/b", false, ENOENT, ""},
        {"a link to a directory inside", [](const TempDir& d) { fs::create_directories(d / "base/real");
                                                                fs::create_directory_symlink("real", d / "base/l"); },
         "l/x", true, ELOOP, "l real/"},
        {"a link to a directory outside", [](const TempDir& d) { fs::create_directory_symlink("..", d / "base/l"); },
         "l/x", true, ELOOP, "l"},
        {"a file in the way", [](const TempDir& d) { d.WriteFile("base/f", "f"); }, "f/x", true, ENOTDIR, "f"},
        {"a parent reference", nullptr, "a/../b", true, EINVAL, "a/"},
    };
    for (const BelowCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        fs::create_directory(d / "base");
        if (c.make)
            c.make(d);
        const std::string base = d / "base";
        EXPECT_EQ(OpenDirectoryBelow(base + "/" + c.below, base.size(), c.create), c.result);
        EXPECT_EQ(ListTree(base), c.tree);
        // Nothing was made where a link leads.
        EXPECT_FALSE(fs::exists(d / "x"));
        EXPECT_FALSE(fs::exists(d / "base/real/x"));
    }
}

TEST(DirectoriesBelow, ALinkReplacesAFileOrLinkButNoDirectory)
{
    TempDir d;
    const std::string base = d / "base";
    fs::create_directories(base + "/sub/dir");
    d.WriteFile("base/sub/file", "f");
    fs::create_symlink("file", base + "/sub/old-link");
    EXPECT_EQ(CreateSymbolicLinkBelow(base + "/sub", base.size(), "new", "file"), 0);
    EXPECT_EQ(CreateSymbolicLinkBelow(base + "/sub", base.size(), "file", "dir"), 0);
    EXPECT_EQ(CreateSymbolicLinkBelow(base + "/sub", base.size(), "old-link", "dir"), 0);
    EXPECT_EQ(CreateSymbolicLinkBelow(base + "/sub", base.size(), "dir", "file"), EISDIR);
    EXPECT_EQ(fs::read_symlink(base + "/sub/new"), "file");
    EXPECT_EQ(fs::read_symlink(base + "/sub/file"), "dir");
    EXPECT_EQ(fs::read_symlink(base + "/sub/old-link"), "dir");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(base + "/sub/dir")));
    // No temporary name is left behind.
    EXPECT_EQ(ListTree(base + "/sub"), "dir/ file new old-link");
    // Nor is a link made through one.
    EXPECT_EQ(CreateSymbolicLinkBelow(base + "/sub/file/x", base.size(), "l", "t"), ELOOP);
}

TEST(DirectoriesBelow, DirectoryTimes)
{
    TempDir d;
    const std::string base = d / "base";
    fs::create_directories(base + "/a/b");
    TFileTime exact;
    exact.exact = true;
    exact.seconds = 1500000000;
    exact.nanoseconds = 250;
    ASSERT_EQ(FinishDirectoryBelow(base + "/a/b", base.size(), std::nullopt, exact), 0);
    struct stat st {};
    ASSERT_EQ(::stat((base + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250);
    const TFileTime dos{0x5A216000};  // 1 January 2025 12:00:00, local time
    ASSERT_EQ(FinishDirectoryBelow(base + "/a", base.size(), std::nullopt, dos), 0);
    ASSERT_EQ(::stat((base + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, DosStampToPosixTime(0x5A216000));
    EXPECT_EQ(FinishDirectoryBelow(base + "/missing", base.size(), std::nullopt, dos), ENOENT);
}

}  // namespace
