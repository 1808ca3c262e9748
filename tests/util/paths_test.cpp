/*
 * Checks the name and path helpers on a host where a colon is an ordinary name byte and slashes
 * count as backslashes. Mask matching is checked against fixed cases, and WildcardMatch is checked
 * against a plain recursive reference over random inputs. Further tests split paths into drive,
 * directory, name and extension, classify path kinds, and build numbered part names. The file
 * system helpers run on a fresh TempDir per test: creating directory chains, sizes and free space,
 * short paths, recursive searches and temporary names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "support/TempDir.h"
#include "util/AbUtils.h"

namespace {

// One row gives a name, a mask, and whether the mask should match.
struct MaskCase {
    const char* name;
    const char* mask;
    bool matches;
};

TEST(NameMatchesMask, DirectoryAndFileParts)
{
    // A mask without a directory part matches the file part in any directory. A mask with one must
    // also match the name's directory. Case is folded only for ASCII, "*.*" matches names without
    // a dot, and an empty file part matches nothing.
    const MaskCase cases[] = {
        {"docs\\readme.txt", "*.TXT", true},  // no directory part in the mask: any directory
        {"docs\\readme.txt", "DOCS\\*.TXT", true},
        {"readme.txt", "DOCS\\*.TXT", false},  // a mask directory never matches a bare name
        {"old\\docs\\readme.txt", "DOCS\\*.TXT", false},
        {"a\\b\\c.txt", "*\\*.TXT", true},  // the star spans A\B
        {"README", "*", true},
        {"README", "*.*", true},  // "*.*" matches names without a dot
        {"dir\\", "*", false},    // empty file part
        {"dir\\", "*.*", false},
        {"abc", "a*b*c", true},
        {"BBA", "*A*A", false},
        {"ab", "?", false},
        {"a", "??", false},
        {"ReadMe.Txt", "readme.txt", true},  // ASCII case folding
        {"\xE4.txt", "\xC4.TXT", false},     // bytes above 0x7F are not folded
        {"a.txt", "a.txt;b.txt", false},     // lists are split by the caller
        {"x\\y.c", "X\\?.C", true},
        {"x\\yy.c", "X\\?.C", false},
        {"dir\\sub\\f", "DIR\\*\\F", true},
    };
    for (const MaskCase& c : cases)
        EXPECT_EQ(NameMatchesMask(c.name, c.mask), c.matches) << c.name << " vs " << c.mask;
}

// The recursion exactly as the matcher is defined: every run length for a star, in turn.
bool ReferenceMatch(const std::string& n, size_t i, const std::string& m, size_t j)
{
    // The empty-name rule comes before the star shortcut, so an empty name never matches "*".
    if (n.empty())
        return m.empty();
    // The shortcut applies only at the mask's start and only when the whole mask is "*" or "*.*".
    // This is why "*.*" matches README, which has no dot.
    if (j == 0 && (m == "*.*" || m == "*"))
        return true;
    // An empty mask matches only when the name is already used up, as in "ab" starting at 2.
    if (m.empty())
        return i == n.size();
    while (i < n.size() || j < m.size()) {
        // If the mask ends while name bytes remain, the match fails.
        if (j >= m.size())
            return false;
        // A trailing star takes the rest of the name. Otherwise each run length from zero to the
        // name's end is tried in turn.
        if (m[j] == '*') {
            if (j + 1 == m.size())
                return true;
            for (size_t k = i; k <= n.size(); ++k)
                if (ReferenceMatch(n, k, m, j + 1))
                    return true;
            return false;
        }
        // '?' consumes exactly one byte. Other bytes must be equal, with no case folding here.
        if (!(i < n.size() && (m[j] == '?' || n[i] == m[j])))
            return false;
        ++i;
        ++j;
    }
    // Reaching this point means the name and mask ended together.
    return true;
}

TEST(WildcardMatch, EqualsTheRecursiveDefinition)
{
    // A fixed seed makes any mismatch reproducible.
    std::mt19937 rng(99);
    const char nameChars[] = "ab.\\";
    const char maskChars[] = "ab.\\*?";
    // Names are 0 to 6 bytes and masks 0 to 5, drawn from small alphabets so that stars, dots and
    // backslashes collide often.
    for (int round = 0; round < 20000; ++round) {
        std::string name, mask;
        for (size_t k = rng() % 7; k > 0; --k)
            name += nameChars[rng() % 4];
        for (size_t k = rng() % 6; k > 0; --k)
            mask += maskChars[rng() % 6];
        // The value i may equal the name's length. The value j is forced to 0 on every third round
        // so the start-of-mask shortcut is exercised.
        const size_t i = name.empty() ? 0 : rng() % (name.size() + 1);
        const size_t j = round % 3 == 0 ? 0 : (mask.empty() ? 0 : rng() % (mask.size() + 1));
        ASSERT_EQ(WildcardMatch(name, i, mask, j), ReferenceMatch(name, i, mask, j))
            << "'" << name << "'@" << i << " vs '" << mask << "'@" << j;
    }
}

TEST(WildcardMatch, ManyStarsStayFast)
{
    const std::string name(5000, 'a');
    // For a backtracking search like the reference, the trailing b, which never matches, forces
    // every split of 5000 bytes among ten stars to be tried before failing.
    EXPECT_FALSE(WildcardMatch(name, 0, "*a*a*a*a*a*a*a*a*a*a*b", 0));
    EXPECT_TRUE(WildcardMatch(name, 0, "*a*a*a*a*a*a*a*a*a*a", 0));
}

TEST(WildcardMatch, EmptyNamesAndMasks)
{
    EXPECT_TRUE(WildcardMatch("", 0, "", 0));
    EXPECT_FALSE(WildcardMatch("", 0, "*", 0));
    EXPECT_FALSE(WildcardMatch("a", 0, "", 0));
    // The name is not empty and i is at its end, so only the empty-mask rule decides the result.
    EXPECT_TRUE(WildcardMatch("ab", 2, "", 0)) << "a name exhausted at the start matches the empty mask";
}

TEST(NamePrimitives, PartsOfPaths)
{
    // The directory part keeps its trailing separator.
    EXPECT_EQ(DirectoryPart("C:\\dir\\f.txt"), "C:\\dir\\");
    // A colon is an ordinary name byte on this host.
    EXPECT_EQ(DirectoryPart("C:f.txt"), "");
    EXPECT_EQ(FileNamePart("a:b.txt"), "a:b.txt");
    EXPECT_EQ(FileNamePart("dir\\c:"), "c:");
    // The extension runs from the last dot to the end, colon included.
    EXPECT_EQ(ExtensionPart("a.b:c"), ".b:c");
    EXPECT_EQ(DirectoryPart("/home/me/a.zip"), "/home/me/");
    EXPECT_EQ(FileNamePart("/home/me/a.zip"), "a.zip");
    EXPECT_EQ(FileNamePart("dir\\"), "");
    // A dot inside a directory does not form an extension of the file.
    EXPECT_EQ(ExtensionPart("dir.d\\file"), "");
    EXPECT_EQ(ExtensionPart("archive.tar.gz"), ".gz");
    EXPECT_EQ(ExtensionPart("name."), ".");
    // DrivePart returns only the server-and-share form, never a drive letter.
    EXPECT_EQ(DrivePart("C:\\x"), "");
    EXPECT_EQ(DrivePart("\\\\srv\\share\\dir\\f"), "\\\\srv\\share");
    EXPECT_EQ(DrivePart("/home/me"), "");
    EXPECT_EQ(ReplaceExtension("a.zip", ".z01"), "a.z01");
    // A name without an extension gets the new extension appended.
    EXPECT_EQ(ReplaceExtension("a", ".07"), "a.07");
    EXPECT_EQ(WithTrailingBackslash("C:"), "C:\\");
    EXPECT_EQ(WithTrailingBackslash(""), "");
    EXPECT_EQ(WithTrailingBackslash("dir"), "dir\\");
    EXPECT_EQ(WithTrailingBackslash("dir\\"), "dir\\");
    // The string a\b\c has its second backslash at index 3, so the prefix a\b is 3 bytes. The
    // string a\b has fewer than five backslashes, so its whole length of 3 comes back.
    EXPECT_EQ(PrefixBeforeBackslash("a\\b\\c", 2), 3u);
    EXPECT_EQ(PrefixBeforeBackslash("a\\b", 5), 3u);
}

TEST(NamePrimitives, PathKinds)
{
    // No separator means name only, even with a colon. A slash or backslash makes the path
    // relative. A leading slash, or the doubled backslash inside x\\y, makes it full.
    EXPECT_EQ(PathKind("name.zip"), pkNameOnly);
    EXPECT_EQ(PathKind("dir\\name.zip"), pkRelative);
    EXPECT_EQ(PathKind("dir/name.zip"), pkRelative);
    EXPECT_EQ(PathKind("C:name.zip"), pkNameOnly);
    EXPECT_EQ(PathKind("a:b/name.zip"), pkRelative);
    EXPECT_EQ(PathKind("x\\\\y"), pkFull);
    EXPECT_EQ(PathKind("/home/a.zip"), pkFull);
}

TEST(SplitFileMask, DriveAndUncForms)
{
    struct Case {
        const char* given;
        const char* drive;
        const char* path;
        const char* name;
    };
    // After a server-and-share drive, the directory comes without its leading backslash. Slashes
    // come back as backslashes, and colons stay inside their names.
    const Case cases[] = {
        {"\\\\srv\\share\\f.txt", "\\\\srv\\share", "", "f.txt"},
        {"\\\\srv\\share\\dir\\f.txt", "\\\\srv\\share", "dir\\", "f.txt"},
        {"\\\\srv\\f.txt", "\\\\srv\\", "", "f.txt"},  // fewer than four backslashes: all of it is the drive
        // No drive letters: the colon stays in the name it belongs to.
        {"C:\\dir\\sub\\f.txt", "", "C:\\dir\\sub\\", "f.txt"},
        {"C:f.txt", "", "", "C:f.txt"},
        {"a:b/c:", "", "a:b\\", "c:"},
        {"\\dir\\f.txt", "", "\\dir\\", "f.txt"},
        {"a/b/c.txt", "", "a\\b\\", "c.txt"},
    };
    for (const Case& c : cases) {
        std::string drive, path, name;
        SplitFileMask(c.given, drive, path, name);
        EXPECT_EQ(drive, c.drive) << c.given;
        EXPECT_EQ(path, c.path) << c.given;
        EXPECT_EQ(name, c.name) << c.given;
    }
    std::string stripped = "\\\\srv\\share\\dir\\f.txt";
    // The share prefix and the backslash after it are removed. A colon form has no drive to
    // remove.
    StripDrive(stripped);
    EXPECT_EQ(stripped, "dir\\f.txt");
    std::string colon = "c:\\dir\\f.txt";
    StripDrive(colon);
    EXPECT_EQ(colon, "c:\\dir\\f.txt");
    std::string parents = "..\\..\\a\\..\\b";
    // Only leading "..\" steps are removed. A ".." further inside is kept.
    StripLeadingParents(parents);
    EXPECT_EQ(parents, "a\\..\\b");
    std::vector<std::string> dirs;
    // A trailing backslash yields no empty final directory.
    SplitDirectories("dir\\sub\\", dirs);
    EXPECT_EQ(dirs, (std::vector<std::string>{"dir", "sub"}));
}

TEST(NumberedImageName, Extensions)
{
    struct Case {
        const char* name;
        uint16_t number;
        const char* result;
    };
    // The extension keeps its first character, followed by two digits, so 100 becomes 00 here. A
    // name with no extension, or with only a dot, gets "." plus two digits.
    const Case cases[] = {
        {"archive.zip", 3, "archive.z03"}, {"setup.exe", 12, "setup.e12"}, {"archive", 7, "archive.07"},
        {"archive.zip", 100, "archive.z00"}, {"a.", 5, "a.05"},  // a lone dot is too short to keep
        {"/x/backup.zip", 1, "/x/backup.z01"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        NumberedImageName(name, c.number);
        EXPECT_EQ(name, c.result);
    }
    std::string twice = "backup.zip";
    NumberedImageName(twice, 1);
    NumberedImageName(twice, 2);
    // The second call again keeps only the leading z of z01, giving z02, not a doubled suffix.
    EXPECT_EQ(twice, "backup.z02");
}

TEST(FileSystemHelpers, MakeDirectoryChainCreatesEveryMissingParent)
{
    TempDir tmp;
    // Slashes and a backslash are mixed, with a trailing separator, to show that both count as
    // level breaks.
    const std::string deep = tmp.Path() + "/a/b\\c/";
    MakeDirectoryChain(deep);
    EXPECT_TRUE(IsExistingDirectory(tmp.Path() + "/a/b/c"));
    // Calling it on a chain that already exists must not throw.
    MakeDirectoryChain(deep);  // existing: nothing to do

    // A plain file in the way: the creation fails with the OS error, earlier levels stay.
    ASSERT_TRUE(FileExists(tmp.WriteFile("file", "x")));
    EXPECT_THROW(MakeDirectoryChain(tmp.Path() + "/file/sub"), EInOutError);
    // The star in the queried name is not expanded to find the directory c.
    EXPECT_FALSE(IsExistingDirectory(tmp.Path() + "/a/b/c*"));
    // Wildcard characters are plain name bytes here: such a directory exists once made.
    MakeDirectoryChain(tmp.Path() + "/we?ird*/x");
    MakeDirectoryChain(tmp.Path() + "/we?ird*/y");
    EXPECT_TRUE(IsExistingDirectory(tmp.Path() + "/we?ird*/y"));
}

