// What a run tells people and scripts, one row per cause: the exit status, the count line that
// ends standard output (entries written whole and verified), and the failure lines naming what
// went wrong (the password, the method, damaged data, the system's own error, the path rules, a
// link, masks that match nothing, an option that is not known).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "support/NamedZip.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"

namespace {

// One row of the table: how to get the archive, the command line around it, an optional setup
// step, and what the run must report.
struct FailureCase {
    const char* cause;
    // Called once per case, inside RunCase with that case's own TempDir, so any archive it writes
    // lands in a fresh directory.
    std::function<std::string(const TempDir&)> archive;  // its path
    std::vector<std::string> options;                    // before the archive
    std::vector<std::string> masks;                      // after it
    // May be null; when set it runs on the empty work directory before the program starts, for
    // example to put a directory where an entry would go.
    std::function<void(const std::string& work)> before;
    int exitCode;
    // Compared whole, so the order of the failure lines matters; an empty string demands a silent
    // standard error.
    std::string err;      // every line on standard error, in order
    // Only the tail of standard output is checked, because the banner and the per-entry lines come
    // before it.
    std::string lastOut;  // the line that ends standard output
};

std::function<std::string(const TempDir&)> Fixture(const char* relative)
{
    return [relative](const TempDir&) { return TestData(relative); };
}

// The generator runs only when the case runs, and its bytes are written under the given name in
// the case's directory, whose path becomes the archive argument.
std::function<std::string(const TempDir&)> Made(const char* name, std::function<std::string()> make)
{
    return [name, make](const TempDir& dir) { return dir.WriteFile(name, make()); };
}

// deflate-levels.zip with 16 bytes in the middle of epsilon-l6.txt's deflate data set to 0xFF.
std::string DamagedDeflate()
{
    std::string bytes = ReadWholeFile(TestData("zip/deflate-levels.zip"));
    // Entry index 1 is epsilon-l6.txt; the loop writes 16 bytes from offset 200 of its data, so
    // that entry's compressed data must be longer than 216 bytes.
    const ZipEntryLayout entry = ReadZipLayout(bytes).entries.at(1);
    for (size_t i = 0; i < 16; ++i)
        bytes[entry.data + 200 + i] = static_cast<char>(0xFF);
    return bytes;
}

// One stored entry flagged as traditionally encrypted (its 12 bytes stand for the encryption
// header, which no password below opens), then a plain one.
std::string OneEncryptedThenPlain()
{
    constexpr uint16_t kEncrypted = 0x0001;
    // The plain entry comes after the encrypted one, so rows using this archive show that a failed
    // entry does not stop later ones: Count(1).
    return MakeNamedZip({{"secret.txt", std::string(12, '\x5A') + "data", 0, kEncrypted}, {"plain.txt", "plain"}});
}

// Builds the closing line, e.g. Count(3) gives "3 Datei(en) entpackt.\n".
std::string Count(int n) { return std::to_string(n) + " Datei(en) entpackt.\n"; }

void RunCase(const FailureCase& c)
{
    SCOPED_TRACE(c.cause);
    TempDir dir;
    // The program runs with work as its current directory, kept apart from the archive written at
    // the top of dir.
    const std::string work = dir / "work";
    std::filesystem::create_directory(work);
    if (c.before)
        c.before(work);
    // The command line is built as options, then the archive path, then the masks, matching the
    // order the program parses.
    std::vector<std::string> args = c.options;
    args.push_back(c.archive(dir));
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    const ProgramResult r = RunBxunzip(args, work);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // Checking the size first keeps the substr below from throwing on short output; as an ASSERT
    // inside a void helper it ends only this case, and the loop in the test goes on with the next
    // row.
    ASSERT_GE(r.out.size(), c.lastOut.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastOut.size()), c.lastOut) << r.out;
}

