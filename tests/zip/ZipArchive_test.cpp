// The ZIP archive: loading real archives (plain, with comments, self-extracting, with directory
// entries), its entries' accessors, names for storing, the extraction hooks, the progress of
// loading, and damaged or hostile directories made from a good archive by changing bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/ZipEntries.h"
#include "zip/AbZipTyp.h"

namespace {

// Every archive and stream in these tests is opened read-only without denying other openers, so
// one fixture file can be open several times at once.
constexpr uint16_t kRead = fmOpenRead | fmShareDenyNone;

// Opens and loads an archive; the archive is returned whether or not loading raised.
struct Loaded {
    // The archive is owned here so that a test can still look at its count and state after
    // OpenDirectory has raised.
    std::unique_ptr<TAbZipArchive> archive;
    // An empty RaisedInfo{} means that nothing was raised, which is how the tests assert a clean
    // load.
    RaisedInfo raised;
};

// Only OpenDirectory runs inside Raised, so its exception is captured in the result; an exception
// from the constructor is not caught and would end the test.
Loaded Load(const std::string& path)
{
    Loaded result;
    result.archive = std::make_unique<TAbZipArchive>(path, kRead);
    result.raised = Raised([&] { result.archive->OpenDirectory(); });
    return result;
}

// The five comment fixtures hold the same two entries and the same directory start (1257) and
// differ only in their comment, so the list is built once in a function-local static and shared by
// their LoadCases.
const std::vector<ExpectedZipEntry>& CommentEntries()
{
    static const std::vector<ExpectedZipEntry> entries = {
        {"zeta-c.txt", 1300, 708, 8, 0x601E9675, 0x3CCF, 0x63D6, 0, 0},
        {"eta-c.txt", 700, 414, 8, 0xFC987C30, 0x3CCF, 0x63D6, 0, 776},
    };
    return entries;
}

// A self-extracting file keeps its stub in front and its offsets count from the start of the whole
// file. The first entry therefore sits at stubSize and the second at stubSize + 1374. With the
// 384-byte MZ stub that gives 384 and 1758, and the directory starts at 2027 + 384 = 2411. With
// the 129-byte ELF stub it starts at 2027 + 129 = 2156.
std::vector<ExpectedZipEntry> SfxEntries(uint32_t stubSize)
{
    return {
        {"alpha-sfx.txt", 2600, 1303, 8, 0xEB6C2B63, 0x2A43, 0x20A3, 0, stubSize},
        {"beta-sfx.dat", 1800, 583, 8, 0x40D88DB8, 0x4F9F, 0xBF7D, 0, stubSize + 1374},
    };
}

// One loadable fixture: its entries in directory order, plus the directory start and comment
// length that its end record must report.
struct LoadCase {
    const char* file;
    std::vector<ExpectedZipEntry> entries;
    uint32_t directoryStart;
    uint16_t commentLength;
};

// With this overload gtest names a failing parameter by its file instead of dumping the struct's
// bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.file; }

class ZipFixture : public testing::TestWithParam<LoadCase> {};

TEST_P(ZipFixture, LoadsEveryEntryAsTheManifestLists)
{
    const LoadCase& c = GetParam();
    Loaded loaded = Load(TestData(c.file));
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    const TAbZipArchive& archive = *loaded.archive;
    // Each loaded item is compared field by field against the expected list, in the same order.
    ExpectZipEntries(archive, c.entries);
    EXPECT_EQ(archive.ArchiveState(), stIdle);
    // Every fixture here is a single-file archive, so both disk numbers in the end record are 0
    // and no image names are guessed.
    EXPECT_EQ(archive.EndRecord().ThisDisk(), 0);
    EXPECT_EQ(archive.EndRecord().DirectoryDisk(), 0);
    // The count stored in the end record must match the number of entries actually read.
    EXPECT_EQ(archive.EndRecord().EntryCount(), c.entries.size());
    EXPECT_EQ(archive.EndRecord().DirectoryStart(), c.directoryStart);
    EXPECT_EQ(archive.EndRecord().CommentLength(), c.commentLength);
    EXPECT_EQ(archive.DiskInUse(), 0);
    EXPECT_FALSE(archive.IsSpanned());
    EXPECT_FALSE(archive.GuessImageNames());
    EXPECT_FALSE(archive.HasChanges());
}

// The cases include a 40000-byte comment, an archive without entries (directory start 0), and
// stubs in front of the data, as well as the plain and nested archives.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ZipFixture,
    testing::Values(
        LoadCase{"zip/stored.zip",
                 {{"alpha.txt", 5000, 5000, 0, 0xE5AEFCB5, 0x2A43, 0x20A3, 0, 0},
                  {"beta.bin", 3000, 3000, 0, 0xEE478DBE, 0x4F9F, 0xBF7D, 0, 5067},
                  {"gamma.txt", 700, 700, 0, 0x5A12D14A, 0x0021, 0x0000, 0, 8133}},
                 8900, 0},
        LoadCase{"zip/dirs-nested.zip",
                 {{"gamma/", 0, 0, 0, 0, 0x2A43, 0x20A3, 0, 0},
                  {"gamma/src/", 0, 0, 0, 0, 0x4F9F, 0xBF7D, 0, 64},
                  {"gamma/src/readme.txt", 1100, 625, 8, 0x9F7E49AC, 0x5709, 0x5166, 0, 132},
                  {"gamma/src/lib/", 0, 0, 0, 0, 0x5D90, 0x3395, 0, 835},
                  {"gamma/src/lib/deep/", 0, 0, 0, 0, 0x4F9F, 0xBF7D, 0, 907},
                  {"gamma/src/lib/deep/delta.dat", 2000, 849, 8, 0x0AE5783D, 0x0021, 0x0000, 0, 984},
                  {"gamma/top.txt", 1500, 806, 8, 0xFE711C95, 0x0021, 0x0000, 0, 1919},
                  {"gamma/empty-dir/", 0, 0, 0, 0, 0x4F9F, 0xBF7D, 0, 2796},
                  {"gamma/docs/", 0, 0, 0, 0, 0x4F9F, 0xBF7D, 0, 2870},
                  {"gamma/docs/readme.txt", 900, 519, 8, 0xBDB2858B, 0x3CCF, 0x63D6, 0, 2939}},
                 3537, 0},
        LoadCase{"zip/comment-0.zip", CommentEntries(), 1257, 0},
        LoadCase{"zip/comment-100.zip", CommentEntries(), 1257, 100},
        LoadCase{"zip/comment-600.zip", CommentEntries(), 1257, 600},
        LoadCase{"zip/comment-40000.zip", CommentEntries(), 1257, 40000},
        LoadCase{"zip/comment-signature-tail.zip", CommentEntries(), 1257, 104},
        LoadCase{"zip/empty.zip", {}, 0, 0},
        // Self-extracting: offsets count from the start of the whole file, behind the stub.
        LoadCase{"sfx/sfx-mz.exe", SfxEntries(384), 2411, 0},
        LoadCase{"sfx/sfx-mz-as-zip.zip", SfxEntries(384), 2411, 0},
        LoadCase{"sfx/sfx-elf.exe", SfxEntries(129), 2156, 0}));