TEST(FileSystemHelpers, SizesFreeSpaceAndShortPaths)
{
    TempDir tmp;
    const std::string file = tmp.WriteFile("data.bin", std::string(1234, 'z'));
    EXPECT_EQ(FileSizeOf(file), 1234);
    // Sizes come back as -1 for a missing file.
    EXPECT_EQ(FileSizeOf(tmp.Path() + "/missing"), -1);
    // Name-only and relative paths give -1, and a full path gives a positive free space.
    EXPECT_EQ(FreeSpaceForPath("bare-name.zip"), -1);
    EXPECT_EQ(FreeSpaceForPath("rel/dir.zip"), -1);
    EXPECT_GT(FreeSpaceForPath(file), 0);
    std::string spelt = file;
    ToBackslashes(spelt);
    EXPECT_EQ(ToShortPath(file), spelt) << "POSIX has no short names";
    EXPECT_THROW(ToShortPath(tmp.Path() + "/nodir/x"), EAbException);
    try {
        // A missing file in an existing directory must raise error code 25.
        ToShortPath(tmp.Path() + "/nofile");
        FAIL();
    } catch (const EAbException& e) {
        EXPECT_EQ(e.ErrorCode(), 25);
    }
    EXPECT_EQ(DriveLetterOf(file), 'A');
    EXPECT_FALSE(IsOnRemovableDrive(file));
    // Writing a label reports a nonzero result here.
    EXPECT_NE(WriteDiskLabel("LABEL", 'A'), 0);
}

