// The options -t, -p, -o<dir>, -n, -q, -l and -h through the built program, alone and together:
// what each run prints on standard output and on standard error, what it leaves on disk and how it
// exits. -t decodes and checks every matching entry and writes nothing; -p sends the entries'
// bytes, in archive order, to standard output and nothing else there; -o<dir> extracts below a
// directory it makes; -n never replaces what has an entry's name; -q leaves out the banner, the
// names and the count; -l lists as -v does; -h and --help show the usage.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "support/Fixtures.h"
#include "support/LegacyZip.h"
#include "support/LittleEndian.h"
#include "support/NamedZip.h"
#include "support/PackedFiles.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"
#include "zip/AbZipTyp.h"

namespace {

namespace fs = std::filesystem;

// Runs the built bxunzip program once per table row and checks the row's exact standard output,
// standard error, exit status and the tree it leaves in a scratch directory; kBanner, a blank
// line, kBannerLine and a second blank line, starts most expected outputs. In each OptionCase row,
// an ArchiveMaker writes or locates the archive for a fresh TempDir, optional callbacks prepare
// the run's directory and check it afterwards, and RunCase expands @ARCHIVE@ and @TOP@ in the
// row's options and expected texts once the archive path is known. Further tests hash what -p
// writes against the fixture set's sizes and SHA-256 values, compare a -t run with an extraction
// of the same damaged archive, and compare a -o<dir> run with a run started inside that directory.
// Exception reports pass through WithoutAddress before comparison, because their address differs
// from run to run.
const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";
// Rows without a usable password expect this line: on standard output for -t, plain and -q runs,
// but on standard error for -p, where standard output holds only entry bytes.
const std::string kPasswordLine = "Falsches oder fehlendes Passwort.\n";

// The archive most rows use: three files and a directory entry, stored, in this order.
const std::string kOne = "first entry\n";
// The explicit length 4 is needed because the literal begins with a NUL byte; the const char*
// constructor would stop there and give an empty string.
const std::string kTwo = std::string("\x00\x01\x02\xFF", 4) + "second, binary";
const std::string kThree = "third entry, the last\n";

// The directory entry "sub/" holds no data, so the names printed, the counts and the listings
// cover three files. Without -d the rows expect sub/two.bin to land flat as two.bin.
std::string ThreeFiles()
{
    return MakeNamedZip({{"one.txt", kOne}, {"sub/", ""}, {"sub/two.bin", kTwo}, {"three.txt", kThree}});
}

// ThreeFiles with the CRC-32 of one.txt wrong in its local header and its central record.
std::string ThreeFilesBadCrc()
{
    const std::string bytes = ThreeFiles();
    // Entry 0 is one.txt; its layout gives the offsets of its central record and its local header.
    const ZipEntryLayout one = ReadZipLayout(bytes).entries.at(0);
    // XOR with a nonzero mask always changes the stored value, so the CRC can no longer match the
    // data.
    const uint32_t wrong = Get32(bytes, one.central + ZipLayout::kCentralCrc) ^ 0x00FF00FFu;
    // Both copies get the same wrong value, so the two headers still agree with each other and the
    // mismatch shows only against the decoded bytes.
    return Patched(Patched(bytes, one.central + ZipLayout::kCentralCrc, U32(wrong)),
                   one.local + kZipLocalHeader.Crc.Offset, U32(wrong));
}

// A stored entry flagged as traditionally encrypted (its 12 bytes stand for an encryption header
// that no password opens), then a plain one.
std::string SecretThenPlain()
{
    // Flag bit 0 (0x0001) marks secret.txt as traditionally encrypted; its data begins with 12
    // bytes, the size of that method's encryption header, then four bytes. plain.txt comes after
    // it, so the rows can show that the run goes on past the entry that fails.
    return MakeNamedZip({{"secret.txt", std::string(12, '\x5A') + "data", 0, 0x0001}, {"plain.txt", "plain\n"}});
}

// A ZIP made on Unix: a file, a symbolic link to it, a directory entry and a file in it.
std::string ZipWithLink()
{
    // The upper 16 bits of the external attributes hold a Unix mode, the ZIP convention for the
    // Unix host: 0100644 a regular file, 0120777 a symbolic link whose data "a.txt" is its target,
    // 0040755 a directory, and 0x10 adds the MS-DOS directory attribute.
    return MakeNamedZip({{"a.txt", "A-bytes\n", kZipHostUnix, 0, "", 0100644u << 16},
                         {"lnk", "a.txt", kZipHostUnix, 0, "", 0120777u << 16},
                         {"d/", "", kZipHostUnix, 0, "", (0040755u << 16) | 0x10},
                         {"d/b.txt", "B-bytes\n", kZipHostUnix, 0, "", 0100644u << 16}});
}

// A tar with a directory, a file in it, a symbolic and a hard link to that file, and a last file.
std::string TarWithLinks()
{
    // Type '5' is a tar directory, '2' a symbolic link and '1' a hard link, each with Linkname
    // naming d/f.txt. The rows expect -t and -p to report only d/f.txt and last.txt.
    return TarEntry(TarFile("d/").Type('5').Mode(0755)) + TarEntry(TarFile("d/f.txt", "tar file\n")) +
           TarEntry(TarFile("s").Type('2').Linkname("d/f.txt")) + TarEntry(TarFile("h").Type('1').Linkname("d/f.txt")) +
           TarEntry(TarFile("last.txt", "last\n")) + TarEnd();
}

// The start of a listing line of an entry of MakeNamedZip (dated 01.01.2025 12:00:00).
std::string Listed(size_t size, const std::string& name)
{
    // Sixteen bytes hold the nine-character field and its terminating NUL.
    char start[16];
    // %9zu right-aligns the size under the nine dashes of the "Größe" column; kOne's 12 bytes, for
    // example, give seven blanks then "12".
    std::snprintf(start, sizeof start, "%9zu", size);
    return start + std::string(" 01.01.2025 12:00:00 ") + name + "\n";
}

// The header printed before the entry lines names the archive by its full path, so rows pass
// "@ARCHIVE@" and Expand fills that in.
std::string ListingOf(const std::string& archive)
{
    return "Inhalt von " + archive +
           "\n\nGröße     Datum      Zeit     Datei\n"
           "--------- ---------- -------- -------------------------------------------------\n";
}

// Three lines only: the rows expect no listing line for the directory entry "sub/".
const std::string kThreeListing = Listed(kOne.size(), "one.txt") + Listed(kTwo.size(), "sub/two.bin") +
                                  Listed(kThree.size(), "three.txt");

// Count lines ending an extraction (Extracted) or a test run (Tested);
// TestFindsWhatExtractionFinds relies on the two differing only in their last word.
std::string Extracted(int n) { return std::to_string(n) + " Datei(en) entpackt.\n"; }
std::string Tested(int n) { return std::to_string(n) + " Datei(en) geprüft.\n"; }
// The entry's name as it is stored in the archive, so a flat extraction reports "b/x.txt" even
// though the kept file is x.txt.
std::string Kept(const std::string& entry) { return "bxunzip: " + entry + ": exists, not replaced\n"; }
// Printed on standard error; the rows expect the run to go on as though the option were absent.
std::string Unknown(const std::string& option) { return "bxunzip: unknown option " + option + " ignored\n"; }

// In the options and the expected texts of a row, @ARCHIVE@ stands for the archive's full path and
// @TOP@ for the test's own directory, which holds the archive and the run's directory "run".
std::string Expand(std::string text, const std::string& archive, const std::string& top)
{
    // Each occurrence of a key is replaced, searching again from the start after every
    // replacement; with top "/tmp/t", "-o@TOP@/run/there" becomes "-o/tmp/t/run/there". When no
    // archive is named, @ARCHIVE@ becomes empty.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@ARCHIVE@", archive}, {"@TOP@", top}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    return text;
}

// The report of an exception names the address it was raised at, which the rows cannot know.
std::string WithoutAddress(const std::string& err)
{
    // An address is " bei ", eight upper-case hex digits and a period, so " bei 0040A1B2." becomes
    // " bei ADDRESS."; only standard error passes through this.
    return std::regex_replace(err, std::regex(" bei [0-9A-F]{8}\\."), " bei ADDRESS.");
}

using ArchiveMaker = std::function<std::string(const TempDir&)>;

// Ignores the TempDir and returns TestData's path, so a fixture is read where it lies and is never
// copied into the test's directory.
ArchiveMaker Fixture(const char* relative)
{
    return [relative](const TempDir&) { return TestData(relative); };
}

// Writes make()'s bytes under name in the test's directory and returns the path WriteFile gives.
ArchiveMaker Made(const char* name, std::string (*make)())
{
    return [name, make](const TempDir& dir) { return dir.WriteFile(name, make()); };
}

// A copy of a fixture of tests/data/packed, dated 01.01.2025 12:00:00 local time as MakeNamedZip's
// entries are: a compressed file's one entry takes the file's own time.
ArchiveMaker Packed(const char* fixture)
{
    // The copy is written into the test's directory because its modification time is changed below
    // and the shared fixture must stay as it is.
    return [fixture](const TempDir& dir) {
        const std::string path = dir.WriteFile(fixture, ReadWholeFile(TestData(std::string("packed/") + fixture)));
        // tm_mon stays 0 (January); tm_year counts from 1900, so 125 gives 2025, and the rest
        // gives 01.01.2025 12:00:00.
        std::tm noon{};
        noon.tm_year = 125;
        noon.tm_mday = 1;
        noon.tm_hour = 12;
        // -1 lets mktime decide whether daylight time is in force, so the result is local noon
        // whatever the zone's rules.
        noon.tm_isdst = -1;
        // utimensat takes the access time first and the modification time second; both are set to
        // the same noon.
        const struct timespec times[2] = {{std::mktime(&noon), 0}, {std::mktime(&noon), 0}};
        // Listing rows expect 01.01.2025 12:00:00 for the entry, and a compressed file's entry
        // carries the file's time, so this date must be in place before the run.
        EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    };
}

// A packed fixture with its bytes changed by `change`.
ArchiveMaker PackedDamaged(const char* fixture, const char* name, std::string (*change)(std::string))
{
    // The name can differ from the fixture's, which lets a row give bzip2 data an .xz name or a
    // Zstandard file the name n.zst. No date is set, so these archives suit no listing row.
    return [=](const TempDir& dir) {
        return dir.WriteFile(name, change(ReadWholeFile(TestData(std::string("packed/") + fixture))));
    };
}

// Integer division: for an odd size the middle byte goes too, so 101 bytes keep 50.
std::string CutToHalf(std::string bytes) { return bytes.substr(0, bytes.size() / 2); }
std::string FlippedInTheMiddle(std::string bytes)
{
    // XOR with 0x55 always changes the byte; the input must hold at least one byte, since index
    // size / 2 must lie inside it.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    return bytes;
}
// Adds four bytes after the last stream or frame, leaving the compressed data itself intact.
std::string WithJunkAfter(std::string bytes) { return bytes + "junk"; }

// The file a compressed file's entry was written to (note.txt) has the compressed file's time.
std::function<void(const std::string&)> NoteDatedAs(const char* archiveName)
{
    // work is the run's directory "run", so its parent is the TempDir where Packed wrote the
    // archive under archiveName.
    return [archiveName](const std::string& work) {
        const fs::path archive = fs::path(work).parent_path() / archiveName;
        EXPECT_EQ(fs::last_write_time(work + "/note.txt"), fs::last_write_time(archive));
    };
}

// Rows are initialized positionally; contents and after have defaults, so a row may end at tree.
struct OptionCase {
    const char* what;
    std::vector<std::string> options;                // before the archive
    // Called with the test's TempDir after before has run; an empty function means the run names
    // no archive, only options and masks.
    ArchiveMaker archive;                            // its path; null: no archive named
    std::vector<std::string> masks;                  // after it
    // Receives the run's directory, which exists and is empty when this is called.
    std::function<void(const std::string& work)> before;  // what the run's directory holds first
    int exitCode;
    std::string out;   // all of standard output
    std::string err;   // all of standard error
    // The form the rows expect: paths below the run's directory, sorted, separated by blanks,
    // directories ending in "/" (e.g. "dest/ dest/one.txt").
    std::string tree;  // ListTree of the run's directory afterwards
    // Each named file is read after the run and compared with its bytes in full; the paths are
    // relative to the run's directory.
    std::map<std::string, std::string> contents = {};     // files below it with the bytes they must hold
    std::function<void(const std::string& work)> after = nullptr;
};

// Each row gets a fresh TempDir, so no row sees another's files. The archive lives in the TempDir
// beside "run", outside the directory the tree is taken of, so it never shows in tree. The
// arguments are the expanded options, then the archive, then the masks as written.
void RunCase(const OptionCase& c)
{
    // Labels every failure inside this call with the row's description.
    SCOPED_TRACE(c.what);
    TempDir top;
    const std::string work = top / "run";
    // An ASSERT here returns from RunCase only, so the remaining rows of the table still run.
    ASSERT_TRUE(fs::create_directory(work));
    if (c.before)
        c.before(work);
    // The archive is made after before, so setup callbacks cannot depend on its path; with no
    // maker the path is empty and @ARCHIVE@ expands to nothing.
    const std::string archive = c.archive ? c.archive(top) : std::string();
    std::vector<std::string> args;
    for (const std::string& option : c.options)
        args.push_back(Expand(option, archive, top.Path()));
    if (c.archive)
        args.push_back(archive);
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    const ProgramResult r = RunBxunzip(args, work);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Standard output and standard error are compared whole, not by search, so any extra line
    // fails the row.
    EXPECT_EQ(r.out, Expand(c.out, archive, top.Path()));
    EXPECT_EQ(WithoutAddress(r.err), Expand(c.err, archive, top.Path()));
    EXPECT_EQ(ListTree(work), c.tree);
    for (const auto& [name, bytes] : c.contents)
        EXPECT_EQ(ReadWholeFile(work + "/" + name), bytes) << name;
    // Runs last, for checks the fields cannot express, such as whether a path is still a symbolic
    // link or which time a file carries.
    if (c.after)
        c.after(work);
}

// Parent directories are made first, so setup can place files such as dest/three.txt before the
// program creates dest.
void MakeFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    // This ASSERT returns from MakeFile only, not from the test.
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(Options, WhatEachRunPrintsWritesAndReturns)
{
    // Names are printed as stored, one per line, and the directory entry "sub/" is not printed.
    const std::string threeNames = "one.txt\nsub/two.bin\nthree.txt\n";
    // The tree of a plain extraction: without -d, sub/two.bin lands flat as two.bin.
    const std::string threeFlat = "one.txt three.txt two.bin";
    const std::vector<OptionCase> cases = {
        // ---- -t
        {"-t tests every entry and writes nothing", {"-t"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + threeNames + Tested(3), "", ""},
        {"-t with masks", {"-t"}, Made("a.zip", ThreeFiles), {"*.txt"}, nullptr, 0,
         kBanner + "one.txt\nthree.txt\n" + Tested(2), "", ""},
        {"-t with a mask that matches nothing", {"-t"}, Made("a.zip", ThreeFiles), {"*.doc"}, nullptr, 3,
         kBanner + Tested(0), "bxunzip: no entry matches *.doc\n", ""},
        {"-t over files of the entries' names leaves them", {"-t"}, Made("a.zip", ThreeFiles), {},
         [](const std::string& work) { MakeFile(work + "/one.txt", "mine\n"); }, 0, kBanner + threeNames + Tested(3),
         "", "one.txt", {{"one.txt", "mine\n"}}},
        {"-t finds a wrong CRC", {"-t"}, Made("a.zip", ThreeFilesBadCrc), {}, nullptr, 3,
         kBanner + threeNames + Tested(2), FailureLine("one.txt", "Failed CRC Check"), ""},
        {"-t finds altered AES data", {"-t", "-q", "-ssecret-A"}, Fixture("zip/aes128-altered.zip"), {}, nullptr, 3, "",
         FailureLine("mu-aes.txt", "Failed authentication check - data damaged or altered"), ""},
        {"-t opens AES entries with their password", {"-t", "-ssecret-A"}, Fixture("zip/aes256-7zz.zip"), {}, nullptr,
         0, kBanner + "mu-aes.txt\nnu-aes.bin\n" + Tested(2), "", ""},
        {"-t without a password", {"-t"}, Made("a.zip", SecretThenPlain), {}, nullptr, 3,
         kBanner + kPasswordLine + "plain.txt\n" + Tested(1), FailureLine("secret.txt", "wrong password"), ""},
        {"-t finds a damaged tar header", {"-t"}, Fixture("tar/damaged-header.tar"), {}, nullptr, 3,
         kBanner + "d/one.txt\nd/three.txt\n" + Tested(2), FailureLine("d/two.txt", "damaged header, skipped"), ""},
        {"-t of a tar with links and -d makes neither links nor directories", {"-t", "-d"},
         Made("a.tar", TarWithLinks), {}, nullptr, 0, kBanner + "d/f.txt\nlast.txt\n" + Tested(2), "", ""},
        {"-t finds a gzip member's wrong CRC", {"-t"}, Fixture("gz/gzip-bad-crc.gz"), {}, nullptr, 3,
         kBanner + "alpha-badcrc.txt\n" + Tested(0), FailureLine("alpha-badcrc.txt", "Bad CRC"), ""},
        {"-T is -t", {"-T"}, Made("a.zip", ThreeFiles), {"one.txt"}, nullptr, 0, kBanner + "one.txt\n" + Tested(1), "",
         ""},

        // ---- -p
        {"-p sends the bytes alone", {"-p"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, kOne + kTwo + kThree, "", ""},
        {"-p takes the entries in archive order, whatever the order of the masks", {"-p"},
         Made("a.zip", ThreeFiles), {"three.txt", "one.txt"}, nullptr, 0, kOne + kThree, "", ""},
        {"-p with a wrong CRC: the bytes, then the failure", {"-p"}, Made("a.zip", ThreeFilesBadCrc), {}, nullptr,
         3, kOne + kTwo + kThree, FailureLine("one.txt", "Failed CRC Check"), ""},
        {"-p without a password: the password line on standard error", {"-p"}, Made("a.zip", SecretThenPlain), {},
         nullptr, 3, "plain\n", kPasswordLine + FailureLine("secret.txt", "wrong password"), ""},
        {"-p of a missing archive", {"-p"}, [](const TempDir& dir) { return dir / "missing.zip"; }, {}, nullptr, 2, "",
         "Datei \"@ARCHIVE@\" nicht gefunden.\n", ""},
        {"-p without an archive: the usage on standard error", {"-p"}, nullptr, {}, nullptr, 0, "", kUsage, ""},
        {"-p with a mask that matches nothing", {"-p"}, Made("a.zip", ThreeFiles), {"x*"}, nullptr, 3, "",
         "bxunzip: no entry matches x*\n", ""},
        {"-p sends no directory and no link", {"-p", "-d"}, Made("a.zip", ZipWithLink), {}, nullptr, 0,
         "A-bytes\nB-bytes\n", "", ""},
        {"-p of a tar: its files, nothing made for its links and directories", {"-p", "-d"},
         Made("a.tar", TarWithLinks), {}, nullptr, 0, "tar file\nlast\n", "", ""},
        {"-p of a gzip file", {"-p"},
         Made("a.gz", [] { return GzipMember(GzipEntry("gzip member data\n").Name("g.txt")); }), {}, nullptr, 0,
         "gzip member data\n", "", ""},
        {"-p with a damaged gzip member: the failure", {"-p"},
         Made("a.gz", [] { return GzipMember(GzipEntry("gzip member data\n").Name("g.txt").Crc(1)); }), {}, nullptr,
         3, "gzip member data\n", FailureLine("g.txt", "Bad CRC"), ""},

        // ---- -o<dir>
        {"-o extracts below a directory it makes with its parents", {"-odest/sub"}, Made("a.zip", ThreeFiles), {},
         nullptr, 0, kBanner + threeNames + Extracted(3), "",
         "dest/ dest/sub/ dest/sub/one.txt dest/sub/three.txt dest/sub/two.bin"},
        {"-o with -d", {"-d", "-odest/"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + threeNames + Extracted(3), "", "dest/ dest/one.txt dest/sub/ dest/sub/two.bin dest/three.txt"},
        {"-o with an absolute path to an existing directory", {"-o@TOP@/run/there"}, Made("a.zip", ThreeFiles),
         {"one.txt"}, [](const std::string& work) { fs::create_directory(work + "/there"); }, 0,
         kBanner + "one.txt\n" + Extracted(1), "", "there/ there/one.txt"},
        {"-o alone is ignored, with its line", {"-o"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + threeNames + Extracted(3), Unknown("-o"), threeFlat},
        {"-o naming a path through a file ends the run with the report", {"-ofile/x"}, Made("a.zip", ThreeFiles), {},
         [](const std::string& work) { MakeFile(work + "/file", "a file\n"); }, 1, kBanner,
         "Exception EInOutError in Modul bxunzip bei ADDRESS.\n"
         "Cannot create directory @TOP@/run/file/x: Not a directory.\n",
         "file"},
        {"-o of an archive that does not open makes nothing", {"-odest"},
         Made("a.zip", [] { return std::string("not a zip archive at all"); }), {}, nullptr, 1, kBanner,
         "Exception EAbUnhandledType in Modul bxunzip bei ADDRESS.\n" + kUnhandledTypeMessage + ".\n", ""},
        {"-o with -t makes nothing", {"-t", "-odest"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + threeNames + Tested(3), "", ""},
        {"-o with -p makes nothing", {"-odest", "-p"}, Made("a.zip", ThreeFiles), {"one.txt"}, nullptr, 0, kOne, "",
         ""},

        // ---- -n
        {"-n keeps an existing file, and that is no failure", {"-n"}, Made("a.zip", ThreeFiles), {},
         [](const std::string& work) { MakeFile(work + "/one.txt", "mine\n"); }, 0,
         kBanner + "sub/two.bin\nthree.txt\n" + Extracted(2), Kept("one.txt"), threeFlat,
         {{"one.txt", "mine\n"}, {"two.bin", kTwo}}},
        {"-n keeps an existing link and writes nothing through it", {"-n"}, Made("a.zip", ThreeFiles), {"one.txt"},
         [](const std::string& work) {
             // one.txt becomes a symbolic link to real.txt; real.txt must still hold "real\n"
             // afterwards, so nothing may be written through the link.
             MakeFile(work + "/real.txt", "real\n");
             fs::create_symlink("real.txt", work + "/one.txt");
         },
         0, kBanner + Extracted(0), Kept("one.txt"), "one.txt real.txt", {{"real.txt", "real\n"}},
         [](const std::string& work) { EXPECT_TRUE(fs::is_symlink(work + "/one.txt")); }},
        {"-n: of two entries of one flat name the first stays", {"-n"},
         Made("a.zip", [] { return MakeNamedZip({{"a/x.txt", "first\n"}, {"b/x.txt", "second\n"}}); }), {}, nullptr,
         0, kBanner + "a/x.txt\n" + Extracted(1), Kept("b/x.txt"), "x.txt", {{"x.txt", "first\n"}}},
        {"-n -d keeps what has the names of a tar's file, link and hard link", {"-n", "-d"},
         Made("a.tar", TarWithLinks), {},
         [](const std::string& work) {
             // Files already stand at the names of the tar's regular file, its symbolic link and
             // its hard link; all three must keep their own bytes.
             MakeFile(work + "/d/f.txt", "mine f\n");
             MakeFile(work + "/s", "mine s\n");
             MakeFile(work + "/h", "mine h\n");
         },
         0, kBanner + "last.txt\n" + Extracted(1), Kept("d/f.txt") + Kept("s") + Kept("h"), "d/ d/f.txt h last.txt s",
         {{"d/f.txt", "mine f\n"}, {"s", "mine s\n"}, {"h", "mine h\n"}, {"last.txt", "last\n"}}},
        {"-n -d keeps a file where a ZIP link would go", {"-d", "-n"}, Made("a.zip", ZipWithLink), {},
         [](const std::string& work) { MakeFile(work + "/lnk", "mine\n"); }, 0,
         kBanner + "a.txt\nd/b.txt\n" + Extracted(2), Kept("lnk"), "a.txt d/ d/b.txt lnk", {{"lnk", "mine\n"}},
         [](const std::string& work) { EXPECT_FALSE(fs::is_symlink(work + "/lnk")); }},
        {"-n with a directory where a file goes: still its failure", {"-n"}, Made("a.zip", ThreeFiles), {"one.txt"},
         [](const std::string& work) { fs::create_directory(work + "/one.txt"); }, 3, kBanner + "one.txt\n" + Extracted(0),
         FailureLine("one.txt", "cannot create file: Is a directory"), "one.txt/"},
        {"-n with -o", {"-n", "-odest"}, Made("a.zip", ThreeFiles), {},
         [](const std::string& work) { MakeFile(work + "/dest/three.txt", "mine\n"); }, 0,
         kBanner + "one.txt\nsub/two.bin\n" + Extracted(2), Kept("three.txt"),
         "dest/ dest/one.txt dest/three.txt dest/two.bin", {{"dest/three.txt", "mine\n"}}},
        {"-n with -p sends every entry", {"-n", "-p"}, Made("a.zip", ThreeFiles), {},
         [](const std::string& work) { MakeFile(work + "/one.txt", "mine\n"); }, 0, kOne + kTwo + kThree, "",
         "one.txt"},

        // ---- -q
        {"-q extracts without banner, names or count", {"-q"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, "", "",
         threeFlat},
        {"-q keeps the failure lines and the exit status", {"-q"}, Made("a.zip", ThreeFilesBadCrc), {}, nullptr, 3,
         "", FailureLine("one.txt", "Failed CRC Check"), "one.txt three.txt two.bin"},
        {"-q keeps the password line", {"-q"}, Made("a.zip", SecretThenPlain), {}, nullptr, 3, kPasswordLine,
         FailureLine("secret.txt", "wrong password"), "plain.txt"},
        {"-q keeps the line of a missing archive", {"-q"}, [](const TempDir& dir) { return dir / "missing.zip"; }, {},
         nullptr, 2, "Datei \"@ARCHIVE@\" nicht gefunden.\n", "", ""},
        {"-q keeps the listing", {"-q", "-v"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         ListingOf("@ARCHIVE@") + kThreeListing, "", ""},
        {"-q with -t", {"-q", "-t"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, "", "", ""},
        {"-q without an archive: the usage alone", {"-q"}, nullptr, {}, nullptr, 0, kUsage, "", ""},
        {"-q keeps the line of an unknown option", {"-q", "-z"}, Made("a.zip", ThreeFiles), {"one.txt"}, nullptr, 0,
         "", Unknown("-z"), "one.txt"},

        // ---- -l, -h, --help and unknown options
        {"-l lists as -v", {"-l"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + ListingOf("@ARCHIVE@") + kThreeListing, "", ""},
        {"-h shows the usage and extracts nothing", {"-h"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + kUsage, "", ""},
        {"--help", {"--help"}, nullptr, {}, nullptr, 0, kBanner + kUsage, "", ""},
        {"/h", {"/h"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, kBanner + kUsage, "", ""},
        {"-h with -p: the usage where it was asked for", {"-p", "-h"}, nullptr, {}, nullptr, 0, kBanner + kUsage, "",
         ""},
        {"unknown options are named and ignored", {"-z", "--verbose", "-"}, Made("a.zip", ThreeFiles), {"one.txt"},
         nullptr, 0, kBanner + "one.txt\n" + Extracted(1), Unknown("-z") + Unknown("--verbose") + Unknown("-"),
         "one.txt"},

        // ---- what wins
        {"-t wins over -p", {"-p", "-t"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, kBanner + threeNames + Tested(3),
         "", ""},
        {"the listing wins over -t and -p", {"-t", "-p", "-v"}, Made("a.zip", ThreeFiles), {}, nullptr, 0,
         kBanner + ListingOf("@ARCHIVE@") + kThreeListing, "", ""},
        {"the help wins over the listing", {"-l", "-h"}, Made("a.zip", ThreeFiles), {}, nullptr, 0, kBanner + kUsage,
         "", ""},
        {"-p with -q: the bytes alone", {"-q", "-p"}, Made("a.zip", ThreeFiles), {"sub/*"}, nullptr, 0, kTwo, "", ""},
    };
    // Rows run in table order, but each in its own TempDir, so the order does not affect the
    // results.
    for (const OptionCase& c : cases)
        RunCase(c);
}

// Containers built on ZIP, as their own tools wrote them (tests/data/make_kind_fixtures.sh): a .jar
// by jar, with data descriptors, and an .epub by zip, its "mimetype" stored first.
TEST(Options, ContainersBuiltOnZipAreZipArchives)
{
    // Printed in the order jar stored the entries, each with its full path.
    const std::string jarNames = "META-INF/MANIFEST.MF\norg/example/Hello.txt\norg/example/data.properties\n";
    const std::string hello = "class Hello, as text\n";
    // The second row extracts with -d, so the directory entries give the tree; the fourth runs
    // without -d and extracts flat.
    const std::vector<OptionCase> cases = {
        {".jar tested", {"-t"}, Fixture("kinds/app.jar"), {}, nullptr, 0, kBanner + jarNames + Tested(3), "", ""},
        {".jar extracted with its tree", {"-d"}, Fixture("kinds/app.jar"), {}, nullptr, 0,
         kBanner + jarNames + Extracted(3), "",
         "META-INF/ META-INF/MANIFEST.MF org/ org/example/ org/example/Hello.txt org/example/data.properties",
         {{"org/example/Hello.txt", hello}}},
        {".jar, one class to standard output", {"-p"}, Fixture("kinds/app.jar"), {"*/Hello.txt"}, nullptr, 0, hello,
         "", ""},
        {".epub extracted flat", {}, Fixture("kinds/book.epub"), {}, nullptr, 0,
         kBanner + "mimetype\nMETA-INF/container.xml\nOEBPS/ch1.xhtml\n" + Extracted(3), "",
         "ch1.xhtml container.xml mimetype", {{"mimetype", "application/epub+zip"}}},
        {".epub under another case", {"-q", "-p"}, [](const TempDir& dir) {
             // The same book written under an upper-case name; the row expects the same output as
             // the lower-case one.
             return dir.WriteFile("BOOK.EPUB", ReadWholeFile(TestData("kinds/book.epub")));
         }, {"mimetype"}, nullptr, 0, "application/epub+zip", "", ""},
    };
    // Same runner as the options table, with the same fresh directory per row.
    for (const OptionCase& c : cases)
        RunCase(c);
}

// The compressed files (.xz, .bz2, .zst, each by its own tool) and the compressed tars (.txz,
// .tar.xz, .tbz2, .tzst): one entry, named after the file without its extension (".tar" for the
// short tar extensions), holding the decompressed data, dated as the file is. Every stream of a
// file is taken; damage fails the entry and leaves nothing.
TEST(Options, CompressedFilesAreOneEntry)
{
    // The text every note.txt fixture decompresses to; rows compare extracted files and -p output
    // with it.
    const std::string note = PackedNoteText();
    // Checks the tar that a compressed tar gives: its exact size, "tree/" at offset 0 where the
    // first header's name begins, and kPackedTreeB anywhere inside it.
    const auto isTheTar = [](const std::string& work) {
        const std::string tar = ReadWholeFile(work + "/tree.tar");
        EXPECT_EQ(tar.size(), kPackedTreeTarSize);
        EXPECT_EQ(tar.substr(0, 5), "tree/");
        EXPECT_NE(tar.find(kPackedTreeB), std::string::npos);
    };
    // One failure line for every damaged format, whether xz, bzip2 or Zstandard.
    const std::string damaged = FailureLine("note.txt", "damaged compressed data");
    const std::vector<OptionCase> cases = {
        {".xz extracted", {}, Packed("note.txt.xz"), {}, nullptr, 0, kBanner + "note.txt\n" + Extracted(1), "",
         "note.txt", {{"note.txt", note}}, NoteDatedAs("note.txt.xz")},
        {".bz2 extracted", {}, Packed("note.txt.bz2"), {}, nullptr, 0, kBanner + "note.txt\n" + Extracted(1), "",
         "note.txt", {{"note.txt", note}}, NoteDatedAs("note.txt.bz2")},
        {".zst extracted below -o", {"-oout"}, Packed("note.txt.zst"), {}, nullptr, 0,
         kBanner + "note.txt\n" + Extracted(1), "", "out/ out/note.txt", {{"out/note.txt", note}}},
        {".xz listed: the size the data decodes to, the file's time", {"-v"}, Packed("note.txt.xz"), {}, nullptr, 0,
         kBanner + ListingOf("@ARCHIVE@") + Listed(note.size(), "note.txt"), "", ""},
        {".bz2 listed", {"-l"}, Packed("note.txt.bz2"), {}, nullptr, 0,
         kBanner + ListingOf("@ARCHIVE@") + Listed(note.size(), "note.txt"), "", ""},
        {".zst tested", {"-t"}, Packed("note.txt.zst"), {}, nullptr, 0, kBanner + "note.txt\n" + Tested(1), "", ""},
        {".bz2 to standard output", {"-p"}, Packed("note.txt.bz2"), {}, nullptr, 0, note, "", ""},
        {"an existing file kept with -n", {"-n"}, Packed("note.txt.xz"), {},
         [](const std::string& work) { MakeFile(work + "/note.txt", "mine\n"); }, 0, kBanner + Extracted(0),
         Kept("note.txt"), "note.txt", {{"note.txt", "mine\n"}}},
        {"a mask that does not name the entry", {}, Packed("note.txt.zst"), {"other*"}, nullptr, 3,
         kBanner + Extracted(0), "bxunzip: no entry matches other*\n", ""},
        {".xz of two streams: both", {"-p"}, Packed("two-streams.xz"), {}, nullptr, 0, kPackedTwoStreams, "", ""},
        {".bz2 of two streams: both", {"-p"}, Packed("two-streams.bz2"), {}, nullptr, 0, kPackedTwoStreams, "", ""},
        {".zst of two frames: both", {}, Packed("two-streams.zst"), {}, nullptr, 0,
         kBanner + "two-streams\n" + Extracted(1), "", "two-streams", {{"two-streams", kPackedTwoStreams}}},
        {".txz gives its tar", {}, Packed("tree.txz"), {}, nullptr, 0, kBanner + "tree.tar\n" + Extracted(1), "",
         "tree.tar", {}, isTheTar},
        {".tar.xz gives its tar, with -d too", {"-d"}, Packed("tree.tar.xz"), {}, nullptr, 0,
         kBanner + "tree.tar\n" + Extracted(1), "", "tree.tar", {}, isTheTar},
        {".tbz2 gives its tar", {}, Packed("tree.tbz2"), {}, nullptr, 0, kBanner + "tree.tar\n" + Extracted(1), "",
         "tree.tar", {}, isTheTar},
        {".tzst listed", {"-v"}, Packed("tree.tzst"), {}, nullptr, 0,
         kBanner + ListingOf("@ARCHIVE@") + Listed(kPackedTreeTarSize, "tree.tar"), "", ""},
        {".xz cut short", {}, PackedDamaged("note.txt.xz", "note.txt.xz", CutToHalf), {}, nullptr, 3,
         kBanner + "note.txt\n" + Extracted(0), damaged, ""},
        {".bz2 with a byte flipped, over a file of the name", {}, PackedDamaged("note.txt.bz2", "note.txt.bz2",
         FlippedInTheMiddle), {}, [](const std::string& work) { MakeFile(work + "/note.txt", "mine\n"); }, 3,
         kBanner + "note.txt\n" + Extracted(0), damaged, "note.txt", {{"note.txt", "mine\n"}}},
        {".zst with junk after its frame", {"-t"}, PackedDamaged("note.txt.zst", "note.txt.zst", WithJunkAfter), {},
         nullptr, 3, kBanner + "note.txt\n" + Tested(0), damaged, ""},
        {"a .xz that is a bzip2 file", {}, PackedDamaged("note.txt.bz2", "note.txt.xz", WithJunkAfter), {}, nullptr, 1,
         kBanner, "Exception EAbUnhandledType in Modul bxunzip bei ADDRESS.\n" + kUnhandledTypeMessage + ".\n", ""},
    };
    // The Packed rows' archives carry the fixed date; the PackedDamaged rows' do not, and none of
    // them lists.
    for (const OptionCase& c : cases)
        RunCase(c);
}

// What -p sends is each entry's content, byte for byte, one after the other in archive order: for
// stored and deflated entries, the legacy methods, the library methods, AES and gzip members. The
// fixture set's expectations give every file's size and SHA-256 in archive order.
TEST(Options, PipedBytesAreTheEntriesContents)
{
    // Each id names a case of the fixture set, whose first run gives the files in archive order
    // with their sizes and SHA-256 values.
    const char* const ids[] = {"zip-stored",    "zip-deflate-levels", "zip-shrink",  "zip-reduce4",
                               "zip-implode-8k3", "zip-deflate64-v21", "zip-bzip2-7zz", "zip-xz-7zz",
                               "zip-lzma-eos",  "zip-zstd-py",        "zip-aes128-7zz", "zip-legacy-encrypted",
                               "gz-multi-member", "gz-named"};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        // The case's archive and its runs come from the fixture set's expectations, not from this
        // file.
        const FixtureCase& fixture = FixtureById(id);
        const FixtureRun& run = fixture.runs.at(0);
        // Only a clean expected run gives a full list of files to match -p against; a fatal
        // assertion in the test body ends the whole test, later ids included.
        ASSERT_EQ(run.exit, 0);
        TempDir dir;
        // The password comes from the fixture run's expectations, given as -s followed directly by
        // the text.
        std::vector<std::string> args = {"-p"};
        if (run.hasPassword)
            args.push_back("-s" + run.password);
        // The archive stays in the test data, so the run's directory must still be empty
        // afterwards, as -p writes nothing to disk.
        args.push_back(TestData(fixture.archive));
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ListTree(dir.Path()), "");
        // The offset into standard output where the current file's bytes begin; with sizes 10 and
        // 5, the slices are [0,10) and [10,15), and the output must end at 15.
        size_t at = 0;
        for (const FixtureFile& file : run.files) {
            const auto size = static_cast<size_t>(file.size);
            // Checked before substr so a short output fails with the file's first path (or "?")
            // instead of hashing a truncated slice.
            ASSERT_LE(at + size, r.out.size()) << (file.paths.empty() ? "?" : file.paths[0]);
            EXPECT_EQ(Sha256Hex(r.out.substr(at, size)), file.sha256) << (file.paths.empty() ? "?" : file.paths[0]);
            at += size;
        }
        // Any byte after the last file's content means -p wrote something besides entry data.
        EXPECT_EQ(at, r.out.size()) << "bytes beyond the entries";
    }
}

// A reader that stops reading ends a -p run: the program does not go on decoding into nothing,
// and reports the failed write as every other failed write to standard output.
TEST(Options, PipeIntoAClosedReaderEndsTheRun)
{
    // Three stored files, so -p has output to write once the reader is gone.
    TempDir dir;
    const std::string archive = dir.WriteFile("a.zip", ThreeFiles());
    // soBrokenPipe sets how standard output is connected for this run; only the exit status and
    // standard error are checked.
    const ProgramResult r = RunBxunzip({"-p", archive}, dir.Path(), "", soBrokenPipe);
    EXPECT_EQ(r.exitCode, 1);
    // The address is normalized as in every other report of an exception.
    EXPECT_EQ(WithoutAddress(r.err),
              "Exception EInOutError in Modul bxunzip bei ADDRESS.\nStandard output could not be written: Broken "
              "pipe.\n");
}

// A damaged archive: its path and the options of its runs.
struct Damaged {
    // Like OptionCase, but with no expected texts: the extraction's own output is the expectation
    // for the -t run.
    const char* what;
    ArchiveMaker archive;
    std::vector<std::string> options;
};

// Entry 1's packed data must be longer than 216 bytes, since sixteen 0xFF bytes overwrite it from
// offset 200.
std::string DeflatedDamagedInTheMiddle()
{
    std::string bytes = ReadWholeFile(TestData("zip/deflate-levels.zip"));
    const ZipEntryLayout entry = ReadZipLayout(bytes).entries.at(1);
    for (size_t i = 0; i < 16; ++i)
        bytes[entry.data + 200 + i] = static_cast<char>(0xFF);
    return bytes;
}

std::string ImplodedHalfItsData()
{
    const std::string bytes = ReadWholeFile(TestData("zip/implode-4k2.zip"));
    const ZipEntryLayout e = ReadZipLayout(bytes).entries.at(0);
    // The packed size is halved in both headers, so the decoder receives half its input; 1001
    // would become 500.
    const uint32_t half = e.packedSize / 2;
    return Patched(Patched(bytes, e.central + ZipLayout::kCentralPacked, U32(half)), e.local + ZipLayout::kLocalPacked,
                   U32(half));
}

// Four bytes from the middle of the first entry's packed data are inverted; the headers are left
// as they were.
std::string Bzip2FlippedInTheMiddle()
{
    std::string bytes = ReadWholeFile(TestData("zip/bzip2-7zz.zip"));
    const ZipEntryLayout e = ReadZipLayout(bytes).entries.at(0);
    for (size_t i = e.data + e.packedSize / 2; i < e.data + e.packedSize / 2 + 4; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    return bytes;
}

// The second entry's local header offset pointing at the first entry's.
std::string SharedLocalData()
{
    // The first two entries are needed, so that the second can point at the first.
    const std::string bytes = ReadWholeFile(TestData("zip/stored.zip"));
    const ZipLayout layout = ReadZipLayout(bytes);
    // Only the second entry's central record changes, so its local header offset equals the first
    // entry's and both entries are read from the same local header.
    return Patched(bytes, layout.entries.at(1).central + ZipLayout::kCentralOffset,
                   U32(static_cast<uint32_t>(layout.entries.at(0).local)));
}

std::string StoredWithVersion64()
{
    const std::string bytes = ReadWholeFile(TestData("zip/stored.zip"));
    // Entry 2's central "version needed" becomes 64; the fixture must hold at least three entries.
    return Patched(bytes, ReadZipLayout(bytes).entries.at(2).central + ZipLayout::kCentralNeeded, U16(64));
}

std::string TarSizePastTheEnd()
{
    // The second header claims 1 << 20 (1048576) bytes, but only 700 follow and no end blocks, so
    // its data would run past the end of the archive.
    return TarEntry(TarFile("a.txt", std::string(100, 'a'))) + TarEntry(TarFile("b.txt", std::string(700, 'b')).Size(1 << 20));
}

std::string GzipCutInItsData()
{
    const std::string bytes = ReadWholeFile(TestData("gz/gzip-named.gz"));
    // Half of the file: the header stays whole, while the deflate data and trailer are cut.
    return bytes.substr(0, bytes.size() / 2);
}

// -t finds what the extraction finds in every damaged archive: the same exit status, the same
// failure lines, the same names printed and the same count; and it leaves its directory empty.
TEST(Options, TestFindsWhatExtractionFinds)
{
    // Every row's extraction is expected to fail; the loop checks that before the two runs are
    // compared.
    const std::vector<Damaged> cases = {
        {"bad CRC", Fixture("zip/bad-crc.zip"), {}},
        {"AES data altered", Fixture("zip/aes128-altered.zip"), {"-ssecret-A"}},
        {"AES entry with a bad CRC-32", Fixture("zip/aes256-ae1-badcrc.zip"), {"-ssecret-A"}},
        {"AES packed data too short", Fixture("zip/aes128-short.zip"), {"-ssecret-A"}},
        {"AES key strength unknown", Fixture("zip/aes128-strength4.zip"), {"-ssecret-A"}},
        {"PPMd refused", Fixture("zip/ppmd.zip"), {}},
        {"strong encryption", Fixture("zip/strong-flag.zip"), {}},
        {"legacy entries with a wrong password", Fixture("zip/legacy-encrypted.zip"), {"-swrong"}},
        {"deflated entries with a wrong password", Fixture("zip/encrypted-deflated-first.zip"), {"-swrong"}},
        {"encrypted entries without a password", Fixture("zip/encrypted-mixed.zip"), {}},
        {"a damaged tar header", Fixture("tar/damaged-header.tar"), {}},
        {"a damaged tar header, with -d", Fixture("tar/damaged-header.tar"), {"-d"}},
        {"gzip CRC", Fixture("gz/gzip-bad-crc.gz"), {}},
        {"gzip size", Fixture("gz/gzip-bad-isize.gz"), {}},
        {"gzip deflate data refused on opening", Fixture("gz/gzip-corrupt-deflate.gz"), {}},
        {"a ZIP whose end record is not found", Fixture("zip/comment-signature.zip"), {}},
        {"deflate data damaged", Made("a.zip", DeflatedDamagedInTheMiddle), {}},
        {"imploded data cut to half", Made("a.zip", ImplodedHalfItsData), {}},
        {"bzip2 data flipped", Made("a.zip", Bzip2FlippedInTheMiddle), {}},
        {"two entries sharing local data", Made("a.zip", SharedLocalData), {}},
        {"a version needed that is not decoded", Made("a.zip", StoredWithVersion64), {}},
        {"a tar member's size past the end", Made("a.tar", TarSizePastTheEnd), {}},
        {"a gzip member cut in its data", Made("a.gz", GzipCutInItsData), {}},
        {"an xz file cut short", PackedDamaged("note.txt.xz", "note.txt.xz", CutToHalf), {}},
        {"a bzip2 file with a byte flipped", PackedDamaged("note.txt.bz2", "note.txt.bz2", FlippedInTheMiddle), {}},
        {"a Zstandard file with junk after its frame", PackedDamaged("note.txt.zst", "n.zst", WithJunkAfter), {}},
        {"a compressed tar cut short", PackedDamaged("tree.tzst", "tree.tzst", CutToHalf), {}},
    };
    // Each row uses two empty directories, one per run, so neither run can see what the other
    // wrote.
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        const std::string archive = c.archive(top);
        const std::string extracted = top / "extracted";
        const std::string tested = top / "tested";
        ASSERT_TRUE(fs::create_directory(extracted) && fs::create_directory(tested));
        // The extraction runs first with the row's options and the archive; the test run then gets
        // the same list with -t in front, so only -t differs.
        std::vector<std::string> args = c.options;
        args.push_back(archive);
        const ProgramResult x = RunBxunzip(args, extracted);
        args.insert(args.begin(), "-t");
        const ProgramResult t = RunBxunzip(args, tested);
        // A row whose extraction succeeds would prove nothing about -t, so it is reported as such.
        EXPECT_NE(x.exitCode, 0) << "the extraction finds nothing wrong";
        EXPECT_EQ(t.exitCode, x.exitCode);
        EXPECT_EQ(WithoutAddress(t.err), WithoutAddress(x.err));
        // The only expected difference is the last count line: "2 Datei(en) entpackt.\n" becomes
        // "2 Datei(en) geprüft.\n". The leading blank keeps the number, and rfind takes the final
        // count line; without one, both outputs must match verbatim.
        std::string expectedOut = x.out;
        if (const size_t at = expectedOut.rfind(" Datei(en) entpackt.\n"); at != std::string::npos)
            expectedOut.replace(at, std::string(" Datei(en) entpackt.\n").size(), " Datei(en) geprüft.\n");
        EXPECT_EQ(t.out, expectedOut);
        // -t must leave its directory empty even when the extraction wrote files before failing.
        EXPECT_EQ(ListTree(tested), "");
    }
}

// Hostile archives extracted with -o<dir>: the run does below the directory exactly what it does
// when started in it, and nothing outside it changes. The directory lies as deep below the test's
// own as the reference run's, so that names climbing out of one would reach the same places.
// The names in a directory (not below it), sorted, separated by blanks.
std::string Names(const std::string& directory)
{
    // Only the directory's own entries are read, not what lies below them; a missing directory
    // makes directory_iterator throw.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : " ") + name;
    return out;
}

// Same shape as Damaged; here each archive runs twice, once in place and once with -o.
struct HostileRow {
    const char* what;
    ArchiveMaker archive;
    std::vector<std::string> options;
};

std::string ClimbingZipNames()
{
    // Names with "..", a leading "/", a bare "..", and one ordinary name, ok.txt, which is
    // expected to land normally.
    return MakeNamedZip({{"../up.txt", "up\n"},
                         {"a/../../up2.txt", "up2\n"},
                         {"../../outside/target", "overwritten\n"},
                         {"/abs-A.txt", "absolute\n"},
                         {"..", "dots\n"},
                         {"ok.txt", "ok\n"}});
}

std::string EscapingZipLinks()
{
    // "up" is a link two levels up, and "up/target" is a file whose path goes through it; "abs"
    // points at an absolute directory, and "in" points at ok.txt beside it.
    return MakeNamedZip({{"up", "../../outside", kZipHostUnix, 0, "", 0120777u << 16},
                         {"up/target", "through a link\n", kZipHostUnix, 0, "", 0100644u << 16},
                         {"abs", "/etc", kZipHostUnix, 0, "", 0120777u << 16},
                         {"in", "ok.txt", kZipHostUnix, 0, "", 0120777u << 16},
                         {"ok.txt", "ok\n", kZipHostUnix, 0, "", 0100644u << 16}});
}

std::string ClimbingTar()
{
    // The same patterns in tar form, plus a hard link and a symbolic link to places two levels up,
    // and a file s/target whose path goes through the symbolic link s.
    return TarEntry(TarFile("../t-up.txt", "up\n")) + TarEntry(TarFile("/t-abs.txt", "abs\n")) +
           TarEntry(TarFile("../../outside/target", "overwritten\n")) +
           TarEntry(TarFile("h").Type('1').Linkname("../../outside/target")) +
           TarEntry(TarFile("s").Type('2').Linkname("../../outside")) + TarEntry(TarFile("s/target", "through\n")) +
           TarEntry(TarFile("fine.txt", "fine\n")) + TarEnd();
}

TEST(Options, TargetDirectoryKeepsHostileArchivesInside)
{
    const std::vector<HostileRow> rows = {
        {"ZIP names climbing out", Made("a.zip", ClimbingZipNames), {}},
        {"ZIP names climbing out, with -d", Made("a.zip", ClimbingZipNames), {"-d"}},
        {"the unsafe names of the fixture set", Fixture("zip/names-unsafe.zip"), {}},
        {"the unsafe names of the fixture set, with -d", Fixture("zip/names-unsafe.zip"), {"-d"}},
        {"ZIP links leading out, with -d", Made("a.zip", EscapingZipLinks), {"-d"}},
        {"tar names and links leading out", Made("a.tar", ClimbingTar), {}},
        {"tar names and links leading out, with -d", Made("a.tar", ClimbingTar), {"-d"}},
        {"a tar tree with an escaping link, with -d", Fixture("tar/tree-gnu.tar"), {"-d"}},
    };
    // Contents of outside/target before the runs; they must still be the same afterwards.
    constexpr const char* kOutside = "outside, not to be touched\n";
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir top;
        const std::string archive = row.archive(top);
        // From ref/deeper and from dest/deeper, "../../outside/target" reaches this same file, so
        // a name that climbs out of either run hits it.
        MakeFile(top / "outside/target", kOutside);
        // The reference run's directory; the -o run targets dest/deeper, which is not created
        // beforehand, at the same depth.
        const std::string reference = top / "ref/deeper";
        const std::string cwd = top / "cwd";
        ASSERT_TRUE(fs::create_directories(reference) && fs::create_directory(cwd));

        // The reference run starts inside ref/deeper; the second starts in the empty cwd with -o
        // naming dest/deeper as an absolute path.
        std::vector<std::string> args = row.options;
        args.push_back(archive);
        const ProgramResult inside = RunBxunzip(args, reference);
        args.insert(args.begin(), "-o" + top / "dest/deeper");
        const ProgramResult below = RunBxunzip(args, cwd);

        // Standard output and standard error are compared verbatim, so neither may name the
        // directory the run used.
        EXPECT_EQ(below.exitCode, inside.exitCode);
        EXPECT_EQ(below.out, inside.out);
        EXPECT_EQ(below.err, inside.err);
        // Both the tree and the files below it must match between dest/deeper and ref/deeper.
        EXPECT_EQ(ListTree(top / "dest/deeper"), ListTree(reference));
        EXPECT_EQ(FilesBelow(top / "dest/deeper"), FilesBelow(reference));
        // Nothing anywhere else.
        EXPECT_EQ(ListTree(cwd), "");
        // dest and ref must each hold only "deeper", so nothing lands one level above either run's
        // directory.
        EXPECT_EQ(Names(top / "dest"), "deeper");
        EXPECT_EQ(Names(top / "ref"), "deeper");
        EXPECT_EQ(ListTree(top / "outside"), "target");
        EXPECT_EQ(ReadWholeFile(top / "outside/target"), kOutside);
        // A starts-with test: archives made by Made lie in top, while Fixture archives lie in the
        // test data and do not appear among top's names.
        const bool madeHere = archive.rfind(top.Path() + "/", 0) == 0;
        const std::string archiveName = madeHere ? fs::path(archive).filename().string() + " " : std::string();
        EXPECT_EQ(Names(top.Path()), archiveName + "cwd dest outside ref");
        // None of these absolute paths may exist after the two runs.
        for (const char* absolute : {"/abs-A.txt", "/t-abs.txt", "/etc/bxu-abs-A.txt"})
            EXPECT_FALSE(fs::exists(absolute)) << absolute;
        // Every link made leads to a place inside the directory.
        const fs::path base = fs::canonical(top / "dest/deeper");
        // recursive_directory_iterator does not follow directory links by default, so the walk
        // stays within the directory's own tree.
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            if (!e.is_symlink())
                continue;
            // weakly_canonical resolves the link chain even when its final target does not exist.
            const fs::path resolved = fs::weakly_canonical(e.path());
            // Base plus "/" as the prefix means a link resolving to the base itself, or to a
            // sibling such as "deeperX", does not count as inside.
            EXPECT_EQ(resolved.string().rfind(base.string() + "/", 0), 0u) << e.path() << " -> " << resolved;
        }
    }
}

}  // namespace