TEST(ZipArchive, DirectoryEntriesKeepTheirNamesAndGetBackslashDiskNames)
{
    Loaded loaded = Load(TestData("zip/dirs-nested.zip"));
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    // Index 3 is gamma/src/lib/ in directory order. The stored name keeps its forward slashes and
    // trailing separator.
    EXPECT_EQ(loaded.archive->Items(3)->EntryName(), "gamma/src/lib/");
    // The disk name turns every forward slash into a backslash, the trailing one included.
    EXPECT_EQ(loaded.archive->Items(3)->DiskName(), "gamma\\src\\lib\\");
    EXPECT_EQ(loaded.archive->Items(5)->DiskName(), "gamma\\src\\lib\\deep\\delta.dat");
    // An upper-case query still finds gamma/top.txt at index 6, so Find compares names without
    // regard to case.
    EXPECT_EQ(loaded.archive->Entries().Find("GAMMA/TOP.TXT"), 6) << "entries are found by name";
}

TEST(ZipArchive, FilesThatDoNotLoad)
{
    struct Case {
        const char* file;
        RaisedInfo raised;
        TAbArchiveState state;
    };
    // The error code 28 is the one that goes with this class and message in every invalid-file
    // expectation below.
    const RaisedInfo invalid{"EAbZipInvalid", "Invalid file - not a PKZip file", 28};
    const std::vector<Case> cases = {
        // Neither an end record nor "PK" at the start.
        {"sfx/stub-only.exe", invalid, stInvalid},
        // The false record inside the comment says the directory starts at 0.
        {"zip/comment-fake-record.zip", invalid, stIdle},
        // No end record is found, but the file starts with "PK": taken for the first image of a
        // set, whose next image (comment-signature.z01) does not exist.
        {"zip/comment-signature.zip", {"EAbFileNotFound", "File not found", 25}, stIdle},
    };
    // None of these files loads any entry. Only the stub-only file leaves the archive in
    // stInvalid; the other two stay stIdle even though loading raised.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded loaded = Load(TestData(c.file));
        EXPECT_EQ(loaded.raised, c.raised);
        EXPECT_EQ(loaded.archive->Count(), 0);
        EXPECT_EQ(loaded.archive->ArchiveState(), c.state);
    }
}

