// Output paths: the base directory plus the stored path or the file name, directory creation,
// overwrite confirmation, and the names that are refused because they could reach outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "archive/AbArcTyp.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace {

const TAbExtractOptions kRestore{eoRestorePath};
const TAbExtractOptions kCreate{eoCreateDirs};
const TAbExtractOptions kBoth{eoRestorePath, eoCreateDirs};

struct PathCase {
    const char* name;
    TAbExtractOptions options;
    const char* result;  // relative to the base directory, "\" separated
    const char* tree;    // what the base directory holds afterwards
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << "\"" << c.name << "\" options " << int(c.options.Bits()); }

class OutputPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(OutputPath, BuildsTheNameAndCreatesDirectories)
{
    const PathCase& c = GetParam();
    TempDir dir;
    std::string name = c.name;
    ASSERT_TRUE(PrepareOutputPath(dir.Path(), name, c.options, nullptr));
    EXPECT_EQ(name, dir.Path() + "\\" + c.result);
    EXPECT_EQ(ListTree(dir.Path()), c.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPath,
    ::testing::Values(
        PathCase{"file.txt", {}, "file.txt", ""},
        // Without eoRestorePath only the file name counts.
        PathCase{"sub/dir/file.txt", {}, "file.txt", ""}, PathCase{"sub/dir/file.txt", kCreate, "file.txt", ""},
        PathCase{"sub\\dir\\file.txt", kCreate, "file.txt", ""},
        // With it the stored path is kept, "/" turned into "\".
        PathCase{"sub/dir/file.txt", kBoth, "sub\\dir\\file.txt", "sub/ sub/dir/"},
        PathCase{"sub\\file.txt", kBoth, "sub\\file.txt", "sub/"},
        // Harmless oddities stay inside the base directory.
        PathCase{"./a.txt", kBoth, ".\\a.txt", ""}, PathCase{"a//b.txt", kBoth, "a\\\\b.txt", "a/"},
        PathCase{"/abs/x.txt", kBoth, "\\abs\\x.txt", "abs/"}, PathCase{"...", kRestore, "...", ""},
        PathCase{"a..b/..c", kBoth, "a..b\\..c", "a..b/"}, PathCase{".hidden", kRestore, ".hidden", ""},
        // A colon is an ordinary name byte: it never splits, shortens or drops a name.
        PathCase{"a:b.txt", {}, "a:b.txt", ""}, PathCase{"a:b.txt", kBoth, "a:b.txt", ""},
        PathCase{"c:", {}, "c:", ""}, PathCase{"c:", kBoth, "c:", ""},
        PathCase{"d:/x:y/f:", {}, "f:", ""}, PathCase{"d:/x:y/f:", kBoth, "d:\\x:y\\f:", "d:/ d:/x:y/"},
        PathCase{"C:\\dir\\f.txt", kBoth, "C:\\dir\\f.txt", "C:/ C:/dir/"}));

TEST(OutputPathBase, EmptyBaseMeansTheCurrentDirectoryAndTrailingSeparatorsAreKept)
{
    std::string name = "dir/file.txt";
    ASSERT_TRUE(PrepareOutputPath("", name, {}, nullptr));
    EXPECT_EQ(name, "file.txt");

    TempDir dir;
    name = "file.txt";
    ASSERT_TRUE(PrepareOutputPath(dir.Path() + "/", name, {}, nullptr));
    EXPECT_EQ(name, dir.Path() + "/file.txt");
}

TEST(OutputPathBase, MissingDirectoryWithoutCreateDirs)
{
    TempDir dir;
    std::string name = "sub/file.txt";
    EXPECT_THROW(PrepareOutputPath(dir.Path(), name, kRestore, nullptr), EAbNoSuchDirectory);
    EXPECT_EQ(name, "sub/file.txt");
    EXPECT_THROW(PrepareOutputPath(dir / "missing", name, {}, nullptr), EAbNoSuchDirectory);
    EXPECT_EQ(ListTree(dir.Path()), "");
}

TEST(OutputPathBase, OverwriteConfirmation)
{
    TempDir dir;
    dir.WriteFile("exists.txt", "x");
    int asked = 0;
    std::string seen;
    const TAbConfirmOverwriteEvent decline = [&](std::string& name, bool& confirm) {
        ++asked;
        seen = name;
        EXPECT_TRUE(confirm);
        confirm = false;
    };
    std::string name = "exists.txt";
    EXPECT_FALSE(PrepareOutputPath(dir.Path(), name, {}, decline));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(seen, dir.Path() + "\\exists.txt");
    EXPECT_EQ(name, "exists.txt") << "a declined name is left as it was";

    // Not asked for a file that does not exist, nor without a handler.
    name = "new.txt";
    EXPECT_TRUE(PrepareOutputPath(dir.Path(), name, {}, decline));
    EXPECT_EQ(asked, 1);
    name = "exists.txt";
    EXPECT_TRUE(PrepareOutputPath(dir.Path(), name, {}, nullptr));

    // The handler may change the name.
    const TAbConfirmOverwriteEvent rename = [](std::string& n, bool&) { n += ".2"; };
    name = "exists.txt";
    EXPECT_TRUE(PrepareOutputPath(dir.Path(), name, {}, rename));
    EXPECT_EQ(name, dir.Path() + "\\exists.txt.2");
}

struct RefusedCase {
    std::string name;
    TAbExtractOptions options;
    bool emptyBase = false;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    std::string shown;
    for (char ch : c.name)
        shown += ch == '\0' ? std::string("\\0") : std::string(1, ch);
    *os << "\"" << shown << "\" options " << int(c.options.Bits()) << (c.emptyBase ? " without base" : "");
}

class RefusedName : public ::testing::TestWithParam<RefusedCase> {};

// A refused name is treated like a declined overwrite: false, the name unchanged, nothing created
// and no question asked.
TEST_P(RefusedName, CreatesNothing)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string base = dir / "base";
    std::filesystem::create_directory(base);
    dir.WriteFile("base/existing", "");
    bool asked = false;
    const TAbConfirmOverwriteEvent ask = [&asked](std::string&, bool&) { asked = true; };
    std::string name = c.name;
    EXPECT_FALSE(PrepareOutputPath(c.emptyBase ? std::string() : base, name, c.options, ask));
    EXPECT_EQ(name, c.name);
    EXPECT_FALSE(asked);
    EXPECT_EQ(ListTree(dir.Path()), "base/ base/existing");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedName,
    ::testing::Values(
        // Parent references anywhere in a kept path.
        RefusedCase{"../escape.txt", kBoth}, RefusedCase{"..\\escape.txt", kBoth},
        RefusedCase{"a/../../escape.txt", kBoth}, RefusedCase{"a/b/..", kBoth}, RefusedCase{"..", kBoth},
        // Only the file name is appended without eoRestorePath: a name of ".." is all that remains.
        RefusedCase{"..", kCreate}, RefusedCase{"dir/..", {}},
        // Absolute names when there is no base directory.
        RefusedCase{"/etc/escape", kBoth, true}, RefusedCase{"\\etc\\escape", kBoth, true},
        RefusedCase{"\\\\server\\share\\x", kBoth, true},
        // Names that are no file in the base directory: the directory itself or its parent.
        RefusedCase{"", kBoth}, RefusedCase{"", {}}, RefusedCase{".", kBoth}, RefusedCase{".", {}},
        RefusedCase{"dir/", kBoth}, RefusedCase{"dir/", {}}, RefusedCase{"dir/.", kBoth}, RefusedCase{"dir/.", {}},
        RefusedCase{"existing/", kBoth},
        // A zero byte would hide the rest of the name from the system.
        RefusedCase{std::string("..\0x/y", 6), kBoth}, RefusedCase{std::string("a\0b", 3), {}},
        RefusedCase{std::string("dir\0/f", 6), kBoth}));

// A link below the base directory is never followed, whoever made it and wherever it leads: the
// name fails and nothing appears behind the link. The base directory is taken as it is, a link too.
TEST(OutputPathBase, LinksBelowTheBaseAreNotFollowedTheBaseItselfIs)
{
    TempDir dir;
    const std::string base = dir / "base";
    const std::string target = dir / "target";
    std::filesystem::create_directory(base);
    std::filesystem::create_directories(target + "/old");
    std::filesystem::create_directory_symlink(target, base + "/link");
    for (const char* stored : {"link/new/file.txt", "link/file.txt", "link/old/file.txt"}) {
        SCOPED_TRACE(stored);
        std::string name = stored;
        EXPECT_THROW(PrepareOutputPath(base, name, kBoth, nullptr), EAbLinkRefused);
        EXPECT_EQ(ListTree(target), "old/");
    }
    std::filesystem::create_directory_symlink(base, dir / "via");
    std::string name = "sub/file.txt";
    ASSERT_TRUE(PrepareOutputPath(dir / "via", name, kBoth, nullptr));
    EXPECT_TRUE(DirectoryExists(base + "/sub"));
}

}  // namespace
