// Spanned and split sets: loading both namings of real sets (also with a directory that starts on
// an earlier part and runs over two), reaching every entry's data through the stream of its disk,
// missing parts, and the requests for disks and image files with handlers and at the terminal.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/Stdio.h"
#include "support/TempDir.h"
#include "support/ZipEntries.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr uint16_t kRead = fmOpenRead | fmShareDenyNone;
const RaisedInfo kNotFound{"EAbFileNotFound", "File not found", 25};
const RaisedInfo kUserAbort{"EAbUserAbort", "Process aborted by user", 9};

// Copies the parts of a set into `dir`, each under the name the map gives it.
void CopySet(const TempDir& dir, const std::string& set, const std::map<std::string, std::string>& names)
{
    for (const auto& [from, to] : names)
        dir.WriteFile(to, ReadWholeFile(TestData(set + "/" + from)));
}

// The parts of a split-named set renamed to image numbering: disk 0 becomes NAME.zip, disk n
// NAME.z0n (as span/image-numbered was made from span/infozip).
void CopyRenumbered(const TempDir& dir, const std::string& set, const std::string& base)
{
    CopySet(dir, set, {{base + ".z01", base + ".zip"}, {base + ".z02", base + ".z01"}, {base + ".zip", base + ".z02"}});
}

std::unique_ptr<TAbZipArchive> Open(const std::string& path)
{
    auto archive = std::make_unique<TAbZipArchive>(path, kRead);
    return archive;
}

TAbSpanStream& SpanOf(const TAbZipArchive& archive)
{
    auto* span = dynamic_cast<TAbSpanStream*>(archive.Stream());
    EXPECT_NE(span, nullptr);
    return *span;
}