// Data put in front without adjusting the offsets: the directory is found exactly that many bytes
// later than the end record says, so every offset is read shifted by that amount, the overlap
// ranges included. The stored values stay as stored.
TEST(ZipArchive, PrependedDataShiftsEveryOffset)
{
    // storedDirectoryStart and storedOffsets are the values as written in the file, before the
    // prepended amount is added.
    struct Case {
        const char* file;
        uint64_t prepended;
        uint64_t storedDirectoryStart;
        std::vector<std::string> names;
        std::vector<uint64_t> storedOffsets;
        bool zip64End;
    };
    // For prepended-junk the directory is read at 210 + 777 = 987 and the entries at 777 and 65 +
    // 777 = 842. For the adjusted sfx-mz file the shift is 0, so the stored values are used as
    // they are.
    const std::vector<Case> cases = {
        {"sfx/sfx-unadjusted.exe", 384, 2027, {"alpha-sfx.txt", "beta-sfx.dat"}, {0, 1374}, false},
        {"zip/prepended-junk.zip", 777, 210, {"one.txt", "two.txt"}, {0, 65}, false},
        {"zip/prepended-zip64.zip", 777, 250, {"one.txt", "two.txt"}, {0, 85}, true},
        // Adjusted with zip -A: nothing is shifted.
        {"sfx/sfx-mz.exe", 0, 2411, {"alpha-sfx.txt", "beta-sfx.dat"}, {384, 1758}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Loaded loaded = Load(TestData(c.file));
        ASSERT_EQ(loaded.raised, RaisedInfo{});
        const TAbZipArchive& archive = *loaded.archive;
        // PrependedBytes is the shift that was found: the distance between where the directory
        // really lies and where the end record says it starts.
        EXPECT_EQ(archive.PrependedBytes(), c.prepended);
        // The ZIP64 case shows that the shift is also found when a ZIP64 end record is present.
        EXPECT_EQ(archive.HasZip64EndRecord(), c.zip64End);
        EXPECT_EQ(archive.DirectoryStart64(), c.storedDirectoryStart + c.prepended);
        ASSERT_EQ(archive.Count(), static_cast<int>(c.names.size()));
        for (int i = 0; i < archive.Count(); ++i) {
            // Items returns the base item type, and the ZIP-specific 64-bit offset needs a
            // TAbZipItem.
            const auto* item = dynamic_cast<const TAbZipItem*>(archive.Items(i));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->EntryName(), c.names[static_cast<size_t>(i)]);
            EXPECT_EQ(item->HeaderOffset64(), c.storedOffsets[static_cast<size_t>(i)] + c.prepended);
            // The overlap ranges are shifted along with the offsets, so no entry appears to cover
            // another's data.
            EXPECT_FALSE(item->OverlapsAnother());
        }
    }
}

TEST(ZipArchive, AnEmptyFileLoadsWithoutEntries)
{
    // A zero-byte file neither raises nor loads anything, and the archive stays idle.
    Loaded loaded = Load(TestData("zip/zero-bytes.zip"));
    EXPECT_EQ(loaded.raised, RaisedInfo{});
    EXPECT_EQ(loaded.archive->Count(), 0);
    EXPECT_EQ(loaded.archive->ArchiveState(), stIdle);
    EXPECT_EQ(loaded.archive->DiskInUse(), TAbZipArchive::kNoDisk) << "no end record was read";
}

TEST(ZipArchive, NewArchiveDefaults)
{
    // No OpenDirectory call is made here, so these are the values right after construction:
    // nothing read, no end-record signature found.
    TAbZipArchive archive(TestData("zip/stored.zip"), kRead);
    EXPECT_EQ(archive.ArchiveState(), stIdle);
    EXPECT_EQ(archive.Count(), 0);
    // Before any end record is read the disk in use is 0xFFFF.
    EXPECT_EQ(archive.DiskInUse(), 0xFFFF);
    EXPECT_EQ(archive.PasswordRetries(), 3);
    EXPECT_TRUE(archive.StoreFlags().Contains(sfStripDrive));
    EXPECT_EQ(archive.TempDirectory(), "");
    EXPECT_EQ(archive.PartSizeLimit(), 0);
    EXPECT_FALSE(archive.FromRemovableDrive());
    EXPECT_FALSE(archive.GuessImageNames());
    EXPECT_FALSE(archive.IsSpanned());
    EXPECT_EQ(archive.EndRecord().FoundSignature(), 0u);
    EXPECT_EQ(archive.Password(), "");
}

