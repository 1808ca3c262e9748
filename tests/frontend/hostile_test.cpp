// Damaged and hostile archives through the built program: each made here from a sound fixture by
// cutting, flipping or patching bytes at named offsets. For each the table says what the run must
// print, its exit code, and which files exist afterwards: never a partial file of a failed entry,
// never a file outside the extraction directory, and the other entries still extracted where one
// entry's failure does not end the run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/DeflateSupport.h"
#include "support/LittleEndian.h"
#include "support/NamedZip.h"
#include "support/ProgramLines.h"
#include "support/RunProgram.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"

namespace {

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";
constexpr const char* kNotZip = "Invalid file - not a PKZip file";
constexpr const char* kBadPassword = "wrong password";
constexpr const char* kOutOfBounds = "damaged archive: entry data out of bounds";

std::string Fixture(const std::string& relative) { return ReadWholeFile(TestData(relative)); }

// stored.zip: alpha.txt (5000 bytes), beta.bin (3000), gamma.txt (700), all stored.
std::string Stored() { return Fixture("zip/stored.zip"); }
const ZipEntryLayout& StoredEntry(size_t index)
{
    static const ZipLayout layout = ReadZipLayout(Stored());
    return layout.entries.at(index);
}

// deflate-levels.zip: delta-l1.txt, epsilon-l6.txt, zeta-l9.txt, eta-tiny.txt, theta-rand.bin.
std::string Deflated() { return Fixture("zip/deflate-levels.zip"); }
const ZipEntryLayout& DeflatedEntry(size_t index)
{
    static const ZipLayout layout = ReadZipLayout(Deflated());
    return layout.entries.at(index);
}

// The central record and the local header of entry `index` of stored.zip with the method `method`.
std::string StoredWithMethod(size_t index, uint16_t method)
{
    const ZipEntryLayout& e = StoredEntry(index);
    return Patched(Patched(Stored(), e.central + ZipLayout::kCentralMethod, U16(method)),
                   e.local + ZipLayout::kLocalMethod, U16(method));
}

// `bytes` with the packed size of entry `e` set to `packed` in its central record and its local
// header alike, so the two still agree.
std::string WithPackedSize(const std::string& bytes, const ZipEntryLayout& e, uint32_t packed)
{
    return Patched(Patched(bytes, e.central + ZipLayout::kCentralPacked, U32(packed)), e.local + ZipLayout::kLocalPacked,
                   U32(packed));
}

// The report of an exception that ends the run: "Exception <class> in Modul bxunzip bei <address>.",
// then the message. The address varies, so a report is matched by its parts.
std::string Report(const std::string& className, const std::string& text) { return "report " + className + "|" + text; }

struct HostileCase {
    const char* what;
    const char* file;  // the archive's file name: its extension picks the kind
    std::function<std::string()> make;
    std::vector<std::string> options;
    int exitCode;       // as if no entry failed: RunCase expects 3 where failure lines are given
    std::string out;    // what follows the banner on standard output
    std::string err;    // standard error, or a Report(...)
    std::string files;  // ListTree of the extraction directory afterwards
};

void ExpectStderr(const std::string& actual, const std::string& expected)
{
    if (expected.rfind("report ", 0) != 0) {
        EXPECT_EQ(actual, expected);
        return;
    }
    const size_t bar = expected.find('|');
    const std::string className = expected.substr(7, bar - 7);
    const std::string text = expected.substr(bar + 1);
    EXPECT_EQ(actual.rfind("Exception " + className + " in Modul bxunzip bei ", 0), 0u) << actual;
    const std::string tail = ".\n" + text + ".\n";
    EXPECT_TRUE(actual.size() >= tail.size() && actual.compare(actual.size() - tail.size(), tail.size(), tail) == 0)
        << actual;
}

// Whether standard error holds a line other than a notice that a file replaced an earlier one.
bool HasFailureLine(const std::string& err)
{
    const std::string notice = ReplacedLine("", "").substr(ReplacedLine("", "").find(" ("));
    size_t start = 0;
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
        if (end - start < notice.size() || err.compare(end - notice.size(), notice.size(), notice) != 0)
            return true;
    return false;
}

// `mostBytes`: the most the files left in the extraction directory may hold together.
void RunCase(const HostileCase& c, size_t mostBytes = SIZE_MAX)
{
    SCOPED_TRACE(c.what);
    TempDir top;
    const std::string archive = top.WriteFile(c.file, c.make());
    const std::string work = top / "work";
    ASSERT_TRUE(CreateDir(work));
    std::vector<std::string> args = c.options;
    args.push_back(archive);
    const ProgramResult r = RunBxunzip(args, work);
    // A run that reaches its end with failure lines exits 3 (decision 22); the rows give the code
    // of the run without them.
    // A line for a file that replaced one written earlier in the run is a notice, no failure.
    const bool failedEntries = c.err.rfind("report ", 0) != 0 && HasFailureLine(c.err);
    EXPECT_EQ(r.exitCode, c.exitCode == 0 && failedEntries ? 3 : c.exitCode) << r.out << r.err;
    ASSERT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(r.out.substr(kBanner.size()), c.out);
    ExpectStderr(r.err, c.err);
    EXPECT_EQ(ListTree(work), c.files);
    size_t written = 0;
    for (const auto& [name, content] : FilesBelow(work))
        written += content.size();
    EXPECT_LE(written, mostBytes);
    // Nothing beside the archive and the extraction directory.
    for (const auto& e : std::filesystem::directory_iterator(top.Path())) {
        EXPECT_TRUE(e.path().filename() == c.file || e.path().filename() == "work") << e.path();
    }
}

const std::vector<HostileCase>& ZipCases()
{
    static const std::vector<HostileCase> cases = {
        {"local header offset past the end of the file", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralOffset, U32(100000)); }, {}, 0,
         ExtractedLine({"alpha.txt", "gamma.txt"}), FailureLine("beta.bin", kNotZip), "alpha.txt gamma.txt"},
        {"local header offset all ones without a ZIP64 field", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralOffset, U32(0xFFFFFFFF)); }, {}, 0,
         ExtractedLine({"alpha.txt", "gamma.txt"}), FailureLine("beta.bin", kNotZip), "alpha.txt gamma.txt"},
        {"local header offset into the middle of another entry's data", "a.zip",
         [] { return Patched(Stored(), StoredEntry(2).central + ZipLayout::kCentralOffset, U32(StoredEntry(0).data + 100)); },
         {}, 0, ExtractedLine({"alpha.txt", "beta.bin"}), FailureLine("gamma.txt", kNotZip), "alpha.txt beta.bin"},
        {"two central records pointing at the same local data", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralOffset, U32(StoredEntry(0).local)); }, {}, 0,
         ExtractedLine({"alpha.txt", "gamma.txt"}), FailureLine("beta.bin", kOutOfBounds), "alpha.txt gamma.txt"},
        // Zip tools can add a second entry of a name; each has its own bytes, so both are extracted
        // and the later one's file is what stays.
        {"two entries of the same name with data of their own", "a.zip",
         [] {
             const ZipEntryLayout& gamma = StoredEntry(2);
             return Patched(Patched(Stored(), gamma.central + ZipLayout::kCentralName, "alpha.txt"), gamma.local + ZipLayout::kLocalName,
                            "alpha.txt");
         },
         {}, 0, ExtractedLine({"alpha.txt", "beta.bin", "alpha.txt"}), ReplacedLine("alpha.txt", "alpha.txt") + "\n",
         "alpha.txt beta.bin"},
        // Of two entries sharing bytes, the one whose size covers the other's header is refused; the
        // other's own bytes are whole.
        {"an entry's size declared to cover the next local header: it is refused, the next extracted", "a.zip",
         [] {
             const uint32_t reach = static_cast<uint32_t>(StoredEntry(1).data + 10 - StoredEntry(0).data);
             return Patched(Stored(), StoredEntry(0).central + ZipLayout::kCentralPacked, U32(reach));
         },
         {}, 0, ExtractedLine({"beta.bin", "gamma.txt"}), FailureLine("alpha.txt", kOutOfBounds), "beta.bin gamma.txt"},
        {"a deflated entry's size in both headers covering the next local header", "a.zip",
         [] {
             const uint32_t reach = static_cast<uint32_t>(DeflatedEntry(2).data - DeflatedEntry(1).data);
             return WithPackedSize(Deflated(), DeflatedEntry(1), reach);
         },
         {}, 0, ExtractedLine({"delta-l1.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}),
         FailureLine("epsilon-l6.txt", kOutOfBounds), "delta-l1.txt eta-tiny.txt theta-rand.bin zeta-l9.txt"},
        {"stored entry with sizes past the end of the file", "a.zip",
         [] {
             const size_t at = StoredEntry(2).central;
             return Patched(Patched(Stored(), at + ZipLayout::kCentralPacked, U32(0x7FFFFFF0)), at + ZipLayout::kCentralFull,
                            U32(0x7FFFFFF0));
         },
         // Refused before anything is copied, so it is never printed nor counted.
         {}, 0, ExtractedLine({"alpha.txt", "beta.bin"}), FailureLine("gamma.txt", kOutOfBounds), "alpha.txt beta.bin"},
        {"local header signature damaged", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).local, "PK\x07\x08"); }, {}, 0,
         ExtractedLine({"alpha.txt", "gamma.txt"}), FailureLine("beta.bin", kNotZip), "alpha.txt gamma.txt"},
        // The copy of the size declared would need more than the packed data, and stops at its end.
        {"local header method disagrees with the directory (deflated data read as stored)", "a.zip",
         [] { return Patched(Deflated(), DeflatedEntry(1).local + ZipLayout::kLocalMethod, U16(0)); }, {}, 0,
         ExtractedLine({"delta-l1.txt", "epsilon-l6.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}, 4),
         FailureLine("epsilon-l6.txt", "stream error"), "delta-l1.txt eta-tiny.txt theta-rand.bin zeta-l9.txt"},
        {"wrong CRC in the directory: decoded bytes kept, reported", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralCrc, U32(0x12345678)); }, {}, 0,
         ExtractedLine({"alpha.txt", "beta.bin", "gamma.txt"}, 2), FailureLine("beta.bin", "Failed CRC Check"),
         "alpha.txt beta.bin gamma.txt"},
        {"deflated data damaged in the middle", "a.zip",
         [] {
             std::string bytes = Deflated();
             for (size_t i = 0; i < 16; ++i)
                 bytes[DeflatedEntry(1).data + 200 + i] = static_cast<char>(0xFF);
             return bytes;
         },
         {}, 0, ExtractedLine({"delta-l1.txt", "epsilon-l6.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}, 4),
         FailureLine("epsilon-l6.txt", "damaged compressed data"), "delta-l1.txt eta-tiny.txt theta-rand.bin zeta-l9.txt"},
        {"deflated entry decoding to more than its declared size", "a.zip",
         [] { return Patched(Deflated(), DeflatedEntry(1).central + ZipLayout::kCentralFull, U32(100)); }, {}, 0,
         ExtractedLine({"delta-l1.txt", "epsilon-l6.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}, 4),
         FailureLine("epsilon-l6.txt", kNotZip), "delta-l1.txt eta-tiny.txt theta-rand.bin zeta-l9.txt"},
        // Fixed codes: the end-of-block code is seven zero bits, so the zero bytes the inflater pads
        // the cut data with end it, with every byte and the CRC right; it took bits past the size.
        {"deflate stream one byte longer than its packed size", "a.zip",
         [] { return WithPackedSize(Deflated(), DeflatedEntry(3), DeflatedEntry(3).packedSize - 1); }, {}, 0,
         ExtractedLine({"delta-l1.txt", "epsilon-l6.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}, 4),
         FailureLine("eta-tiny.txt", "damaged compressed data"), "delta-l1.txt epsilon-l6.txt theta-rand.bin zeta-l9.txt"},
        {"deflate stream twice as long as its packed size", "a.zip",
         [] { return WithPackedSize(Deflated(), DeflatedEntry(1), DeflatedEntry(1).packedSize / 2); }, {}, 0,
         ExtractedLine({"delta-l1.txt", "epsilon-l6.txt", "zeta-l9.txt", "eta-tiny.txt", "theta-rand.bin"}, 4),
         FailureLine("epsilon-l6.txt", "damaged compressed data"), "delta-l1.txt eta-tiny.txt theta-rand.bin zeta-l9.txt"},
        {"stored entry holding more than its packed size: the copy stops there", "a.zip",
         [] { return WithPackedSize(Stored(), StoredEntry(1), 2000); }, {}, 0,
         ExtractedLine({"alpha.txt", "beta.bin", "gamma.txt"}, 2),
         FailureLine("beta.bin", "stream error"), "alpha.txt gamma.txt"},
        {"imploded entry holding more than its packed size: the decoder stops there, the CRC fails", "a.zip",
         [] {
             const std::string bytes = Fixture("zip/implode-4k2.zip");
             const ZipEntryLayout e = ReadZipLayout(bytes).entries.at(0);
             return WithPackedSize(bytes, e, e.packedSize / 2);
         },
         {}, 0, ExtractedLine({"alpha-i4k2.dat", "beta-i4k2.txt"}, 1), FailureLine("alpha-i4k2.dat", "Failed CRC Check"),
         "alpha-i4k2.dat beta-i4k2.txt"},
        {"imploded entry declaring less than it holds: the decoder stops at the size, the CRC fails", "a.zip",
         [] {
             const std::string bytes = Fixture("zip/implode-4k2.zip");
             return Patched(bytes, ReadZipLayout(bytes).entries.at(0).central + ZipLayout::kCentralFull, U32(1000));
         },
         {}, 0, ExtractedLine({"alpha-i4k2.dat", "beta-i4k2.txt"}, 1), FailureLine("alpha-i4k2.dat", "Failed CRC Check"),
         "alpha-i4k2.dat beta-i4k2.txt"},
        {"impossible date (month 15, day 0)", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralDate, U16((20 << 9) | (15 << 5))); }, {},
         0, ExtractedLine({"alpha.txt", "beta.bin", "gamma.txt"}), "", "alpha.txt beta.bin gamma.txt"},
        {"version needed 6.4", "a.zip",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralNeeded, U16(64)); }, {}, 0,
         ExtractedLine({"alpha.txt", "gamma.txt"}),
         FailureLine("beta.bin", "Cannot extract file - newer version required"), "alpha.txt gamma.txt"},
        // The name is read as far as the file goes, then zeros: it ends at the first zero byte. Its
        // control byte is printed in caret form; the file keeps the real name.
        {"name length reaching past the end of the file", "a.zip",
         [] { return Patched(Stored(), StoredEntry(2).central + ZipLayout::kCentralNameLength, U16(0xFFFF)); }, {}, 0,
         ExtractedLine({"alpha.txt", "beta.bin", "gamma.txtUT^E"}), "", "alpha.txt beta.bin gamma.txtUT\x05"},
        {"directory start past the end of the file", "a.zip",
         [] {
             const std::string bytes = Stored();
             return Patched(bytes, ReadZipLayout(bytes).endRecord + ZipLayout::kEndStart, U32(0x7FFFFFFF));
         },
         {}, 1, "", Report("EAbZipInvalid", kNotZip), ""},
        {"wrong password on legacy entries", "a.zip", [] { return Fixture("zip/legacy-encrypted.zip"); }, {"-swrong"}, 0,
         "Falsches oder fehlendes Passwort.\n" + ExtractedLine({"epsilon-plain.txt"}),
         FailureLine("beta-shrunk-enc.dat", kBadPassword) + FailureLine("gamma-reduced2-enc-dd.dat", kBadPassword) +
             FailureLine("delta-imploded-enc.dat", kBadPassword),
         "epsilon-plain.txt"},
    };
    return cases;
}