TEST(FileSystemHelpers, CollectMatchingFilesRecurses)
{
    TempDir tmp;
    tmp.WriteFile("a.txt", "1");
    tmp.WriteFile("b.dat", "2");
    MakeDirectoryChain(tmp.Path() + "/sub/deeper");
    tmp.WriteFile("sub/c.TXT", "3");
    tmp.WriteFile("sub/deeper/d.txt", "4");
    std::vector<std::string> flat, all;
    // The attribute mask leaves out directories. Without recursion, only the top-level match is
    // found.
    CollectMatchingFiles(tmp.Path() + "/*.txt", faAnyFile & ~faDirectory, flat, false);
    EXPECT_EQ(flat, (std::vector<std::string>{tmp.Path() + "/a.txt"}));
    CollectMatchingFiles(tmp.Path() + "/*.txt", faAnyFile & ~faDirectory, all, true);
    // The order of found files is not fixed, so the list is sorted before comparing.
    std::sort(all.begin(), all.end());
    // Names are compared upper-cased, so c.TXT counts; the search itself is the host's.
    EXPECT_EQ(all, (std::vector<std::string>{tmp.Path() + "/a.txt", tmp.Path() + "/sub\\deeper\\d.txt"}));
}

TEST(FileSystemHelpers, NewTempFileName)
{
    TempDir tmp;
    // With true, a file whose name starts with VMS is created. With false, only the name VMS1.tmp
    // is built and no file is made.
    const std::string created = NewTempFileName(tmp.Path(), true);
    EXPECT_EQ(FileNamePart(created).substr(0, 3), "VMS");
    EXPECT_TRUE(FileExists(created));
    const std::string named = NewTempFileName(tmp.Path(), false);
    EXPECT_EQ(FileNamePart(named), "VMS1.tmp");
    EXPECT_FALSE(FileExists(named));
    // For a directory that does not exist, the name is placed in the system temporary path.
    EXPECT_EQ(DirectoryPart(NewTempFileName(tmp.Path() + "/missing", false)), GetTempPath());
}

}  // namespace