// ---- Entries -------------------------------------------------------------------------------------

TEST(ZipItem, AccessorsReadAndWriteTheDirectoryRecord)
{
    TAbZipItem item;
    // The packed size is stored as an unsigned 32-bit field, so -5 is written as its two's
    // complement 0xFFFFFFFB.
    item.SetPackedSize(-5);
    EXPECT_EQ(item.DirectoryHeader().PackedSize(), 0xFFFFFFFBu);
    item.DirectoryHeader().SetPackedSize(0x80000000u);
    // Read back through the signed accessor, 0x80000000 becomes INT32_MIN.
    EXPECT_EQ(item.PackedSize(), INT32_MIN) << "2 GiB and more read as negative";
    item.SetCrcValue(0xCBF43926);
    item.SetHostAttributes(0x81A40020);
    item.SetDosDate(0x5A21);
    item.SetDosTime(0x6000);
    EXPECT_EQ(item.DirectoryHeader().CrcValue(), 0xCBF43926u);
    EXPECT_EQ(item.HostAttributes(), 0x81A40020u);
    EXPECT_EQ(item.DirectoryHeader().DosDate(), 0x5A21);
    EXPECT_EQ(item.DosTime(), 0x6000);

    item.SetFullSize(1234);
    EXPECT_EQ(item.DirectoryHeader().FullSize(), 1234u);
    // The qualified call reads the base class's own field, which shows that SetFullSize writes
    // both copies.
    EXPECT_EQ(item.TAbArchiveItem::FullSize(), 1234u) << "the base field is set too";

    item.SetEntryName("dir/name.txt");
    EXPECT_EQ(item.DirectoryHeader().StoredName(), "dir/name.txt");
    EXPECT_EQ(item.DirectoryHeader().NameLength(), 12);
    EXPECT_EQ(item.EntryName(), "dir/name.txt");
    // An empty name clears the stored name instead of storing zero bytes.
    item.SetEntryName("");
    EXPECT_FALSE(item.DirectoryHeader().HasStoredName());
    EXPECT_EQ(item.EntryName(), "");

    // The encryption flag is the header's bit 0; the inherited setter only sets the base field.
    item.SetEncrypted(true);
    EXPECT_FALSE(item.Encrypted());
    // With 0x0007 bit 0 is set, so Encrypted turns true. Together with method 6 below, bits 1 and
    // 2 are what the implode accessors report.
    item.SetPurposeFlags(0x0007);
    EXPECT_TRUE(item.Encrypted());

    // 0x0186 AND 0x7F is 0x06, since the low seven bits of 1 1000 0110 are 000 0110; the stored
    // method is 6.
    item.SetZipMethod(0x0186);
    EXPECT_EQ(item.DirectoryHeader().StoredMethod(), 0x06) << "the setter keeps the number and 0x7F";
    EXPECT_EQ(item.ZipMethod(), 6);
    EXPECT_EQ(item.ImplodeDictionary(), 2);
    EXPECT_EQ(item.ImplodeTrees(), 3);

    item.SetStartDisk(3);
    item.SetHeaderOffset(0xABCDEF);
    EXPECT_EQ(item.DirectoryHeader().StartDisk(), 3);
    EXPECT_EQ(item.HeaderOffset(), 0xABCDEFu);

    EXPECT_EQ(item.ExtraData(), "");
    item.SetExtraData("UT\x05");
    EXPECT_EQ(item.ExtraData(), "UT\x05");
    // Setting the extra data also updates the header's extra-field length, here 3 bytes.
    EXPECT_EQ(item.DirectoryHeader().ExtraLength(), 3);
}