TEST(Hostile, ZipArchives)
{
    for (const HostileCase& c : ZipCases())
        RunCase(c);
}

// The files the program writes from a sound archive, by name.
std::map<std::string, std::string> SoundFiles(const std::string& archiveBytes)
{
    TempDir top;
    const std::string archive = top.WriteFile("sound.zip", archiveBytes);
    const std::string work = top / "work";
    EXPECT_TRUE(CreateDir(work));
    EXPECT_EQ(RunBxunzip({archive}, work).exitCode, 0);
    return FilesBelow(work);
}

// A damaged entry fails with one line and exit status 3, and never replaces the user's file of its
// name; where no file had the name, it leaves none, except that the decoded bytes of a CRC mismatch
// stay for the user to look at. The other entries are extracted.
TEST(Hostile, DamagedEntriesNeverReplaceTheUsersFile)
{
    struct DamagedCase {
        const char* what;
        std::function<std::string()> make;
        std::function<std::string()> sound;  // the archive the entry is sound in
        std::string entry;
        std::string reason;
        bool printed;  // the entry's name is printed: it got as far as decoding
        bool keptWhereFree;
    };
    const std::string kPrecious = "the user's own file\n";
    const std::vector<DamagedCase> cases = {
        {"deflated data cut short: its packed size runs into the central directory",
         [] { return CutInsideData(Deflated(), 4); }, Deflated, "theta-rand.bin", kOutOfBounds, false, false},
        {"stored data cut short", [] { return CutInsideData(Stored(), 2); }, Stored, "gamma.txt", kOutOfBounds, false, false},
        {"sound deflate data whose packed size runs past the end of the file",
         [] { return WithPackedSize(Deflated(), DeflatedEntry(4), DeflatedEntry(4).packedSize + 100000); }, Deflated,
         "theta-rand.bin", kOutOfBounds, false, false},
        {"stored entry with a wrong CRC",
         [] { return Patched(Stored(), StoredEntry(1).central + ZipLayout::kCentralCrc, U32(0x12345678)); }, Stored,
         "beta.bin", "Failed CRC Check", true, true},
        {"deflated entry with a wrong CRC",
         [] { return Patched(Deflated(), DeflatedEntry(1).central + ZipLayout::kCentralCrc, U32(0x12345678)); },
         Deflated, "epsilon-l6.txt", "Failed CRC Check", true, true},
    };
    for (const DamagedCase& c : cases) {
        const std::string sound = c.sound();
        const std::map<std::string, std::string> soundFiles = SoundFiles(sound);
        std::map<std::string, std::string> others = soundFiles;
        others.erase(c.entry);
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over an existing file" : ", in an empty folder"));
            TempDir top;
            const std::string archive = top.WriteFile("a.zip", c.make());
            const std::string work = top / "work";
            ASSERT_TRUE(CreateDir(work));
            if (existing)
                top.WriteFile("work/" + c.entry, kPrecious);
            const ProgramResult r = RunBxunzip({archive}, work);
            EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
            EXPECT_EQ(r.err, FailureLine(c.entry, c.reason));
            std::vector<std::string> printed;
            for (const ZipEntryLayout& e : ReadZipLayout(sound).entries)
                if (c.printed || e.name != c.entry)
                    printed.push_back(e.name);
            EXPECT_EQ(r.out, kBanner + ExtractedLine(printed, others.size()));
            // The other entries as from the sound archive, and nothing else: no temporary file.
            std::map<std::string, std::string> expected = others;
            if (existing)
                expected[c.entry] = kPrecious;
            else if (c.keptWhereFree)
                expected[c.entry] = soundFiles.at(c.entry);
            EXPECT_EQ(FilesBelow(work), expected);
        }
    }
}