std::string InflateRaw(const std::string& packed, size_t expectedSize)
{
    std::string out(expectedSize, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// What the extraction driver will do for an entry: move to its disk, read its local header and
// its data, which may run on into the following parts.
std::string EntryContent(TAbZipArchive& archive, int index)
{
    auto* item = dynamic_cast<TAbZipItem*>(archive.Items(index));
    bool abort = true;
    archive.SetDiskInUse(item->StartDisk());
    archive.OpenSpanDisk(item->StartDisk(), abort);
    EXPECT_FALSE(abort);
    TStream& stream = *archive.Stream();
    stream.Seek(item->HeaderOffset(), soBeginning);
    TAbZipLocalFileHeader local;
    local.ReadFrom(stream);
    std::string packed(static_cast<size_t>(item->PackedSize()), '\0');
    size_t done = 0;
    while (done < packed.size()) {
        const int32_t got = stream.Read(packed.data() + done, static_cast<int32_t>(packed.size() - done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    EXPECT_EQ(done, packed.size());
    return item->ZipMethod() == cmDeflated ? InflateRaw(packed, item->FullSize()) : packed;
}

uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// ---- Loading both namings ------------------------------------------------------------------------

struct SetCase {
    const char* what;
    // Prepares the set in the directory and returns the file to open.
    std::function<std::string(const TempDir&)> prepare;
    std::vector<ExpectedZipEntry> entries;
    bool splitNaming;
    const char* lastPart;  // file name of the part the archive shows after loading
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class SpannedSet : public testing::TestWithParam<SetCase> {};

TEST_P(SpannedSet, ListsEveryEntryAndReachesTheDataOfEach)
{
    const SetCase& c = GetParam();
    TempDir dir;
    auto archive = Open(c.prepare(dir));
    ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
    ExpectZipEntries(*archive, c.entries);
    EXPECT_TRUE(archive->IsSpanned());
    EXPECT_EQ(archive->DiskInUse(), 2);
    EXPECT_EQ(archive->EndRecord().ThisDisk(), 2);
    EXPECT_EQ(archive->SplitNaming(), c.splitNaming);
    EXPECT_EQ(archive->GuessImageNames(), !c.splitNaming);
    EXPECT_EQ(FileNamePart(SpanOf(*archive).PartName()), c.lastPart);
    EXPECT_EQ(SpanOf(*archive).PartIndex(), 2);

    for (int i = 0; i < archive->Count(); ++i) {
        SCOPED_TRACE(archive->Items(i)->EntryName());
        const std::string content = EntryContent(*archive, i);
        EXPECT_EQ(content.size(), archive->Items(i)->FullSize());
        EXPECT_EQ(Crc(content), archive->Items(i)->CrcValue());
    }
}

std::string InfozipSet(const TempDir&) { return TestData("span/infozip/spanset.zip"); }
std::string ImageNumberedSet(const TempDir&) { return TestData("span/image-numbered/spanset.zip"); }
std::string DirspanSplit(const TempDir&) { return TestData("span/dirspan/dirspan.zip"); }
std::string DirspanNumbered(const TempDir& dir)
{
    CopyRenumbered(dir, "span/dirspan", "dirspan");
    return dir / "dirspan.zip";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SpannedSet,
    testing::Values(
        // The last part, spanset.zip, holds the end record; disk n below it is spanset.z0(n+1).
        SetCase{"split-named", InfozipSet, SpansetEntries(), true, "spanset.zip"},
        // spanset.zip starts with 50 4B 07 08; the guessing search finds the end record in .z02.
        SetCase{"image-numbered", ImageNumberedSet, SpansetEntries(), false, "spanset.z02"},
        // The directory starts on disk 1 and runs on into the last part.
        SetCase{"split-named, directory over two parts", DirspanSplit, DirspanEntries(), true, "dirspan.zip"},
        SetCase{"image-numbered, directory over two parts", DirspanNumbered, DirspanEntries(), false, "dirspan.z02"}));

TEST(SpannedSet, MissingParts)
{
    struct Case {
        const char* what;
        std::string set;
        std::vector<std::string> parts;  // copied under their own names; the first is opened
        RaisedInfo raised;
        int count;
    };
    const std::vector<Case> cases = {
        // The guessing search looks for spanset.z01 first.
        {"image-numbered without .z01", "span/image-numbered", {"spanset.zip", "spanset.z02"}, kNotFound, 0},
        {"image-numbered without the last part", "span/image-numbered", {"spanset.zip", "spanset.z01"}, kNotFound, 0},
        // The directory starts on disk 1, dirspan.z02.
        {"split-named without the directory's first part", "span/dirspan", {"dirspan.zip", "dirspan.z01"}, kNotFound, 0},
        // Disk 0 holds only entry data: the listing does not need it.
        {"split-named without disk 0", "span/dirspan", {"dirspan.zip", "dirspan.z02"}, {}, 500},
        {"split-named with only its last part", "span/infozip", {"spanset.zip"}, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& part : c.parts)
            CopySet(dir, c.set, {{part, part}});
        auto archive = Open(dir / c.parts.front());
        EXPECT_EQ(Raised([&] { archive->OpenDirectory(); }), c.raised);
        EXPECT_EQ(archive->Count(), c.count);
    }
}

// Parts of a set count their offsets from the start of each part, so data in front of a part is
// never taken for an unadjusted prefix: the directory is not where the end record says, and the
// set is refused.
TEST(SpannedSet, DataInFrontOfAPartIsNeverReadAsShiftedOffsets)
{
    const RaisedInfo invalid{"EAbZipInvalid", "Invalid file - not a PKZip file", 28};
    TempDir dir;
    CopySet(dir, "span/infozip", {{"spanset.z01", "spanset.z01"}, {"spanset.z02", "spanset.z02"}});
    dir.WriteFile("spanset.zip", std::string(100, 'j') + ReadWholeFile(TestData("span/infozip/spanset.zip")));
    auto archive = Open(dir / "spanset.zip");
    EXPECT_EQ(Raised([&] { archive->OpenDirectory(); }), invalid);
    EXPECT_EQ(archive->PrependedBytes(), 0u);
    EXPECT_EQ(archive->Count(), 0);
}

TEST(SpannedSet, TheSharedFixtureWithAMissingMiddlePart)
{
    auto archive = Open(TestData("span/missing-middle/spanset.zip"));
    EXPECT_EQ(Raised([&] { archive->OpenDirectory(); }), kNotFound);
    EXPECT_EQ(archive->Stream(), nullptr) << "the guessing search leaves no stream behind";
    EXPECT_TRUE(archive->GuessImageNames());
}

TEST(SpannedSet, AnEntryRunningIntoAMissingPartFailsAloneAndLaterDisksStillOpen)
{
    TempDir dir;
    CopySet(dir, "span/infozip", {{"spanset.z01", "spanset.z01"}, {"spanset.zip", "spanset.zip"}});
    auto archive = Open(dir / "spanset.zip");
    ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
    // The first entry runs from disk 0 into disk 1, spanset.z02, which is missing: the stream
    // loses its part.
    EXPECT_EQ(Raised([&] { EntryContent(*archive, 0); }), kNotFound);
    EXPECT_FALSE(SpanOf(*archive).HasPart());
    // The entry on the last disk is reached all the same.
    EXPECT_EQ(Crc(EntryContent(*archive, 3)), 0x11CA6E1Fu);
}

// Cuts a plain archive into a split-named set at the given offsets (offsets of the archive as it
// is, before the 4-byte spanning marker that the first part gets), with every disk number and
// offset in the directory and the end record rewritten for the parts, as zip tools write them.
std::vector<std::string> CutIntoParts(const std::string& plain, std::vector<size_t> cuts)
{
    std::string whole = "PK\x07\x08" + plain;
    std::vector<size_t> starts = {0};
    for (size_t cut : cuts)
        starts.push_back(cut + 4);
    // Disk and offset within it of a position in `whole`.
    auto locate = [&](size_t at, uint32_t& offset) {
        size_t disk = starts.size() - 1;
        while (starts[disk] > at)
            --disk;
        offset = static_cast<uint32_t>(at - starts[disk]);
        return static_cast<uint16_t>(disk);
    };
    const size_t end = whole.size() - kZipEndRecordFixedSize;
    const auto& central = kZipCentralHeader;
    const auto& endRecord = kZipEndRecord;
    // Central records: their start disk and local header offset.
    for (size_t at = Get32(whole, end + endRecord.DirectoryStart.Offset) + 4; at < end;
         at += kZipDirectoryHeaderFixedSize + Get16(whole, at + central.NameLength.Offset) +
               Get16(whole, at + central.ExtraLength.Offset) + Get16(whole, at + central.CommentLength.Offset)) {
        uint32_t offset = 0;
        const uint16_t disk = locate(Get32(whole, at + central.HeaderOffset.Offset) + 4, offset);
        whole = Patched(whole, at + central.StartDisk.Offset, U16(disk));
        whole = Patched(whole, at + central.HeaderOffset.Offset, U32(offset));
    }
    // End record: this disk, the directory's disk and its start.
    uint32_t start = 0;
    const uint16_t directoryDisk = locate(Get32(whole, end + endRecord.DirectoryStart.Offset) + 4, start);
    uint32_t unused = 0;
    whole = Patched(whole, end + endRecord.ThisDisk.Offset, U16(locate(end, unused)));
    whole = Patched(whole, end + endRecord.DirectoryDisk.Offset, U16(directoryDisk));
    whole = Patched(whole, end + endRecord.DirectoryStart.Offset, U32(start));
    std::vector<std::string> parts;
    for (size_t i = 0; i < starts.size(); ++i)
        parts.push_back(whole.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : whole.size()) - starts[i]));
    return parts;
}

TEST(SpannedSet, DirectoryRecordsCutByPartEndsAreReadWhole)
{
    const std::string plain = ReadWholeFile(TestData("zip/dirs-nested.zip"));
    const size_t endRecord = plain.size() - kZipEndRecordFixedSize;
    // Central records start at 3537 (the first), 3693 (the third, name from 3739) and 4137 (the
    // eighth). Every set has a cut in the data of gamma/top.txt (2000) and one inside the fixed
    // part of the first record.
    struct Case {
        std::vector<size_t> cuts;
        uint16_t shownDisk;  // the part the stream shows when the directory has been read
    };
    const std::vector<Case> cases = {
        // Inside the name of the third record and inside the fixed part of the eighth.
        {{2000, 3537 + 20, 3739 + 8, 4137 + 20}, 4},
        // The directory ends with a part and the end record starts the last one: reading stops
        // at the end of the directory's last part, which the stream then still shows.
        {{2000, 3537 + 20, endRecord}, 2},
    };
    const std::vector<std::string> names = {"gamma/", "gamma/src/", "gamma/src/readme.txt", "gamma/src/lib/",
                                            "gamma/src/lib/deep/", "gamma/src/lib/deep/delta.dat", "gamma/top.txt",
                                            "gamma/empty-dir/", "gamma/docs/", "gamma/docs/readme.txt"};
    const std::vector<uint32_t> crcs = {0, 0, 0x9F7E49AC, 0, 0, 0x0AE5783D, 0xFE711C95, 0, 0, 0xBDB2858B};
    for (const Case& c : cases) {
        const std::vector<size_t>& cuts = c.cuts;
        SCOPED_TRACE(cuts.size());
        const std::vector<std::string> parts = CutIntoParts(plain, cuts);
        TempDir dir;
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            dir.WriteFile("cut.z0" + std::to_string(i + 1), parts[i]);
        dir.WriteFile("cut.zip", parts.back());

        auto archive = Open(dir / "cut.zip");
        ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
        EXPECT_EQ(archive->EndRecord().ThisDisk(), cuts.size());
        EXPECT_EQ(archive->EndRecord().DirectoryDisk(), 1);
        EXPECT_EQ(archive->DiskInUse(), c.shownDisk);
        EXPECT_EQ(SpanOf(*archive).PartIndex(), c.shownDisk);
        ASSERT_EQ(archive->Count(), 10);
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(names[static_cast<size_t>(i)]);
            EXPECT_EQ(archive->Items(i)->EntryName(), names[static_cast<size_t>(i)]);
            const std::string content = EntryContent(*archive, i);
            EXPECT_EQ(Crc(content), crcs[static_cast<size_t>(i)]);
            EXPECT_EQ(content.size(), archive->Items(i)->FullSize());
        }
    }
}

TEST(SpannedSet, ASetThatNeededOnlyOnePartHoldsItsOwnEndRecord)
{
    // Both markers at the start of a file that also holds the end record: the search for the
    // disk of the end record keeps the file that was opened.
    for (const std::string& marker : {std::string("PK\x07\x08"), std::string("PK00")}) {
        SCOPED_TRACE(marker);
        TempDir dir;
        const std::string part = marker + CutIntoParts(ReadWholeFile(TestData("zip/dirs-nested.zip")), {}).front().substr(4);
        auto archive = Open(dir.WriteFile("single.zip", part));
        archive->OnRequestImage = [](TObject*, int32_t, std::string&, bool&) { FAIL() << "nothing to ask for"; };
        ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
        EXPECT_EQ(archive->Count(), 10);
        EXPECT_TRUE(archive->IsSpanned());
        EXPECT_EQ(archive->DiskInUse(), 0);
        EXPECT_FALSE(archive->GuessImageNames());
        archive->OnRequestImage = nullptr;
        EXPECT_EQ(Crc(EntryContent(*archive, 9)), 0xBDB2858Bu);
    }
}

// ---- OpenSpanDisk --------------------------------------------------------------------------------

TEST(OpenSpanDisk, NamesEachDiskByTheNamingOfItsSet)
{
    struct Case {
        const char* archive;
        std::vector<std::string> diskNames;
    };
    const std::vector<Case> cases = {
        {"span/infozip/spanset.zip", {"spanset.z01", "spanset.z02", "spanset.zip"}},
        {"span/image-numbered/spanset.zip", {"spanset.zip", "spanset.z01", "spanset.z02"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        auto archive = Open(TestData(c.archive));
        ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
        for (int disk = 0; disk < 3; ++disk) {
            SCOPED_TRACE(disk);
            bool abort = true;
            archive->OpenSpanDisk(disk, abort);
            EXPECT_FALSE(abort);
            const TAbSpanStream& span = SpanOf(*archive);
            EXPECT_EQ(FileNamePart(span.PartName()), c.diskNames[static_cast<size_t>(disk)]);
            EXPECT_EQ(span.PartIndex(), disk);
            EXPECT_EQ(span.MediaKind(), mkFixed);
            EXPECT_FALSE(span.PlainAccess());
            EXPECT_EQ(archive->ImageNameOfDisk(disk), span.PartName());
        }
        EXPECT_EQ(archive->DiskInUse(), 2) << "callers set DiskInUse themselves";
    }
}

TEST(OpenSpanDisk, AMissingImageRaisesAndKeepsTheStream)
{
    auto archive = Open(TestData("span/image-numbered/spanset.zip"));
    ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
    const TStream* before = archive->Stream();
    bool abort = false;
    EXPECT_EQ(Raised([&] { archive->OpenSpanDisk(5, abort); }), kNotFound);
    EXPECT_EQ(archive->Stream(), before);
}

TEST(OpenSpanDisk, TheImageHandlerNamesThePart)
{
    auto archive = Open(TestData("span/image-numbered/spanset.zip"));
    std::vector<std::string> requests;
    // The loader asks for the disk of the end record (-1), moving to a disk and running off a
    // part ask by disk number.
    const std::map<int32_t, std::string> parts = {
        {-1, "spanset.z02"}, {0, "spanset.zip"}, {1, "spanset.z01"}, {2, "spanset.z02"}};
    archive->OnRequestImage = [&](TObject* sender, int32_t number, std::string& name, bool& abort) {
        EXPECT_EQ(sender, archive.get());
        requests.push_back(std::to_string(number) + " " + FileNamePart(name));
        name = TestData("span/image-numbered/" + parts.at(number));
        abort = false;
    };
    ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
    EXPECT_EQ(archive->Count(), 4);
    EXPECT_FALSE(archive->GuessImageNames());
    EXPECT_EQ(Crc(EntryContent(*archive, 0)), 0x62EFFFA0u) << "runs from disk 0 into disk 1";
    // Each request starts from the archive's name, or from the part that ended.
    EXPECT_EQ(requests, (std::vector<std::string>{"-1 spanset.zip", "0 spanset.zip", "1 spanset.zip"}));

    archive->OnRequestImage = [](TObject*, int32_t, std::string& name, bool& abort) {
        name = "/nonexistent";
        abort = true;
    };
    const TStream* before = archive->Stream();
    bool abort = false;
    EXPECT_EQ(Raised([&] { archive->OpenSpanDisk(1, abort); }), kUserAbort);
    EXPECT_EQ(archive->Stream(), before);
}

// Floppies: every disk carries the archive's own name; the user is asked to insert it.
TEST(OpenSpanDisk, FloppiesAreAskedForByNumber)
{
    auto archive = Open(TestData("span/infozip/spanset.z01"));
    archive->SetFromRemovableDrive(true);
    std::vector<int> asked;
    bool cancel = false;
    archive->OnRequestNthDisk = [&](TObject* sender, uint8_t disk, bool& abort) {
        EXPECT_EQ(sender, archive.get());
        EXPECT_FALSE(abort) << "Abort starts false";
        asked.push_back(disk);
        abort = cancel;
    };
    archive->OnRequestLastDisk = [](TObject*, bool&) { FAIL() << "a given disk needs no last disk"; };
    archive->SetDiskInUse(0);
    bool abort = true;
    archive->OpenSpanDisk(0, abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(asked, std::vector<int>{1}) << "disk 0 is asked for as 1";
    TAbSpanStream& span = SpanOf(*archive);
    EXPECT_EQ(span.MediaKind(), mkRemovable);
    EXPECT_EQ(span.PartName(), archive->ArchivePath());

    // Running off the end of the disk asks for the next one; the file name stays.
    std::string rest(70000, '\0');
    span.SetPosition(65000);
    EXPECT_EQ(span.Read(rest.data(), 1000), 536);
    EXPECT_EQ(span.Read(rest.data(), 1000), 1000);
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(span.PartName(), archive->ArchivePath());

    cancel = true;
    const TStream* before = archive->Stream();
    EXPECT_EQ(Raised([&] { archive->OpenSpanDisk(2, abort); }), kUserAbort);
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(archive->Stream(), before);
}

TEST(OpenSpanDisk, AFloppyWithoutEndRecordAsksForTheLastDisk)
{
    struct Case {
        const char* file;
        bool cancel;
        int lastDiskRequests;
        RaisedInfo raised;
    };
    const std::vector<Case> cases = {
        {"span/image-numbered/spanset.zip", false, 1, {}},
        {"span/image-numbered/spanset.zip", true, 1, kUserAbort},
        {"span/infozip/spanset.zip", true, 0, {}},  // the disk in the drive holds the end record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::string(c.cancel ? " cancel" : " ok"));
        auto archive = Open(TestData(c.file));
        archive->SetFromRemovableDrive(true);
        int requests = 0;
        archive->OnRequestLastDisk = [&](TObject* sender, bool& abort) {
            EXPECT_EQ(sender, archive.get());
            ++requests;
            abort = c.cancel;
        };
        archive->OnRequestNthDisk = [](TObject*, uint8_t, bool&) { FAIL() << "no disk number for the last disk"; };
        bool abort = false;
        EXPECT_EQ(Raised([&] { archive->OpenSpanDisk(-1, abort); }), c.raised);
        EXPECT_EQ(requests, c.lastDiskRequests);
        ASSERT_NE(archive->Stream(), nullptr) << "the stream just opened on the drive stays";
        EXPECT_EQ(SpanOf(*archive).MediaKind(), mkRemovable) << "a new stream, for floppies";
    }
}

// ---- RequestMedia and RequestImageName -----------------------------------------------------------

TEST(RequestMedia, ReadingImagesAreNamedByHandlerGuessOrSplitNaming)
{
    struct Case {
        const char* what;
        bool handler;
        bool guess;
        bool split;
        std::string name;  // the name handed back for image 1, asked with /data/set.zip
    };
    const std::vector<Case> cases = {
        {"handler first", true, true, true, "/handler/named"},
        {"numbered when guessing", false, true, true, "/data/set.z01"},
        // Disk 1 of the loaded split-named set.
        {"split naming", false, false, true, TestData("span/infozip/spanset.z02")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = Open(TestData("span/infozip/spanset.zip"));
        ASSERT_EQ(Raised([&] { archive->OpenDirectory(); }), RaisedInfo{});
        archive->SetGuessImageNames(c.guess);
        archive->SetSplitNaming(c.split);
        if (c.handler)
            archive->OnRequestImage = [&](TObject* sender, int32_t number, std::string& name, bool&) {
                EXPECT_EQ(sender, archive.get());
                EXPECT_EQ(number, 1);
                name = "/handler/named";
            };
        std::string name = "/data/set.zip";
        bool abort = false;
        archive->RequestMedia(archive->Stream(), 1, name, abort);
        EXPECT_EQ(name, c.name);
        EXPECT_FALSE(abort);
    }
}

TEST(RequestMedia, OnlyASpanStreamMayAsk)
{
    auto archive = Open(TestData("zip/stored.zip"));
    TMemoryStream other;
    std::string name;
    bool abort = false;
    EXPECT_EQ(Raised([&] { archive->RequestMedia(&other, 1, name, abort); }),
              (RaisedInfo{"EInvalidCast", "Invalid class typecast", -1}));
}

TEST(RequestMedia, WritingStreams)
{
    TempDir dir;
    auto archive = Open(TestData("zip/stored.zip"));
    TAbSpanStream images(dir / "out.zip", 0, mkFixed, fmCreate);
    TAbSpanStream floppies(dir / "floppy.zip", 0, mkRemovable, fmCreate);

    // Without handler or guessing nothing names an image for writing, and nothing is asked.
    std::string name = "/data/out.zip";
    bool abort = true;
    archive->RequestMedia(&images, 1, name, abort);
    EXPECT_EQ(name, "/data/out.zip");
    EXPECT_TRUE(abort) << "Abort is left as the caller passed it";
    archive->SetGuessImageNames(true);
    archive->RequestMedia(&images, 4, name, abort);
    EXPECT_EQ(name, "/data/out.z04");

    int blank = 0;
    archive->OnBlankDisk = [&](TObject* sender, bool& cancel) {
        EXPECT_EQ(sender, archive.get());
        ++blank;
        cancel = true;
    };
    EXPECT_FALSE(archive->IsSpanned());
    archive->RequestMedia(&floppies, 2, name, abort);
    EXPECT_EQ(blank, 1);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(archive->IsSpanned()) << "asking for a blank disk marks the archive spanned";
}

// ---- Terminal prompts ----------------------------------------------------------------------------

TEST(Prompts, TheTerminalAnswersOkOrCancelAndEndOfInputCancels)
{
    struct Case {
        const char* input;
        bool abort;
        const char* unread;
    };
    const std::vector<Case> answers = {
        {"\n", false, ""},
        {"ok\nrest\n", false, "rest\n"},
        {"c\n", true, ""},
        {"maybe\nCancel\n", true, ""},  // an answer that is neither is asked again
        {"", true, ""},
    };
    struct Prompt {
        const char* what;
        std::function<void(TAbZipArchive&, bool&)> ask;
        std::string expected;  // caption and text shown
    };
    const std::vector<Prompt> prompts = {
        {"last disk", [](TAbZipArchive& a, bool& abort) { a.AskLastDisk(abort); },
         "Insert floppy\nInsert the last disk in the spanned disk set\n"},
        {"disk 3", [](TAbZipArchive& a, bool& abort) { a.AskNthDisk(3, abort); },
         "Insert floppy\nInsert disk number 3 of the spanned disk set\n"},
        {"blank disk", [](TAbZipArchive& a, bool& abort) { a.AskBlankDisk(abort); },
         "Insert floppy\nInsert a blank floppy disk\n"},
        {"image 7",
         [](TAbZipArchive& a, bool& abort) {
             std::string name = "/data/x.zip";
             a.RequestImageName(false, 7, name, abort);
             EXPECT_EQ(name, "/data/x.zip") << "the prompt leaves the name";
         },
         "Image file name\nInsert span number 7 of the spanned file set\n"},
    };
    for (const Prompt& p : prompts) {
        for (const Case& c : answers) {
            SCOPED_TRACE(std::string(p.what) + " <- \"" + c.input + "\"");
            auto archive = Open(TestData("zip/stored.zip"));
            bool abort = !c.abort;
            std::string shown;
            {
                RedirectedStdio stdio(c.input);
                p.ask(*archive, abort);
                shown = stdio.ErrorOutput();
                EXPECT_EQ(stdio.UnreadInput(), c.unread);
            }
            EXPECT_EQ(abort, c.abort);
            EXPECT_EQ(shown.substr(0, p.expected.size()), p.expected);
        }
    }
}

TEST(Prompts, HandlersAnswerInsteadOfTheTerminal)
{
    auto archive = Open(TestData("zip/stored.zip"));
    std::vector<std::string> calls;
    archive->OnRequestLastDisk = [&](TObject* sender, bool& abort) {
        EXPECT_EQ(sender, archive.get());
        EXPECT_FALSE(abort);
        calls.push_back("last");
        abort = true;
    };
    archive->OnRequestNthDisk = [&](TObject* sender, uint8_t disk, bool& abort) {
        EXPECT_EQ(sender, archive.get());
        EXPECT_FALSE(abort);
        calls.push_back("disk " + std::to_string(disk));
    };
    RedirectedStdio stdio("c\nc\nc\n");
    bool abort = false;
    archive->AskLastDisk(abort);
    EXPECT_TRUE(abort);
    abort = true;
    archive->AskNthDisk(4, abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(calls, (std::vector<std::string>{"last", "disk 4"}));
    EXPECT_EQ(stdio.ErrorOutput(), "") << "no terminal prompt";
    EXPECT_EQ(stdio.UnreadInput(), "c\nc\nc\n");
}

TEST(Prompts, AnImageSetWithoutNamesAsksAtTheTerminalWhenAPartEnds)
{
    // A span stream of a set whose names are neither guessed nor split: the next part is asked
    // for at the terminal, and Cancel there ends the read.
    auto archive = Open(TestData("span/infozip/spanset.z01"));
    TAbSpanStream& span = SpanOf(*archive);
    span.SetPosition(span.Size());
    char byte = 0;
    RedirectedStdio stdio("");
    EXPECT_EQ(Raised([&] { span.Read(&byte, 1); }), kUserAbort);
    EXPECT_NE(stdio.ErrorOutput().find("Insert span number 1 of the spanned file set"), std::string::npos);
}

}  // namespace