TEST(ZipItem, ReadEntryTakesTheNameUpToItsFirstZeroByte)
{
    // The name is 16 bytes, and its seventh byte is a zero. The record's name-length field says
    // 16, so all 16 bytes are read and stored.
    const std::string name("a\\b/c.txt\0hidden", 16);
    // The extra field is 4 bytes with a zero as its third, yet ExtraData reads back only "UT", the
    // part before that zero.
    const std::string extra("UT\0\x01", 4);
    // The central header fields in standard order: signature, version made by, version needed,
    // flags, method, time, date, CRC, packed size, full size, name length 16, extra length 4,
    // comment length 0, start disk, internal attributes, external attributes, local header offset,
    // then the name and extra bytes.
    const std::string record = U32(Ab_ZipCentralDirectorySignature) + U16(0x031E) + U16(20) + U16(0) + U16(8) +
                               U16(0x6000) + U16(0x5A21) + U32(1) + U32(2) + U32(3) + U16(16) + U16(4) + U16(0) +
                               U16(0) + U16(0) + U32(0) + U32(0) + name + extra;
    TMemoryStream s;
    s.WriteBuffer(record.data(), static_cast<int64_t>(record.size()));
    // The stream must be rewound after writing, or ReadEntry would start at its end.
    s.SetPosition(0);
    TAbZipItem item;
    // The item starts out marked and with an add pending, so the test can show that ReadEntry
    // resets both.
    item.SetMarked(true);
    item.PendingAction = paAdd;
    item.ReadEntry(s);
    // The stream stops exactly after the extra field: the whole record is consumed and the
    // comment, of length 0, adds nothing.
    EXPECT_EQ(s.Position(), static_cast<int64_t>(record.size()));
    EXPECT_EQ(item.EntryName(), "a\\b/c.txt");
    EXPECT_EQ(item.TAbArchiveItem::EntryName(), "a\\b/c.txt");
    // In the disk name the forward slash becomes a backslash, and the backslash that was already
    // there stays.
    EXPECT_EQ(item.DiskName(), "a\\b\\c.txt");
    EXPECT_EQ(item.DirectoryHeader().StoredName(), name) << "the stored bytes are kept whole";
    EXPECT_EQ(item.ExtraData(), "UT");
    EXPECT_EQ(item.PendingAction, paNone);
    EXPECT_FALSE(item.Marked());
}

TEST(ZipArchive, CleanNameStripsDriveAndLeadingSeparatorAndUsesSlashes)
{
    struct Case {
        TAbStoreFlags flags;
        const char* name;
        const char* stored;
    };
    // A UNC path loses both its server and its share, keeping only "x/y.txt". A plain name passes
    // through unchanged.
    const std::vector<Case> cases = {
        // No drive letters on this host: "C:" is a directory name like any other.
        {{}, "C:\\data\\sub\\file.txt", "C:/data/sub/file.txt"},
        {{sfRemovePath}, "C:\\data\\sub\\file.txt", "file.txt"},
        {{}, "/home/me/a/b.txt", "home/me/a/b.txt"},
        {{}, "\\\\server\\share\\x\\y.txt", "x/y.txt"},
        {{sfStripParentRefs}, "..\\..\\up\\f.txt", "up/f.txt"},
        {{}, "plain.txt", "plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new archive per case, so the flags of one case never carry over into the next.
        TAbZipArchive archive(TestData("zip/stored.zip"), kRead);
        archive.SetStoreFlags(c.flags);
        EXPECT_EQ(archive.CleanName(c.name), c.stored);
        EXPECT_TRUE(archive.StoreFlags().Contains(sfStripDrive)) << "added for good";
    }
}

TEST(ZipArchive, NewItemIsAnEmptyDeflatedEntryNamedForStoring)
{
    TAbZipArchive archive(TestData("zip/stored.zip"), kRead);
    std::unique_ptr<TAbArchiveItem> made = archive.NewItem("/srv/data/report.txt");
    auto* item = dynamic_cast<TAbZipItem*>(made.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ZipMethod(), 8);
    EXPECT_EQ(item->PurposeFlags(), 0);
    EXPECT_EQ(item->PackedSize(), 0);
    EXPECT_EQ(item->CrcValue(), 0u);
    EXPECT_FALSE(item->DirectoryHeader().HasExtraData());
    // The disk name keeps the path as given, while the entry name is the cleaned form without the
    // leading separator.
    EXPECT_EQ(item->DiskName(), "/srv/data/report.txt");
    EXPECT_EQ(item->EntryName(), "srv/data/report.txt");
    EXPECT_EQ(item->HeaderOffset(), 0u);
}

// ---- Extraction hooks ----------------------------------------------------------------------------

TEST(ZipArchive, WithoutHooksExtractionAndTestingRaiseNoExtraction)
{
    Loaded loaded = Load(TestData("zip/stored.zip"));
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    TAbZipArchive& archive = *loaded.archive;
    // Error code 3 is also the code the failure hook receives for each entry below.
    const RaisedInfo noExtraction{"EAbZipNoExtraction", "Cannot extract file - no extraction support provided", 3};
    TMemoryStream out;
    // Called directly, each of the three operations raises as soon as no hook is set.
    EXPECT_EQ(Raised([&] { archive.UnpackToFile(0, "x"); }), noExtraction);
    EXPECT_EQ(Raised([&] { archive.UnpackToStream(0, &out); }), noExtraction);
    EXPECT_EQ(Raised([&] { archive.VerifyEntry(0); }), noExtraction);

    // Through the extraction loop every entry fails on its own and the loop goes on.
    std::vector<std::string> failures;
    // The failure hook is called once per entry, with the process type, the error class and the
    // same code 3, and the loop then goes on to the next entry.
    archive.OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType type, TAbErrorClass cls,
                                       int32_t code) {
        EXPECT_EQ(type, poExtract);
        EXPECT_EQ(cls, ecArchive);
        failures.push_back(item->EntryName() + ":" + std::to_string(code));
    };
    // "*.*" matches all three names, which fail in directory order.
    archive.ExtractMatching("*.*");
    EXPECT_EQ(failures, (std::vector<std::string>{"alpha.txt:3", "beta.bin:3", "gamma.txt:3"}));
}