// Writers that zip a stream (a pipe, or a device read through) record the stream's type with the
// mode its data should have: each such entry is written as a regular file with those permissions,
// beside a regular entry of other permissions.
TEST(Hostile, EntriesOfAFifoOrDeviceTypeAreWrittenAsFiles)
{
    struct TypedEntry {
        const char* name;
        uint32_t mode;  // as stored
        mode_t written; // the permissions of the file, under the umask 022
    };
    const TypedEntry entries[] = {
        {"fifo", 0010600, 0600}, {"char-device", 0020640, 0640}, {"block-device", 0060600, 0600},
        {"socket", 0140600, 0600}, {"regular", 0100604, 0604},
    };
    std::vector<NamedZipEntry> named;
    std::vector<std::string> names;
    for (const TypedEntry& e : entries) {
        named.emplace_back(e.name, std::string("data of ") + e.name, kZipHostUnix, 0, "", e.mode << 16);
        names.push_back(e.name);
    }
    TempDir top;
    const std::string archive = top.WriteFile("a.zip", MakeNamedZip(named));
    const std::string work = top / "work";
    ASSERT_TRUE(CreateDir(work));
    const mode_t saved = ::umask(022);
    const ProgramResult r = RunBxunzip({archive}, work);
    ::umask(saved);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kBanner + ExtractedLine(names));
    for (const TypedEntry& e : entries) {
        SCOPED_TRACE(e.name);
        struct stat st {};
        ASSERT_EQ(::lstat((work + "/" + e.name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, e.written) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(ReadWholeFile(work + "/" + e.name), std::string("data of ") + e.name);
    }
}

// A quoted-overlap bomb: the local headers of entries a to e follow one another, and each entry's
// deflate data opens with a stored block that quotes the next local header, so it runs on through
// the headers and data of every later entry to one kernel shared by all: 1 MiB of one byte,
// deflated, which is the last entry's own data. Each entry declares the CRC and size of all it
// decodes to. Its directory lists the entries in file order or reversed; with `understated`,
// every packed size (in both headers) ends where the next local header begins, so no entry's
// declared bytes reach into another's.
constexpr size_t kKernelSize = size_t{1} << 20;
constexpr size_t kBombEntries = 5;
// A stored block, not the last: 3 header bits and padding in one zero byte, LEN, NLEN.
constexpr size_t kQuoteSize = 5;

std::string QuotedOverlapBomb(bool reversed, bool understated)
{
    const Bytes kernel = ZlibDeflateRaw(Bytes(kKernelSize, 'k'), 9);
    std::vector<std::string> locals(kBombEntries), data(kBombEntries), contents(kBombEntries), centrals(kBombEntries);
    data.back().assign(kernel.begin(), kernel.end());
    contents.back().assign(kKernelSize, 'k');
    // From the last entry back: each quotes the finished header of the one after it.
    for (size_t i = kBombEntries; i-- > 0;) {
        if (i + 1 < kBombEntries) {
            const auto length = static_cast<uint16_t>(locals[i + 1].size());
            const std::string quote = std::string(1, '\0') + U16(length) + U16(static_cast<uint16_t>(~length));
            data[i] = quote + locals[i + 1] + data[i + 1];
            contents[i] = locals[i + 1] + contents[i + 1];
        }
        const auto packed = static_cast<uint32_t>(understated && i + 1 < kBombEntries ? kQuoteSize : data[i].size());
        const std::string name(1, static_cast<char>('a' + i));
        const auto crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()), static_cast<uInt>(contents[i].size())));
        const std::string common = U16(20) + U16(0) + U16(8) + U16(0x6000) + U16(0x5A21) + U32(crc) + U32(packed) +
                                   U32(static_cast<uint32_t>(contents[i].size())) + U16(1) + U16(0);
        locals[i] = U32(0x04034B50) + common + name;
        centrals[i] = U32(0x02014B50) + U16(20) + common + U16(0) + U16(0) + U16(0) + U32(0);
    }
    const std::string body = locals[0] + data[0];
    uint32_t offset = 0;
    for (size_t i = 0; i < kBombEntries; ++i) {
        centrals[i] += U32(offset) + std::string(1, static_cast<char>('a' + i));
        offset += static_cast<uint32_t>(locals[i].size() + kQuoteSize);
    }
    if (reversed)
        std::reverse(centrals.begin(), centrals.end());
    std::string directory;
    for (const std::string& c : centrals)
        directory += c;
    return body + directory + U32(0x06054B50) + U16(0) + U16(0) + U16(kBombEntries) + U16(kBombEntries) +
           U32(static_cast<uint32_t>(directory.size())) + U32(static_cast<uint32_t>(body.size())) + U16(0);
}

