// The built program against the shared fixture set and the runs a user makes: exact standard
// output, standard error, exit code and the files written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>

#include "archive/AbExcept.h"
#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/FixtureCheck.h"
#include "support/Fixtures.h"
#include "support/LegacyZip.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "archive/AbConst.h"
#include "archive/AbUnzper.h"

namespace fs = std::filesystem;

namespace {

// Every program output compared in this file starts with this banner text.
const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

// Builds the fixed head of a listing: the banner, the "Inhalt von" line with the path exactly as
// it was passed, an empty line, the column titles in UTF-8, and a dashed rule whose first three
// groups are 9, 10 and 8 wide.
std::string ListingHead(const std::string& path)
{
    return kBanner + "Inhalt von " + path +
           "\n\nGr\xC3\xB6\xC3\x9F" "e     Datum      Zeit     Datei\n"
           "--------- ---------- -------- -------------------------------------------------\n";
}

// Splits the text at each LF and drops the terminators. A trailing newline adds no empty last
// line, an unterminated last piece is kept, and empty text gives no lines: "a\n\nb\n" gives {"a",
// "", "b"}.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(EndToEnd, ListingsOfEveryFixture)
{
    // The final count check proves that the fixture set was found and iterated, rather than
    // passing because it was empty.
    int checked = 0;
    for (const FixtureCase& c : FixtureCases()) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        const std::string path = TestData(c.archive);
        const ProgramResult r = RunBxunzip({"-v", path}, dir.Path());
        EXPECT_EQ(r.exitCode, c.listingExit) << r.err;
        // Only a successful listing is compared line by line; a failing one must start standard
        // error with an "Exception " report.
        if (c.listingExit == 0) {
            ASSERT_EQ(r.out.substr(0, ListingHead(path).size()), ListingHead(path));
            const std::vector<std::string> lines = Lines(r.out.substr(ListingHead(path).size()));
            ASSERT_EQ(lines.size(), c.listing.size()) << r.out;
            for (size_t i = 0; i < lines.size(); ++i) {
                const FixtureListingLine& l = c.listing[i];
                char head[64];
                // Rebuilds each line's start from the fixture: the size right-aligned in nine
                // columns, the date, the time as hh:mm and :ss, then one space. A size of 5, for
                // example, gives eight spaces and "5".
                std::snprintf(head, sizeof head, "%9lld %s %s:%s ", l.size, l.date.c_str(), l.hhmm.c_str(), l.ss.c_str());
                EXPECT_EQ(lines[i].substr(0, std::strlen(head)), head);
                // std::min keeps substr from starting past the end when a line is shorter than its
                // expected head; whatever follows the head is the entry's name.
                const std::string name = lines[i].substr(std::min(lines[i].size(), std::strlen(head)));
                // A fixture line with no names leaves the name unchecked; otherwise the printed
                // name must be one of the listed alternatives.
                if (!l.names.empty()) {
                    EXPECT_NE(std::find(l.names.begin(), l.names.end(), name), l.names.end()) << name;
                }
            }
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind("Exception ", 0), 0u) << r.err;
        }
        ++checked;
    }
    // At least 70 fixtures must have been listed.
    EXPECT_GE(checked, 70);
}

// Every extraction run of the fixture set: exit code, and exactly the expected files with their
// contents (optional ones may be missing), nothing anywhere else.
TEST(EndToEnd, ExtractionRunsOfEveryFixture)
{
    int checked = 0;
    for (const FixtureCase& c : FixtureCases()) {
        for (const FixtureRun& run : c.runs) {
            SCOPED_TRACE(c.id + (run.hasPassword ? " -s" + run.password : std::string()));
            TempDir top;
            // The program runs inside top/work, so anything it writes outside its working
            // directory lands in top and is caught below.
            const std::string work = top.Path() + "/work";
            ASSERT_TRUE(CreateDir(work));
            std::vector<std::string> args = run.args;
            if (run.hasPassword)
                args.push_back("-s" + run.password);
            args.push_back(TestData(c.archive));
            const ProgramResult r = RunBxunzip(args, work);
            EXPECT_EQ(r.exitCode, run.exit) << r.out << r.err;
            ExpectRunFiles(work, run);
            // Nothing beside the working directory.
            EXPECT_EQ(ListTree(top.Path()).substr(0, 5), "work/");
            for (const auto& e : fs::directory_iterator(top.Path()))
                EXPECT_EQ(e.path().filename(), "work");
            ++checked;
        }
    }
    // At least 80 extraction runs must have been checked across all fixtures.
    EXPECT_GE(checked, 80);
}