TEST(ZipArchive, HooksReceiveTheArchiveAndTheEntry)
{
    Loaded loaded = Load(TestData("zip/stored.zip"));
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    TAbZipArchive& archive = *loaded.archive;
    std::vector<std::string> calls;
    // Each hook receives the archive as sender, the entry picked by index and the caller's target,
    // and records what it was given.
    archive.UnpackFileHook = [&](TObject* sender, TAbZipItem* item, const std::string& name) {
        EXPECT_EQ(sender, &archive);
        calls.push_back("file " + item->EntryName() + " -> " + name);
    };
    TMemoryStream out;
    archive.UnpackStreamHook = [&](TObject* sender, TAbZipItem* item, TStream* stream) {
        EXPECT_EQ(sender, &archive);
        EXPECT_EQ(stream, &out);
        calls.push_back("stream " + item->EntryName());
    };
    archive.VerifyHook = [&](TObject* sender, TAbZipItem* item) {
        EXPECT_EQ(sender, &archive);
        calls.push_back("verify " + item->EntryName());
    };
    // The indices 1, 2 and 0 pick beta.bin, gamma.txt and alpha.txt in turn, as the recorded calls
    // show.
    archive.UnpackToFile(1, "/tmp/out.bin");
    archive.UnpackToStream(2, &out);
    archive.VerifyEntry(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"file beta.bin -> /tmp/out.bin", "stream gamma.txt", "verify alpha.txt"}));
    // stored.zip holds three entries, so index 3 is out of range and raises from the item list.
    EXPECT_EQ(Raised([&] { archive.VerifyEntry(3); }).className, "EListError");
}

// ---- Loading progress and damaged directories ----------------------------------------------------

class DamagedArchive : public testing::Test {
protected:
    // Each test patches a fresh copy of stored.zip. Its comment is empty, so its end record takes
    // up exactly the file's last fixed-size bytes.
    void SetUp() override
    {
        good_ = ReadWholeFile(TestData("zip/stored.zip"));
        end_ = good_.size() - kZipEndRecordFixedSize;
        // The first central header sits where the end record's directory-start field points, which
        // is 8900 in this fixture.
        directory_ = Get32(good_, end_ + kZipEndRecord.DirectoryStart.Offset);
    }

    // The good archive with field `field` of its end record, or of its first central header,
    // overwritten by `with`.
    std::string AtEnd(TAbZipField field, const std::string& with) const
    {
        // Field offsets are relative to the start of their record, and `with` may span several
        // adjacent fields.
        return Patched(good_, end_ + field.Offset, with);
    }
    std::string AtFirstCentral(TAbZipField field, const std::string& with) const
    {
        return Patched(good_, directory_ + field.Offset, with);
    }