// Whatever the order of the directory and however the packed sizes are declared, one entry is
// decoded: the last in the file, whose data is the kernel alone; every other entry's data quotes
// the header of the next, so it is refused (with understated sizes they share no bytes, and each of
// them fails on its own, its data ending inside its stored block).
TEST(Hostile, QuotedOverlapBombs)
{
    const std::vector<HostileCase> cases = {
        {"directory in file order", "a.zip", [] { return QuotedOverlapBomb(false, false); }, {}, 0, ExtractedLine({"e"}),
         FailureLine("a", kOutOfBounds) + FailureLine("b", kOutOfBounds) + FailureLine("c", kOutOfBounds) + FailureLine("d", kOutOfBounds),
         "e"},
        {"directory reversed", "a.zip", [] { return QuotedOverlapBomb(true, false); }, {}, 0, ExtractedLine({"e"}),
         FailureLine("d", kOutOfBounds) + FailureLine("c", kOutOfBounds) + FailureLine("b", kOutOfBounds) + FailureLine("a", kOutOfBounds),
         "e"},
        {"packed sizes understated", "a.zip", [] { return QuotedOverlapBomb(false, true); }, {}, 0,
         ExtractedLine({"a", "b", "c", "d", "e"}, 1),
         FailureLine("a", "damaged compressed data") + FailureLine("b", "damaged compressed data") + FailureLine("c", "damaged compressed data") + FailureLine("d", "damaged compressed data"), "e"},
    };
    // One kernel.
    const size_t mostBytes = kKernelSize;
    for (const HostileCase& c : cases)
        RunCase(c, mostBytes);
}