TEST(EndToEnd, ExtractionPrintsNamesAndTheCount)
{
    TempDir dir;
    // Without -d the entries' directories are dropped, so every file lands in the working
    // directory itself.
    ProgramResult r = RunBxunzip({TestData("zip/dirs-nested.zip")}, dir.Path());
    // Without -d the files land flat; the two readme.txt overwrite one another.
    EXPECT_EQ(r.out, kBanner +
                         "gamma/src/readme.txt\ngamma/src/lib/deep/delta.dat\ngamma/top.txt\n"
                         "gamma/docs/readme.txt\n4 Datei(en) entpackt.\n");
    EXPECT_EQ(r.exitCode, 0);
    // Only three files remain because both readme.txt entries are written to the same name.
    EXPECT_EQ(ListTree(dir.Path()), "delta.dat readme.txt top.txt");
    // 900 bytes is the size of the second readme.txt entry, gamma/docs/readme.txt, so the later
    // entry's content is the one kept.
    EXPECT_EQ(ReadWholeFile(dir / "readme.txt").size(), 900u) << "the later entry wins";

    // Masks: joined with ";", options after names; nothing matching gives a count of 0.
    TempDir masked;
    // The archive name is given without ".zip" and gains it. "top.txt" matches the entry
    // gamma/top.txt, so a mask is matched against the name part; the trailing -d still restores
    // the paths and creates every directory level.
    r = RunBxunzip({TestData("zip/dirs-nested"), "top.txt", "*.dat", "-d"}, masked.Path());
    EXPECT_EQ(r.out.substr(kBanner.size()), "gamma/src/lib/deep/delta.dat\ngamma/top.txt\n2 Datei(en) entpackt.\n");
    EXPECT_EQ(ListTree(masked.Path()), "gamma/ gamma/src/ gamma/src/lib/ gamma/src/lib/deep/ gamma/src/lib/deep/delta.dat gamma/top.txt");
    TempDir none;
    // A mask that matches no entry gives the count line with 0 and creates nothing.
    r = RunBxunzip({TestData("zip/dirs-nested.zip"), "nothing*"}, none.Path());
    EXPECT_EQ(r.out, kBanner + "0 Datei(en) entpackt.\n");
    EXPECT_EQ(ListTree(none.Path()), "");
}