    // Loads `bytes` written to a file named `name`, recording the progress reports.
    Loaded LoadBytes(const std::string& bytes, const std::string& name = "damaged.zip")
    {
        Loaded loaded;
        // The bytes are written into the test's own temporary directory under `name` and then
        // opened like any archive file.
        loaded.archive = std::make_unique<TAbZipArchive>(dir_.WriteFile(name, bytes), kRead);
        // Each progress report is recorded. Abort is answered true only on the report whose
        // 1-based number equals abortAt_, so with abortAt_ at 0 it never is, because the list
        // already holds at least one report by then.
        loaded.archive->OnArchiveProgress = [this](TObject*, uint8_t progress, bool& abort) {
            progress_.push_back(progress);
            abort = abortAt_ == progress_.size();
        };
        loaded.raised = Raised([&] { loaded.archive->OpenDirectory(); });
        return loaded;
    }

    TempDir dir_;
    std::string good_;
    size_t end_ = 0;        // offset of the end record
    size_t directory_ = 0;  // offset of the first central header
    // Reports are kept as ints so that mismatches print as numbers and compare directly with the
    // integer lists in the cases.
    std::vector<int> progress_;
    size_t abortAt_ = 0;  // 1-based report that answers Abort; 0: none
    const RaisedInfo invalid_{"EAbZipInvalid", "Invalid file - not a PKZip file", 28};
};