// Entries needing what is never decoded: the entry is reported with the cause, the others
// extracted. WinZip AES entries keep the message of the method refusal.
TEST(Hostile, UnsupportedMethodsAndStrongEncryption)
{
    struct Refusal {
        uint16_t method;
        uint16_t version;
        uint16_t flags;
        const char* reason;
    };
    const Refusal refusals[] = {
        {7, 10, 0, "unsupported compression method 7 (tokenizing)"},
        {10, 10, 0, "unsupported compression method 10 (PKWARE DCL implode)"},
        {98, 63, 0, "unsupported compression method 98 (PPMd)"},
        {98, 10, 0, "unsupported compression method 98 (PPMd)"},
        {97, 63, 0, "unsupported compression method 97 (WavPack)"},
        {77, 63, 0, "unsupported compression method 77"},
        {99, 10, 0, "Cannot extract file - unsupported compression method"},
        {0, 63, 0x40, "strong encryption not supported"},
        {8, 51, 0x41, "strong encryption not supported"},
    };
    for (const Refusal& r : refusals) {
        const auto make = [r] {
            const ZipEntryLayout& e = StoredEntry(1);
            std::string bytes = StoredWithMethod(1, r.method);
            bytes = Patched(bytes, e.central + ZipLayout::kCentralNeeded, U16(r.version));
            bytes = Patched(bytes, e.central + kZipCentralHeader.PurposeFlags.Offset, U16(r.flags));
            return Patched(bytes, e.local + kZipLocalHeader.PurposeFlags.Offset, U16(r.flags));
        };
        const HostileCase c{"method", "a.zip", make, {}, 0, ExtractedLine({"alpha.txt", "gamma.txt"}),
                            FailureLine("beta.bin", r.reason), "alpha.txt gamma.txt"};
        SCOPED_TRACE(testing::Message() << r.method << " flags " << r.flags);
        RunCase(c);
    }
}