// AES entries answer a wrong or missing password as traditionally encrypted ones do, stored or
// deflated: each entry fails with its line, the password line comes once, the run goes on to its
// count and exits 3 (decisions 22 and 24).
TEST(EndToEnd, AesEntries)
{
    struct Case {
        const char* fixture;
        const char* names[2];
    };
    // Two AES fixtures and two traditionally encrypted ones, each with its two entry names in the
    // order they fail.
    const Case cases[] = {{"zip/aes128-7zz.zip", {"mu-aes.txt", "nu-aes.bin"}},
                          {"zip/zipcrypto-7zz-deflated.zip", {"eta-enc.txt", "theta-enc.txt"}},
                          {"zip/aes256-7zz.zip", {"mu-aes.txt", "nu-aes.bin"}},
                          {"zip/zipcrypto-7zz-stored.zip", {"epsilon-enc.txt", "zeta-enc.bin"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Each fixture runs once without a password and once with a wrong one, and both runs must
        // give the same output.
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-swrong"}}) {
            TempDir out;
            std::vector<std::string> args = options;
            args.push_back(TestData(c.fixture));
            const ProgramResult r = RunBxunzip(args, out.Path());
            EXPECT_EQ(r.exitCode, 3);
            // The password line goes to standard output once, before the count, while each entry's
            // failure line goes to standard error.
            EXPECT_EQ(r.out, kBanner + "Falsches oder fehlendes Passwort.\n0 Datei(en) entpackt.\n");
            EXPECT_EQ(r.err, "bxunzip: " + std::string(c.names[0]) + ": wrong password\n" +
                                 "bxunzip: " + c.names[1] + ": wrong password\n");
            // The failing entries leave no file behind, not even a partial one.
            EXPECT_EQ(ListTree(out.Path()), "");
        }
    }

    TempDir altered;
    // A file of the same name exists before the run, and after its entry fails authentication it
    // still reads "earlier", so the failed entry did not replace it.
    const std::string earlier = altered.WriteFile("mu-aes.txt", "earlier");
    const ProgramResult r = RunBxunzip({"-ssecret-A", TestData("zip/aes128-altered.zip")}, altered.Path());
    EXPECT_EQ(r.exitCode, 3);
    // Its name was printed when it started; only the entry written whole counts (decision 22).
    EXPECT_EQ(r.out, kBanner + "mu-aes.txt\nnu-aes.bin\n1 Datei(en) entpackt.\n");
    EXPECT_EQ(r.err, "bxunzip: mu-aes.txt: Failed authentication check - data damaged or altered\n");
    EXPECT_EQ(ReadWholeFile(earlier), "earlier");
    // Both names are present: mu-aes.txt is the earlier file, and nu-aes.bin was extracted whole.
    EXPECT_EQ(ListTree(altered.Path()), "mu-aes.txt nu-aes.bin");
}

TEST(EndToEnd, FilesKeepTheirTimesAndReadOnlyBit)
{
    TempDir dir;
    // The file times are checked only after a run that succeeded completely.
    ASSERT_EQ(RunBxunzip({TestData("zip/stored.zip")}, dir.Path()).exitCode, 0);
    // FileAge's result is compared as a raw signed 32-bit value against the time stored for
    // alpha.txt.
    EXPECT_EQ(FileAge(dir / "alpha.txt"), static_cast<int32_t>(0x2A4320A3));
    TempDir tar;
    // Its two links are not made in flat extraction: failures, so exit 3 (decision 22).
    ASSERT_EQ(RunBxunzip({TestData("tar/tar-gnu.tar")}, tar.Path()).exitCode, 3);
    struct stat st {};
    ASSERT_EQ(::stat((tar / "readonly.txt").c_str(), &st), 0);
    // All three write bits (owner, group, other) must be clear for the read-only entry.
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
    ASSERT_EQ(::stat((tar / "size512.bin").c_str(), &st), 0);
    // An ordinary entry keeps its owner write bit, so the check above does not pass merely because
    // every file is read-only.
    EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(EndToEnd, EncryptedEntries)
{
    const std::string mixed = TestData("zip/encrypted-mixed.zip");
    // Without a password: the line once, the plain entry extracted, the others reported.
    TempDir none;
    // The archive holds one plain entry and two encrypted ones; without a password only the plain
    // one is written.
    ProgramResult r = RunBxunzip({mixed}, none.Path());
    EXPECT_EQ(r.out, kBanner + "zeta-open.txt\nFalsches oder fehlendes Passwort.\n1 Datei(en) entpackt.\n");
    EXPECT_EQ(r.exitCode, 3);  // entries failed (decision 22)
    EXPECT_EQ(r.err, "bxunzip: eta-secret.txt: wrong password\n"
                     "bxunzip: theta-secret.bin: wrong password\n");
    // The right password.
    TempDir right;
    r = RunBxunzip({"-ssecret-A", mixed}, right.Path());
    // With the right password all three entries are printed in archive order and nothing goes to
    // standard error.
    EXPECT_EQ(r.out, kBanner + "zeta-open.txt\neta-secret.txt\ntheta-secret.bin\n3 Datei(en) entpackt.\n");
    EXPECT_EQ(r.err, "");
    // A wrong one fails each encrypted entry alone, and the run goes on (decision 24).
    TempDir wrong;
    r = RunBxunzip({"-swrong", mixed}, wrong.Path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, kBanner + "zeta-open.txt\nFalsches oder fehlendes Passwort.\n1 Datei(en) entpackt.\n");
    EXPECT_EQ(r.err, "bxunzip: eta-secret.txt: wrong password\n"
                     "bxunzip: theta-secret.bin: wrong password\n");
    EXPECT_EQ(ListTree(wrong.Path()), "zeta-open.txt");
    // The later of two password options counts.
    TempDir twice;
    // The later password option comes after the archive name and overrides the first, so all three
    // files are written and the run exits 0.
    r = RunBxunzip({"-swrong", mixed, "-ssecret-A"}, twice.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ListTree(twice.Path()), "eta-secret.txt theta-secret.bin zeta-open.txt");
}

TEST(EndToEnd, RefusedAndDamagedArchives)
{
    TempDir dir;
    // The content is a valid ZIP under a ".dat" name; the refusal below shows that this name alone
    // keeps the archive from being opened.
    const std::string renamed = dir.WriteFile("archive.dat", ReadWholeFile(TestData("zip/stored.zip")));
    ProgramResult r = RunBxunzip({"-v", renamed}, dir.Path());
    // The listing head is printed before the archive is refused, and the uncaught exception then
    // ends the run with exit 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, ListingHead(renamed));
    EXPECT_EQ(r.err.substr(0, 40), "Exception EAbUnhandledType in Modul bxun");
    EXPECT_NE(r.err.find("\n" + kUnhandledTypeMessage + ".\n"), std::string::npos);
    r = RunBxunzip({renamed}, dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    // An extraction run prints only the banner before the report.
    EXPECT_EQ(r.out, kBanner) << "no count line after the report";

    // A damaged central directory: the loader's exception ends the run.
    std::string bytes = ReadWholeFile(TestData("zip/stored.zip"));
    // Changes the last byte of the first central directory header signature, so loading that
    // header fails.
    bytes[bytes.find("PK\x01\x02") + 3] = 'X';
    const std::string damaged = dir.WriteFile("damaged.zip", bytes);
    r = RunBxunzip({damaged}, dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Exception EAbZipInvalid in Modul "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nInvalid file - not a PKZip file.\n"), std::string::npos);
}

// A tar with no regular file, or of nothing but zero blocks, is an empty archive: no listing line,
// no file, as for an empty ZIP.
TEST(EndToEnd, TarsWithoutRegularFilesAreEmpty)
{
    for (const char* file : {"tar/empty.tar", "tar/dirs-only.tar"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string path = TestData(file);
        // Both files are detected as tar even though neither holds a regular file.
        EXPECT_EQ(DetectArchiveKind(path), akTar);
        ProgramResult r = RunBxunzip({"-v", path}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, ListingHead(path));
        EXPECT_EQ(r.err, "");
        r = RunBxunzip({path}, dir.Path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ListTree(dir.Path()), "");
    }
    TempDir dir;
    // 511 zero bytes is one short of a 512-byte block, so detection gives akUnknown.
    EXPECT_EQ(DetectArchiveKind(dir.WriteFile("short.tar", std::string(511, '\0'))), akUnknown)
        << "less than a block";
    // Two zero blocks followed by one non-zero byte are not taken as an empty tar.
    EXPECT_EQ(DetectArchiveKind(dir.WriteFile("late.tar", std::string(1024, '\0') + "x")), akUnknown)
        << "not only zeros";
}

TEST(Components, UnzipperSettingsAndFailures)
{
    // A fresh unzipper has no entries, an invalid state, eoCreateDirs as its only extract option
    // and three password retries.
    TAbUnZipper unzipper;
    EXPECT_EQ(unzipper.Count(), 0);
    EXPECT_EQ(unzipper.ArchiveState(), stInvalid);
    EXPECT_EQ(unzipper.ExtractOptions(), (TAbExtractOptions{eoCreateDirs}));
    EXPECT_EQ(unzipper.PasswordRetries(), 3);
    EXPECT_EQ(unzipper.Version(), "3.04");
    unzipper.SetArchiveKind(akTar);  // never raises without an archive
    // With no file name set, extraction throws EAbNoArchive.
    EXPECT_THROW(unzipper.ExtractMatching("*.*"), EAbNoArchive);

    // A bad base directory reaches the archive when it is wired.
    unzipper.SetBaseDirectory("/no/such/directory/anywhere");
    // SetBaseDirectory accepts the missing directory; the exception comes only when SetFileName
    // opens the archive and passes the directory on to it.
    EXPECT_THROW(unzipper.SetFileName(TestData("zip/stored.zip")), EAbNoSuchDirectory);

    TempDir dir;
    TAbUnZipper tarUnzipper;
    // eoRestorePath is requested, yet the loop below finds no directories, so this tar's entries
    // land flat.
    tarUnzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
    tarUnzipper.SetBaseDirectory(dir.Path());
    tarUnzipper.SetFileName(TestData("tar/tar-ustar.tar"));
    EXPECT_EQ(tarUnzipper.ArchiveKind(), akTar);
    tarUnzipper.ExtractMatching("*.*");
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_FALSE(e.is_directory()) << "tar entries land flat: " << e.path();

    // The password the handler answers becomes the component's.
    TAbUnZipper asking;
    // The handler receives the sender and the password by reference, and what it writes is kept as
    // the component's password.
    asking.OnNeedPassword = [](TObject*, std::string& pw) { pw = "secret-A"; };
    asking.SetBaseDirectory(dir.Path());
    asking.SetFileName(TestData("zip/encrypted-mixed.zip"));
    asking.ExtractMatching("*.*");
    EXPECT_EQ(asking.Password(), "secret-A");

    // Unhandled kinds: no archive stays open.
    const std::string renamed = dir.WriteFile("x.dat", "PK");
    // SetFileName throws for an unhandled kind and leaves Archive() null.
    TAbZipBrowser browser;
    EXPECT_THROW(browser.SetFileName(renamed), EAbUnhandledType);
    EXPECT_EQ(browser.Archive(), nullptr);
    // "missing.tgz" does not exist, so this result comes from the extension alone; a file holding
    // only "MSCF" is detected as a cabinet.
    EXPECT_EQ(DetectArchiveKind(dir / "missing.tgz"), akGzippedTar);
    EXPECT_EQ(DetectArchiveKind(TestData("sfx/sfx-mz.exe")), akSelfExtractingZip);
    EXPECT_EQ(DetectArchiveKind(TestData("sfx/stub-only.exe")), akUnknown);
    EXPECT_EQ(DetectArchiveKind(dir.WriteFile("a.cab", "MSCF")), akCabinet);
}

// The format table says which kinds keep their entries' paths: options assigned to an open gzip
// file lose eoRestorePath, those of the other kinds keep it.
TEST(Components, EachKindsRowSaysWhetherEntriesKeepPaths)
{
    struct Case {
        const char* fixture;
        TAbArchiveKind kind;
        bool keepsPaths;
    };
    const Case cases[] = {{"zip/dirs-nested.zip", akZip, true},
                          {"tar/tar-ustar.tar", akTar, true},
                          {"gz/gzip-named.gz", akGzip, false},
                          {"gz/tar-gz.tgz", akGzippedTar, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TAbUnZipper unzipper;
        // The options are set after the archive is open, so they are assigned to the open archive,
        // which keeps or drops eoRestorePath as its kind requires.
        unzipper.SetFileName(TestData(c.fixture));
        unzipper.SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
        ASSERT_NE(unzipper.Archive(), nullptr);
        EXPECT_EQ(unzipper.ArchiveKind(), c.kind);
        EXPECT_EQ(unzipper.Archive()->KeepsPaths(), c.keepsPaths);
        EXPECT_EQ(unzipper.Archive()->ExtractOptions().Contains(eoRestorePath), c.keepsPaths);
        // eoCreateDirs survives for every kind.
        EXPECT_TRUE(unzipper.Archive()->ExtractOptions().Contains(eoCreateDirs));
    }
}

// The containers built on ZIP open as ZIP by their extensions, whatever their case; their content
// is checked as a .zip's is.
TEST(Components, ZipBasedExtensionsOpenAsZip)
{
    TempDir dir;
    const std::string zip = ReadWholeFile(TestData("zip/stored.zip"));
    // Twenty extensions, including the mixed-case "WAR" and "Zipx", all hold the same three-entry
    // ZIP.
    for (const char* ext : {"jar", "WAR", "ear", "apk", "aar", "xpi", "epub", "docx", "xlsx", "pptx", "odt", "ods",
                            "odp", "odg", "whl", "nupkg", "vsix", "ipa", "cbz", "Zipx"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("archive.") + ext;
        EXPECT_EQ(DetectArchiveKind(dir.WriteFile(name, zip)), akZip);
        // The same names with plain-text content give akUnknown, so the extension alone is not
        // enough for detection.
        EXPECT_EQ(DetectArchiveKind(dir.WriteFile("not-" + name, "plain text, no archive")), akUnknown);
        TAbZipBrowser browser;
        browser.SetFileName(dir / name);
        EXPECT_EQ(browser.Count(), 3);
    }
    // "jarx" is in no list of extensions, so even ZIP content under that name gives akUnknown.
    EXPECT_EQ(DetectArchiveKind(dir.WriteFile("archive.jarx", zip)), akUnknown);
}

TEST(Components, TarAutoHandleReloadsAGzippedTar)
{
    TAbZipBrowser browser;
    browser.SetFileName(TestData("gz/tar-gz.tgz"));
    // TarAutoHandle is off by default, so the .tgz shows as a gzip with a single entry.
    EXPECT_FALSE(browser.TarAutoHandle());
    ASSERT_EQ(browser.Count(), 1);
    int changes = 0;
    browser.OnChange = [&](TObject*) { ++changes; };
    // Turning it on reloads the archive as a tar, which then shows its own entries, and fires
    // OnChange exactly once.
    browser.SetTarAutoHandle(true);
    EXPECT_TRUE(browser.TarAutoHandle());
    EXPECT_GT(browser.Count(), 1);
    EXPECT_EQ(changes, 1);
}

TEST(FailureLine, Reasons)
{
    // Each line is "bxunzip: ", the name, ": " and a reason; for ecArchive the reason is the table
    // text for the code, and code 0 gives "error".
    EXPECT_EQ(FailureLine("a.txt", ecArchive, 23), "bxunzip: a.txt: Failed CRC Check");
    EXPECT_EQ(FailureLine("a.txt", ecArchive, 0), "bxunzip: a.txt: error");
    // Both the invalid-password code and the user-abort code give "wrong password".
    EXPECT_EQ(FailureLine("a.txt", ecArchive, AbInvalidPassword), "bxunzip: a.txt: wrong password");
    EXPECT_EQ(FailureLine("a.txt", ecArchive, AbUserAbort), "bxunzip: a.txt: wrong password");
    // For ecInOut the code is read as an errno value, so 2 gives the system's text for ENOENT.
    EXPECT_EQ(FailureLine("a.txt", ecInOut, 2), "bxunzip: a.txt: No such file or directory");
    EXPECT_EQ(FailureLine("a.txt", ecFileCreate, 0), "bxunzip: a.txt: cannot create file");
    EXPECT_EQ(FailureLine("a.txt", ecFileOpen, 0), "bxunzip: a.txt: cannot open file");
    // For file create and open errors the errno text is appended after ": " only when the code is
    // not 0.
    EXPECT_EQ(FailureLine("a.txt", ecFileCreate, EISDIR), "bxunzip: a.txt: cannot create file: Is a directory");
    EXPECT_EQ(FailureLine("a.txt", ecFileOpen, EACCES), "bxunzip: a.txt: cannot open file: Permission denied");
    EXPECT_EQ(FailureLine("../a.txt", ecNameRefused, 0),
              "bxunzip: ../a.txt: name leads outside the extraction directory, skipped");
    EXPECT_EQ(FailureLine("a.txt", ecStream, 0), "bxunzip: a.txt: stream error");
    EXPECT_EQ(FailureLine("a.txt", ecOther, 0), "bxunzip: a.txt: error");
    EXPECT_EQ(FailureLine("a.txt", ecArchive, AbZipAuthentication),
              "bxunzip: a.txt: Failed authentication check - data damaged or altered");
    EXPECT_EQ(FailureLine("a.txt", ecArchive, AbZipAesUnsupported),
              "bxunzip: a.txt: Cannot extract file - unsupported AES encryption");
}

}  // namespace