TEST_F(DamagedArchive, ProgressIsScaledByTheEntryCount)
{
    struct Case {
        uint16_t entryCount;
        std::vector<int> progress;
    };
    const std::vector<Case> cases = {
        {3, {33, 66, 100, 100}},
        // No count to scale by: 0 until the final report.
        {0, {0, 0, 0, 100}},
        // A count that is too small: the share wraps into a byte (300 -> 44).
        {1, {100, 200, 44, 100}},
        {65535, {0, 0, 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entryCount);
        // The fixture is shared by every case in this loop, so the reports of earlier cases must
        // be cleared first.
        progress_.clear();
        Loaded loaded = LoadBytes(AtEnd(kZipEndRecord.EntryCount, U16(c.entryCount)));
        EXPECT_EQ(loaded.raised, RaisedInfo{});
        EXPECT_EQ(loaded.archive->Count(), 3) << "the records up to the end record decide";
        EXPECT_EQ(progress_, c.progress);
    }
}

TEST_F(DamagedArchive, AbortWhileLoadingKeepsTheEntriesReadAndInvalidatesTheArchive)
{
    // The second report answers Abort, so loading stops after two of the three entries have been
    // read.
    abortAt_ = 2;
    Loaded loaded = LoadBytes(good_);
    EXPECT_EQ(loaded.raised, (RaisedInfo{"EAbUserAbort", "Process aborted by user", 9}));
    EXPECT_EQ(loaded.archive->Count(), 2);
    // The entries read so far stay, but the archive is marked invalid.
    EXPECT_EQ(loaded.archive->ArchiveState(), stInvalid);
}

TEST_F(DamagedArchive, OffsetsAndLengthsOutsideTheFile)
{
    struct Case {
        const char* what;
        std::string bytes;
        RaisedInfo raised;
        int count;
    };
    const std::vector<Case> cases = {
        // Past the end record it would load nothing and pass for an empty archive.
        {"directory start past the end", AtEnd(kZipEndRecord.DirectoryStart, U32(0xFFFFFF00)), invalid_, 0},
        {"directory start just behind the end record",
         AtEnd(kZipEndRecord.DirectoryStart, U32(static_cast<uint32_t>(end_ + 1))), invalid_, 0},
        {"directory start at a local header", AtEnd(kZipEndRecord.DirectoryStart, U32(0)), invalid_, 0},
        {"directory start inside a record",
         AtEnd(kZipEndRecord.DirectoryStart, U32(static_cast<uint32_t>(directory_ + 2))), invalid_, 0},
        // The first central header's name runs on through the end record and past the end of the
        // file, where the missing bytes stay zero.
        {"first name running past the end", AtFirstCentral(kZipCentralHeader.NameLength, U16(0xFFFF)), {}, 1},
        // Extra field and comment lengths, one after the other.
        {"extra and comment running past the end",
         AtFirstCentral(kZipCentralHeader.ExtraLength, U16(0xFFFF) + U16(0xFFFF)), {}, 1},
        // The directory's size, which nothing reads.
        {"directory size", AtEnd(kZipEndRecord.DirectoryBytes, U32(0xFFFFFFFF)), {}, 3},
        // A directory disk above this disk: read where the directory is on this disk.
        {"directory disk above this disk", AtEnd(kZipEndRecord.DirectoryDisk, U16(7)), {}, 3},
        {"end record cut off", good_.substr(0, good_.size() - 1), {"EAbFileNotFound", "File not found", 25}, 0},
        // The end record now stands where the directory started: no record lies before it.
        {"directory cut out", good_.substr(0, directory_) + good_.substr(end_), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded = LoadBytes(c.bytes);
        EXPECT_EQ(loaded.raised, c.raised);
        EXPECT_EQ(loaded.archive->Count(), c.count);
    }
}

TEST_F(DamagedArchive, ANameRunningPastTheEndKeepsWhatWasThere)
{
    // The name length is set to its maximum, so the first name swallows the rest of the file and
    // nothing remains for a second entry.
    Loaded loaded = LoadBytes(AtFirstCentral(kZipCentralHeader.NameLength, U16(0xFFFF)));
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    ASSERT_EQ(loaded.archive->Count(), 1);
    const auto* item = dynamic_cast<const TAbZipItem*>(loaded.archive->Items(0));
    // The stored name is as long as the length field says, 65535 bytes, with the bytes beyond the
    // end of the file left zero.
    EXPECT_EQ(item->DirectoryHeader().StoredName().size(), 0xFFFFu);
    // Only the first nine characters are checked. They are the original name, and what follows
    // them is the data that lies after it in the file.
    EXPECT_EQ(item->EntryName().substr(0, 9), "alpha.txt");
}

TEST_F(DamagedArchive, AnEndRecordOfALaterDiskInAPlainFile)
{
    struct Case {
        const char* what;
        uint16_t thisDisk;
        uint16_t directoryDisk;
        RaisedInfo raised;
    };
    const std::vector<Case> cases = {
        // Disk 0 of a split-named set is damaged.z01, which does not exist.
        {"directory on an earlier disk", 5, 0, {"EAbFileNotFound", "File not found", 25}},
        // More parts than two-digit part numbers can name.
        {"directory 150 disks earlier", 150, 0, invalid_},
        {"directory on this disk", 5, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two values are written back to back starting at ThisDisk, covering that field and
        // the directory-disk field after it.
        Loaded loaded = LoadBytes(AtEnd(kZipEndRecord.ThisDisk, U16(c.thisDisk) + U16(c.directoryDisk)));
        EXPECT_EQ(loaded.raised, c.raised);
        EXPECT_TRUE(loaded.archive->IsSpanned());
        // Entries, the disk in use and the split naming are checked only for the case that loads.
        if (c.raised.className.empty()) {
            EXPECT_EQ(loaded.archive->Count(), 3);
            EXPECT_EQ(loaded.archive->DiskInUse(), c.thisDisk);
            EXPECT_TRUE(loaded.archive->SplitNaming());
        }
    }
}

TEST_F(DamagedArchive, TheLargestEntryCountLoadsInFull)
{
    // 65535 central headers with names n00000 ... n65534, no local data: enough for a listing.
    constexpr int kEntries = 65535;
    std::string bytes;
    for (int i = 0; i < kEntries; ++i) {
        // The buffer holds "n" plus five digits plus the terminating zero, 7 bytes, so every name
        // from n00000 to n65534 fits.
        char name[8];
        std::snprintf(name, sizeof name, "n%05d", i);
        // Each central header is built with name length 6, no extra field and no comment, and
        // every local header offset is 0, so no local data is needed.
        bytes += U32(Ab_ZipCentralDirectorySignature) + U16(20) + U16(20) + U16(0) + U16(0) + U16(0) + U16(0x21) +
                 U32(0) + U32(0) + U32(0) + U16(6) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) + U32(0) + name;
    }
    // The end record gives 65535 entries on disk 0, a directory size equal to all the bytes built
    // so far, a directory start of 0 and no comment.
    bytes += U32(Ab_ZipEndCentralDirectorySignature) + U16(0) + U16(0) + U16(kEntries) + U16(kEntries) +
             U32(static_cast<uint32_t>(bytes.size())) + U32(0) + U16(0);
    Loaded loaded = LoadBytes(bytes);
    ASSERT_EQ(loaded.raised, RaisedInfo{});
    ASSERT_EQ(loaded.archive->Count(), kEntries);
    EXPECT_EQ(loaded.archive->Items(kEntries - 1)->EntryName(), "n65534");
    // The upper-case query finds index 40000, the entry named n40000.
    EXPECT_EQ(loaded.archive->Entries().Find("N40000"), 40000);
    // One report per entry and one final report.
    EXPECT_EQ(progress_.size(), static_cast<size_t>(kEntries) + 1);
    // The report for the last entry, 65535 × 100 / 65535, is already 100 before the final one.
    EXPECT_EQ(progress_[kEntries - 1], 100);
}

}  // namespace