// bzip2, LZMA, xz and Zstandard data cut short or damaged in its middle: the entry fails as damaged
// deflate data does and leaves no file; the entries after it are extracted.
TEST(Hostile, DamagedLibraryMethodStreams)
{
    for (const char* fixture : {"zip/bzip2-7zz.zip", "zip/lzma-eos.zip", "zip/lzma-no-eos.zip", "zip/xz-7zz.zip",
                                "zip/zstd-py.zip"}) {
        const std::string sound = Fixture(fixture);
        const ZipEntryLayout first = ReadZipLayout(sound).entries.at(0);
        const bool threeEntries = ReadZipLayout(sound).entries.size() == 3;
        const std::vector<std::string> names =
            threeEntries ? std::vector<std::string>{"mu-text.txt", "nu-random.bin", "xi-frames.txt"}
                         : std::vector<std::string>{"mu-text.txt", "nu-random.bin"};
        const std::string left = threeEntries ? "nu-random.bin xi-frames.txt" : "nu-random.bin";
        std::string flipped = sound;
        for (size_t i = first.data + first.packedSize / 2; i < first.data + first.packedSize / 2 + 4; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
        const std::vector<HostileCase> cases = {
            {"bytes flipped in the middle", "a.zip", [flipped] { return flipped; }, {}, 0, ExtractedLine(names, names.size() - 1),
             FailureLine("mu-text.txt", "damaged compressed data"), left},
            {"packed size cut in half", "a.zip", [sound, first] { return WithPackedSize(sound, first, first.packedSize / 2); },
             {}, 0, ExtractedLine(names, names.size() - 1), FailureLine("mu-text.txt", "damaged compressed data"), left},
        };
        SCOPED_TRACE(fixture);
        for (const HostileCase& c : cases)
            RunCase(c);
    }
}

// A ZIP cut anywhere before its end loses the end record: no longer a ZIP archive, nothing written.
// (Cut at 0 it is an empty file, which holds no entries: the zero-bytes fixture shows that run.)
TEST(Hostile, TruncatedZipAtEveryRecordBoundaryAndInsideData)
{
    const std::string bytes = Stored();
    const ZipLayout layout = ReadZipLayout(bytes);
    std::vector<size_t> cuts = {4, layout.directory, layout.endRecord, layout.endRecord + 12, bytes.size() - 1};
    for (const ZipEntryLayout& e : layout.entries) {
        cuts.insert(cuts.end(), {e.local, e.local + 10, e.data, e.data + e.packedSize / 2, e.central, e.central + 20});
    }
    std::erase(cuts, 0);
    for (const size_t cut : cuts) {
        for (const bool listing : {false, true}) {
            const HostileCase c{"cut", "a.zip", [&] { return bytes.substr(0, cut); }, {}, 1, "",
                                Report("EAbUnhandledType", kUnhandledTypeMessage), ""};
            SCOPED_TRACE(cut);
            if (!listing) {
                RunCase(c);
                continue;
            }
            TempDir top;
            const std::string archive = top.WriteFile("a.zip", c.make());
            const ProgramResult r = RunBxunzip({"-v", archive}, top.Path());
            EXPECT_EQ(r.exitCode, 1);
            ExpectStderr(r.err, c.err);
        }
    }
}

std::string TarOf(const std::vector<TarFile>& files)
{
    std::string tar;
    for (const TarFile& f : files)
        tar += TarEntry(f);
    return tar + TarEnd();
}

// A base-256 size field: 0x80, then the value big-endian in the last bytes.
std::string Base256(uint64_t value, uint8_t first = 0x80)
{
    std::string field(12, '\0');
    field[0] = static_cast<char>(first);
    for (int i = 11; i >= 4; --i, value >>= 8)
        field[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    return field;
}

const std::vector<HostileCase>& TarCases()
{
    static const std::vector<HostileCase> cases = {
        {"size in base-256 form", "a.tar",
         [] {
             return TarOf({TarFile("a.txt", std::string(100, 'a')), TarFile("b.txt", std::string(700, 'b')).SizeField(Base256(700)),
                           TarFile("c.txt", "c")});
         },
         {}, 0, ExtractedLine({"a.txt", "b.txt", "c.txt"}), "", "a.txt b.txt c.txt"},
        {"negative base-256 size ends the archive", "a.tar",
         [] {
             return TarOf({TarFile("a.txt", std::string(100, 'a')),
                           TarFile("b.txt", std::string(700, 'b')).SizeField(std::string(12, '\xFF')), TarFile("c.txt", "c")});
         },
         {}, 0, ExtractedLine({"a.txt"}), "", "a.txt"},
        {"impossible base-256 size ends the archive", "a.tar",
         [] {
             return TarOf({TarFile("a.txt", std::string(100, 'a')),
                           TarFile("b.txt", std::string(700, 'b')).SizeField("\x80" + std::string(11, '\x7F')), TarFile("c.txt", "c")});
         },
         {}, 0, ExtractedLine({"a.txt"}), "", "a.txt"},
        {"size past the end of the archive", "a.tar",
         [] { return TarOf({TarFile("a.txt", std::string(100, 'a')), TarFile("b.txt", std::string(700, 'b')).Size(1 << 20)}); },
         {}, 0, ExtractedLine({"a.txt"}), FailureLine("b.txt", "stream error"), "a.txt"},
        {"bad checksum on a header between two good ones: skipped to the next good header", "a.tar",
         [] {
             std::string tar = TarOf({TarFile("a.txt", std::string(100, 'a')), TarFile("b.txt", std::string(1500, 'b')),
                                      TarFile("c.txt", "c")});
             tar[1024 + 148] = '7';
             return tar;
         },
         {}, 0, ExtractedLine({"a.txt", "c.txt"}), FailureLine("b.txt", "damaged header, skipped"), "a.txt c.txt"},
        {"bad checksum and no magic on the first header: not a tar", "a.tar",
         [] {
             std::string tar = TarOf({TarFile("a.txt", std::string(100, 'a')).Magic(TarMagic::None)});
             tar[148] = '7';
             return tar;
         },
         {}, 1, "", Report("EAbUnhandledType", kUnhandledTypeMessage), ""},
    };
    return cases;
}

TEST(Hostile, TarArchives)
{
    for (const HostileCase& c : TarCases())
        RunCase(c);
}

const std::vector<HostileCase>& GzipCases()
{
    static const std::vector<HostileCase> cases = {
        {"member cut inside its deflate data", "a.gz",
         [] {
             const std::string bytes = Fixture("gz/gzip-named.gz");
             return bytes.substr(0, bytes.size() / 2);
         },
         {}, 0, ExtractedLine({"theta-named.txt"}, 0), FailureLine("theta-named.txt", "damaged compressed data"), ""},
        {"member cut inside its trailer", "a.gz",
         [] {
             const std::string bytes = Fixture("gz/gzip-named.gz");
             return bytes.substr(0, bytes.size() - 3);
         },
         {}, 0, ExtractedLine({"theta-named.txt"}, 0), FailureLine("theta-named.txt", "Bad File Size"), ""},
        {"second member cut short", "a.gz",
         [] {
             const std::string bytes = Fixture("gz/gzip-multimember.gz");
             return bytes.substr(0, bytes.size() - 40);
         },
         {}, 0, ExtractedLine({"lambda-m1.txt"}, 0), FailureLine("lambda-m1.txt", "damaged compressed data"), ""},
    };
    return cases;
}

TEST(Hostile, GzipArchives)
{
    for (const HostileCase& c : GzipCases())
        RunCase(c);
}

}  // namespace