TEST(RunOutcome, ExitStatusCountAndFailureLines)
{
    // Built once because several rows expect exactly these lines; for the legacy archive the three
    // lines follow the entries' order in the archive.
    const std::string wrong = FailureLine("secret.txt", "wrong password");
    const std::string legacyWrong = FailureLine("beta-shrunk-enc.dat", "wrong password") +
                                    FailureLine("gamma-reduced2-enc-dd.dat", "wrong password") +
                                    FailureLine("delta-imploded-enc.dat", "wrong password");
    // Exit status 0 means every entry was done, even with ignored options; 2 is the missing
    // archive; 3 is any failed entry or unmatched mask, while the count still reports the entries
    // that did succeed.
    const std::vector<FailureCase> cases = {
        {"everything done", Fixture("zip/stored.zip"), {}, {}, nullptr, 0, "", Count(3)},
        {"a missing archive", [](const TempDir& dir) { return dir / "missing.zip"; }, {}, {}, nullptr, 2, "",
         " nicht gefunden.\n"},
        {"an unknown option, ignored", Fixture("zip/stored.zip"), {"-z", "-x"}, {}, nullptr, 0,
         "bxunzip: unknown option -z ignored\nbxunzip: unknown option -x ignored\n", Count(3)},
        {"masks that match nothing", Fixture("zip/stored.zip"), {}, {"*.doc", "x/*"}, nullptr, 3,
         "bxunzip: no entry matches *.doc x/*\n", Count(0)},
        {"one of two masks matches nothing", Fixture("zip/stored.zip"), {}, {"alpha.txt", "*.doc"}, nullptr, 3,
         "bxunzip: no entry matches *.doc\n", Count(1)},
        {"a mask that matches only a failing entry", Fixture("zip/ppmd.zip"), {}, {"mu*"}, nullptr, 3,
         FailureLine("mu-text.txt", "unsupported compression method 98 (PPMd)"), Count(0)},
        {"no password, one encrypted entry and a plain one after it", Made("a.zip", OneEncryptedThenPlain), {}, {},
         nullptr, 3, wrong, Count(1)},
        {"a wrong password, one encrypted entry and a plain one after it", Made("a.zip", OneEncryptedThenPlain),
         {"-swrong"}, {}, nullptr, 3, wrong, Count(1)},
        {"no password, three encrypted legacy entries and a plain one", Fixture("zip/legacy-encrypted.zip"), {}, {},
         nullptr, 3, legacyWrong, Count(1)},
        {"a wrong password, three encrypted legacy entries and a plain one", Fixture("zip/legacy-encrypted.zip"),
         {"-swrong"}, {}, nullptr, 3, legacyWrong, Count(1)},
        {"a wrong password, two deflated encrypted entries and a plain one", Fixture("zip/encrypted-deflated-first.zip"),
         {"-swrong"}, {}, nullptr, 3,
         FailureLine("iota-first.txt", "wrong password") + FailureLine("kappa-second.txt", "wrong password"), Count(1)},
        {"no password for AES entries", Fixture("zip/aes128-7zz.zip"), {}, {}, nullptr, 3,
         FailureLine("mu-aes.txt", "wrong password") + FailureLine("nu-aes.bin", "wrong password"), Count(0)},
        {"a wrong password for AES entries", Fixture("zip/aes256-7zz.zip"), {"-swrong"}, {}, nullptr, 3,
         FailureLine("mu-aes.txt", "wrong password") + FailureLine("nu-aes.bin", "wrong password"), Count(0)},
        {"a CRC mismatch: printed, kept, not counted", Fixture("zip/bad-crc.zip"), {}, {}, nullptr, 3,
         FailureLine("omicron-badcrc.txt", "Failed CRC Check"), Count(1)},
        {"damaged deflate data", Made("a.zip", DamagedDeflate), {}, {}, nullptr, 3,
         FailureLine("epsilon-l6.txt", "damaged compressed data"), Count(4)},
        {"an unsupported method", Fixture("zip/ppmd.zip"), {}, {}, nullptr, 3,
         FailureLine("mu-text.txt", "unsupported compression method 98 (PPMd)") +
             FailureLine("nu-random.bin", "unsupported compression method 98 (PPMd)"),
         Count(0)},
        {"strong encryption", Fixture("zip/strong-flag.zip"), {}, {}, nullptr, 3,
         FailureLine("mu-text.txt", "strong encryption not supported"), Count(1)},
        // The flag alone, on an entry that declares version 2.0, still names strong encryption.
        {"strong encryption at version 2.0", Made("a.zip", [] {
             // The password is given, so the refusal cannot come from a missing password; the
             // plain entry after it still counts.
             return MakeNamedZip({{"strong.txt", std::string(12, '\x5A') + "data", 0, 0x0041}, {"plain.txt", "p"}});
         }),
         {"-ssecret"}, {}, nullptr, 3, FailureLine("strong.txt", "strong encryption not supported"), Count(1)},
        {"AES data altered", Fixture("zip/aes128-altered.zip"), {"-ssecret-A"}, {}, nullptr, 3,
         FailureLine("mu-aes.txt", "Failed authentication check - data damaged or altered"), Count(1)},
        {"a directory in the way", Made("a.zip", [] { return MakeNamedZip({{"d", "data"}}); }), {}, {},
         [](const std::string& work) { std::filesystem::create_directory(work + "/d"); }, 3,
         FailureLine("d", "cannot create file: Is a directory"), Count(0)},
        {"a name leading outside, with -d",
         Made("a.zip", [] { return MakeNamedZip({{"../up.txt", "up"}, {"a/../../up2.txt", "up"}, {"ok", "ok"}}); }),
         {"-d"}, {}, nullptr, 3,
         FailureLine("../up.txt", kNameRefusedText) + FailureLine("a/../../up2.txt", kNameRefusedText), Count(1)},
        {"empty and unusable names",
         Made("a.zip", [] { return MakeNamedZip({{"", "nameless"}, {"a/.", "dot"}, {"dir/", ""}, {"ok", "ok"}}); }),
         {}, {}, nullptr, 3, FailureLine("", kEmptyNameText) + FailureLine("a/.", kEmptyNameText), Count(1)},
        {"a tar link", Made("a.tar", [] {
             // Typeflag '2' makes l a symbolic link to f in tar; only f is written, hence
             // Count(1).
             return TarEntry(TarFile("f", "f")) + TarEntry(TarFile("l").Type('2').Linkname("f")) + TarEnd();
         }),
         {}, {}, nullptr, 3, FailureLine("l", "symbolic link not extracted"), Count(1)},
    };
    // Each row gets a fresh TempDir and work directory in RunCase, so no row sees files left by
    // another.
    for (const FailureCase& c : cases)
        RunCase(c);
}

// A full disk names the system's reason, leaves no partial file, and the run goes on to its end.
// Needs a file system of its own: a small tmpfs, which only root may mount.
TEST(RunOutcome, FullDiskNamesTheSystemsReason)
{
    // Mounting is a privileged call, so other users skip rather than fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    const std::string work = dir / "work";
    std::filesystem::create_directory(work);
    if (::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here";
    const std::string archive =
        dir.WriteFile("a.zip", MakeNamedZip({{"big.bin", std::string(512 * 1024, 'b')}, {"small.txt", "small"}}));
    const ProgramResult r = RunBxunzip({archive}, work);
    // The tree is read before unmounting; afterwards work would show the empty directory
    // underneath instead of the tmpfs contents.
    const std::string tree = ListTree(work);
    ::umount(work.c_str());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, FailureLine("big.bin", "No space left on device"));
    EXPECT_EQ(r.out.substr(r.out.size() - Count(1).size()), Count(1)) << r.out;
    // Only small.txt remains, showing that the partly written big.bin was removed.
    EXPECT_EQ(tree, "small.txt");
}

}  // namespace
