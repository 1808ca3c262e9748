// Gzip files through the archive API: the fixtures listed and extracted, header parts, trailer
// errors, several members, recognition, the tar state, testing entries, progress, damaged data and
// the temporary stream behind the tar state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArcTyp.h"
#include "inflate/AbDfBase.h"
#include "platform/Files.h"
#include "support/ArchiveEvents.h"
#include "support/ExtractionTest.h"
#include "support/Raised.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "tar/AbGzTyp.h"
#include "util/AbBitBkt.h"

namespace {

// The stamp that an MTIME of 0 lists as, per the item cases below.
constexpr int32_t kStamp1980 = 0x00210000;
constexpr int32_t kStamp20100615 = 0x3CCF63D6;  // 2010-06-15 12:30:44
// 2019-12-31 23:59:58, the date and time words set in the item case below; the cast is needed
// because the value is above the int32_t maximum.
constexpr int32_t kStamp20191231 = static_cast<int32_t>(0x4F9FBF7Du);
constexpr int32_t kStamp20230809 = 0x57095166;  // 2023-08-09 10:11:12

// BX_TEST_DATA is the root of the test data; gzip fixtures sit in its gz directory.
std::string Fixture(const std::string& name) { return std::string(BX_TEST_DATA) + "/gz/" + name; }

// Gzip items list their time as separate DOS date and time words; joining them gives one value to
// compare with the kStamp constants.
int32_t StampOf(const TAbArchiveItem& item)
{
    return DosStampOf(item.DosDate(), item.DosTime());
}

class GzipTest : public ExtractionTest {
protected:
    // The tar mode needs both switches; either one alone leaves the archive in the gzip mode, as a
    // case further down shows.
    std::unique_ptr<TAbGzipArchive> Open(const std::string& path, bool tarMode = false)
    {
        auto archive = std::make_unique<TAbGzipArchive>(path, fmOpenRead | fmShareDenyNone);
        if (tarMode) {
            archive->ChangeTarAutoHandle(true);
            archive->SetHoldsTar(true);
        }
        return Load(std::move(archive));
    }

    // The bytes go into the fixture's temporary directory under `name`, so a test that opens
    // several archives gives each one its own name.
    std::unique_ptr<TAbGzipArchive> OpenBytes(const std::string& bytes, const std::string& name = "built.gz")
    {
        return Open(dir.WriteFile(name, bytes));
    }
};

// ---- Fixtures --------------------------------------------------------------------------------------

TEST_F(GzipTest, FixturesListOneEntryAndExtractIt)
{
    struct Case {
        const char* file;
        std::string name;
        uint32_t listedSize;
        int32_t stamp;
        uint32_t size;   // extracted
        uint32_t crc;
        RaisedInfo failure;
    };
    // A RaisedInfo with an empty class name stands for "nothing raised".
    const RaisedInfo none;
    const Case cases[] = {
        {"gzip-n.gz", "unknown", 3000, kStamp1980, 3000, 0x91E840C3, none},  // no FNAME, MTIME 0
        {"gzip-named.gz", "theta-named.txt", 4200, kStamp20191231, 4200, 0x099553CC, none},
        {"gzip-extra-name-comment.gz", "iota-xnc.txt", 2500, kStamp1980, 2500, 0x21561466, none},
        {"gzip-hcrc.gz", "kappa-hcrc.txt", 2700, kStamp20100615, 2700, 0x3D777D9D, none},
        {"gzip-100-bytes.gz", "epsilon-100.txt", 100, kStamp20100615, 100, 0x707778C0, none},
        // the listing's size is the last member's; extraction joins both members
        {"gzip-multimember.gz", "lambda-m1.txt", 3100, kStamp20230809, 5100, 0xC840AF7E, none},
        // a .tgz lists as one entry, the tar itself
        {"tar-gz.tgz", "delta.tar", 10240, kStamp1980, 10240, 0x31AEC3B0, none},
        {"tar-czf.tar.gz", "unknown", 10240, kStamp1980, 10240, 0x31AEC3B0, none},
        {"gzip-bad-crc.gz", "alpha-badcrc.txt", 1900, kStamp20191231, 0, 0, {"EAbGzipBadCRC", "Bad CRC", 401}},
        {"gzip-bad-isize.gz", "beta-badsize.txt", 2700, kStamp1980, 0, 0,
         {"EAbGzipBadFileSize", "Bad File Size", 402}},
    };
    // Each case gets a fresh target directory and empty events, so the tree listing and failure
    // list hold only that case's output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir target;
        events = {};
        auto archive = Open(Fixture(c.file));
        archive->ChangeBaseDirectory(target.Path());
        ASSERT_EQ(archive->Count(), 1);
        TAbArchiveItem* item = archive->Items(0);
        EXPECT_EQ(item->EntryName(), c.name);
        // The disk name equals the entry name, so extraction writes under the listed name.
        EXPECT_EQ(item->DiskName(), c.name);
        EXPECT_EQ(item->FullSize(), c.listedSize);
        EXPECT_EQ(StampOf(*item), c.stamp);
        EXPECT_EQ(item->HostAttributes(), 0u);
        // Loading reports archive progress of 100 twice for every fixture.
        EXPECT_EQ(events.archiveProgress, (std::vector<int>{100, 100}));

        archive->ExtractMatching("*");
        // An empty failure class marks a case that must extract cleanly.
        if (c.failure.className.empty()) {
            EXPECT_TRUE(events.failures.empty());
            EXPECT_EQ(ListTree(target.Path()), c.name + "");
            EXPECT_EQ(std::filesystem::file_size(target / c.name), c.size);
            EXPECT_EQ(FileCrc(target / c.name), c.crc);
            // The extracted file takes the listed stamp as its modification time.
            EXPECT_EQ(FileAge(target / c.name), c.stamp);
            EXPECT_EQ(GetFileAttributes(target / c.name) & faReadOnly, 0u);
            EXPECT_EQ(Raised([&] { archive->VerifyEntry(0); }), none);
        } else {
            // The one recorded failure names the entry and ends with the error code.
            EXPECT_EQ(events.failures, std::vector<std::string>{c.name + " 0 " + std::to_string(c.failure.errorCode)});
            EXPECT_EQ(ListTree(target.Path()), "") << "the file is deleted";
            EXPECT_EQ(Raised([&] { archive->VerifyEntry(0); }), c.failure);
            // Unpacking to memory raises the same error that verifying does.
            TMemoryStream sink;
            EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }), c.failure);
        }
    }
}

TEST_F(GzipTest, FilesWithoutAGzipHeaderHaveNoEntries)
{
    struct Case {
        const char* file;
        std::vector<int> progress;
    };
    // An empty file reports no progress at all, while a header with an unknown method reports 100
    // once.
    const Case cases[] = {
        {"gzip-empty.gz", {}},         // an empty file does nothing at all while loading
        {"gzip-method9.gz", {100}},
    };
    for (const Case& c : cases) {
        events = {};
        auto archive = Open(Fixture(c.file));
        EXPECT_EQ(archive->Count(), 0) << c.file;
        EXPECT_EQ(events.archiveProgress, c.progress) << c.file;
        // Verifying index 0 of an archive with no entries raises the gzip invalid error.
        EXPECT_EQ(Raised([&] { archive->VerifyEntry(0); }), (RaisedInfo{"EAbGzipInvalid", "Invalid Gzip", 400}))
            << c.file;
    }
}

TEST_F(GzipTest, HeaderPartsAreReadInOrder)
{
    TAbGzipItem item;
    TFileStream file(Fixture("gzip-extra-name-comment.gz"), fmOpenRead);
    item.LoadHeader(file);
    // 10 fixed bytes + 2 length bytes + 6 extra bytes + the 13-byte name + the 21-byte comment,
    // each with its zero byte, make 52.
    EXPECT_EQ(file.Position(), 52) << "the data start after the comment's zero byte";
    EXPECT_EQ(item.ExtraBytes(), std::string("AB\x02\x00\x00\x01", 6));
    EXPECT_EQ(item.EntryName(), "iota-xnc.txt");
    EXPECT_EQ(item.Comment(), "comment of the A set");
    EXPECT_TRUE(item.HasExtraField() && item.HasFileName() && item.HasFileComment());
    EXPECT_FALSE(item.HasHeaderCrc() || item.IsText());
    // The packed size is what lies between the 52 header bytes and the 8-byte trailer (CRC and
    // ISIZE) of the 1335-byte file.
    EXPECT_EQ(item.PackedSize(), 1335 - 52 - 8);

    TAbGzipItem hcrc;
    TFileStream second(Fixture("gzip-hcrc.gz"), fmOpenRead);
    hcrc.LoadHeader(second);
    // 10 fixed bytes + the 14-byte name + its zero byte make 25; the header CRC adds 2.
    EXPECT_EQ(second.Position(), 27) << "two more bytes after the name";
    EXPECT_EQ(hcrc.HeaderCrc(), 0x7EBB);
    EXPECT_EQ(hcrc.EntryName(), "kappa-hcrc.txt");
    EXPECT_TRUE(hcrc.Comment().empty() && hcrc.ExtraBytes().empty());
}

// ---- Recognition -----------------------------------------------------------------------------------

TEST_F(GzipTest, CheckGzip)
{
    struct Case {
        std::string bytes;
        const char* what;
        TAbArchiveKind kind;
    };
    // A one-entry tar built in memory; its first member header takes the first 512 bytes.
    const std::string tar = TarEntry(TarFile("inner.txt", std::string(100, 'i'))) + TarEnd();
    const Case cases[] = {
        {ReadWholeFile(Fixture("gzip-100-bytes.gz")), "a 100-byte text", akGzip},
        {ReadWholeFile(Fixture("tar-gz.tgz")), "a gzipped tar", akGzippedTar},
        {ReadWholeFile(Fixture("tar-czf.tar.gz")), "tar -czf output", akGzippedTar},
        {GzipMember(GzipEntry(tar.substr(0, 400))), "a tar header cut to 400 bytes", akGzippedTar},
        {GzipMember(GzipEntry(tar.substr(0, 150))), "a tar header cut inside its checksum", akGzip},
        {GzipMember(GzipEntry("")), "an empty member", akGzip},
        {ReadWholeFile(Fixture("gzip-method9.gz")), "1F 8B 09", akUnknown},
        {"", "no bytes", akUnknown},
        {std::string("\x1f\x8b", 2), "two bytes", akUnknown},
        {ReadWholeFile(Fixture("gzip-named.gz")).substr(1), "not at the start", akUnknown},
    };
    // The stream starts in the middle, so each case also shows that CheckGzip returns the position
    // to where it was.
    for (const Case& c : cases) {
        TMemoryStream stream;
        stream.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        stream.SetPosition(static_cast<int64_t>(c.bytes.size() / 2));
        EXPECT_EQ(CheckGzip(stream), c.kind) << c.what;
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(c.bytes.size() / 2)) << c.what;
    }
}

TEST_F(GzipTest, CheckGzipRaisesForAValidHeaderBeforeCorruptData)
{
    // Each input has a header that CheckGzip accepts, followed by data that cannot be inflated.
    for (const std::string& bytes :
         {ReadWholeFile(Fixture("gzip-corrupt-deflate.gz")), ReadWholeFile(Fixture("gzip-named.gz")).substr(0, 40),
          // FEXTRA whose length runs past the end of the file
          std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff" "abc", 15)}) {
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // Position 3 is inside the header, so restoring it cannot be mistaken for stopping at the
        // start.
        stream.SetPosition(3);
        EXPECT_EQ(Raised([&] { CheckGzip(stream); }).className, "EAbInflateError");
        EXPECT_EQ(stream.Position(), 3) << "the position comes back also when it raises";
    }
}

// ---- Several members -----------------------------------------------------------------------------

TEST_F(GzipTest, EveryMemberIsDecodedAndCheckedAgainstItsOwnTrailer)
{
    const std::string one = "first member\n";
    const std::string two(70000, 't');
    const std::string three = "third";
    struct Case {
        const char* what;
        std::string bytes;
        RaisedInfo raised;
    };
    // These classes, messages and codes match the ones the fixture cases expect.
    const RaisedInfo badCrc{"EAbGzipBadCRC", "Bad CRC", 401};
    const RaisedInfo badSize{"EAbGzipBadFileSize", "Bad File Size", 402};
    // The cases differ only in one member's trailer or data, so a failure points at one member's
    // own check.
    const Case cases[] = {
        {"three good members",
         GzipMember(GzipEntry(one).Name("m.txt")) + GzipMember(GzipEntry(two)) + GzipMember(GzipEntry(three)), {}},
        {"trailing zeros after the last member",
         GzipMember(GzipEntry(one).Name("m.txt")) + GzipMember(GzipEntry(two)) + GzipMember(GzipEntry(three)) +
             std::string(16, '\0'),
         {}},
        {"the second member's CRC is wrong",
         GzipMember(GzipEntry(one).Name("m.txt")) + GzipMember(GzipEntry(two).Crc(1)) +
             GzipMember(GzipEntry(three)),
         badCrc},
        {"the third member's size is wrong",
         GzipMember(GzipEntry(one).Name("m.txt")) + GzipMember(GzipEntry(two)) +
             GzipMember(GzipEntry(three).Size(6)),
         badSize},
        {"a size that is right only for all members together",
         GzipMember(GzipEntry(one).Name("m.txt").Size(static_cast<uint32_t>(one.size() + two.size()))) +
             GzipMember(GzipEntry(two).Size(0)),
         badSize},
        {"a member cut inside its deflate data",
         GzipMember(GzipEntry(one).Name("m.txt")) + GzipMember(GzipEntry(two)).substr(0, 40),
         {"EAbInflateError", "", -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto gz = OpenBytes(c.bytes);
        ASSERT_EQ(gz->Count(), 1);
        TMemoryStream sink;
        RaisedInfo raised = Raised([&] { gz->UnpackToStream(0, &sink); });
        RaisedInfo verified = Raised([&] { gz->VerifyEntry(0); });
        // Inflate errors are compared by class only; their message and code are not fixed here.
        if (c.raised.className == "EAbInflateError") {
            EXPECT_EQ(raised.className, c.raised.className);
            EXPECT_EQ(verified.className, c.raised.className);
            continue;
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(verified, c.raised);
        if (c.raised.className.empty()) {
            EXPECT_EQ(std::string(sink.Data().begin(), sink.Data().end()), one + two + three);
        }
        // m.txt appears only when every member passed. It is removed afterwards so the next case
        // starts with an empty output directory.
        gz->ExtractMatching("*");
        EXPECT_EQ(ListTree(out), c.raised.className.empty() ? "m.txt" : "");
        std::filesystem::remove(out + "/m.txt");
    }
}

TEST_F(GzipTest, ListingTakesNameAndDateFromTheFirstHeaderAndSizeFromTheLastMembersTrailer)
{
    // The second header's name and zero MTIME are ignored by the listing.
    auto gz = OpenBytes(GzipMember(GzipEntry("aaaa").Name("first.txt").Mtime(1577836798)) +
                        GzipMember(GzipEntry("bbbbbbb").Name("second.txt").Mtime(0)));
    ASSERT_EQ(gz->Count(), 1);
    EXPECT_EQ(gz->Items(0)->EntryName(), "first.txt");
    EXPECT_EQ(StampOf(*gz->Items(0)), kStamp20191231);
    // 7 is the length of "bbbbbbb", the last member's ISIZE.
    EXPECT_EQ(gz->Items(0)->FullSize(), 7u);
}

TEST_F(GzipTest, BytesAfterTheLastMemberEndTheFileQuietly)
{
    struct Case {
        const char* file;
        std::string content;
        uint32_t listedSize;  // the last member's ISIZE
    };
    // 200 lines of 18 bytes give the 3600 bytes listed for the single-member files.
    std::string payload;
    for (int i = 0; i < 200; ++i)
        payload += "gzip payload line\n";
    const Case cases[] = {
        {"gzip-zero-padded.gz", payload, 3600},
        {"gzip-trailing-junk.gz", payload, 3600},
        {"gzip-multimember-padded.gz", payload + "second member\n", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto gz = Open(Fixture(c.file));
        ASSERT_EQ(gz->Count(), 1);
        EXPECT_EQ(gz->Items(0)->FullSize(), c.listedSize);
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { gz->UnpackToStream(0, &sink); }), RaisedInfo{});
        EXPECT_EQ(std::string(sink.Data().begin(), sink.Data().end()), c.content);
        EXPECT_EQ(Raised([&] { gz->VerifyEntry(0); }), RaisedInfo{});
        gz->ExtractMatching("*");
        EXPECT_TRUE(events.failures.empty());
        EXPECT_EQ(ListTree(out), "payload.txt");
        EXPECT_EQ(Extracted("payload.txt"), c.content);
        std::filesystem::remove(out + "/payload.txt");
        // Events are cleared at the end of the loop, since the failure check above reads them
        // after each extraction.
        events = {};
    }
}

// ---- Extraction details ----------------------------------------------------------------------------

TEST_F(GzipTest, AnyIndexExtractsTheOneEntry)
{
    auto gz = Open(Fixture("gzip-100-bytes.gz"));
    // Index 3 does not exist, yet the single entry is written.
    gz->UnpackToFile(3, "three.txt");
    EXPECT_EQ(ListTree(out), "three.txt");
    EXPECT_EQ(FileCrc(out + "/three.txt"), 0x707778C0u);
}

TEST_F(GzipTest, NamesLeadingOutOfTheBaseDirectoryStayInIt)
{
    auto gz = OpenBytes(GzipMember(GzipEntry("x").Name("../../up/escape.txt")));
    gz->ExtractMatching("*");
    // Only the base name is kept, so the file lands directly in out.
    EXPECT_EQ(ListTree(dir.Path()), "built.gz out/ out/escape.txt");
}

TEST_F(GzipTest, ProgressRisesToOneHundredAndAnEmptyMemberReportsIt)
{
    // Two million bytes give many progress reports during one entry.
    auto single = OpenBytes(GzipMember(GzipEntry(std::string(2000000, 's')).Name("single.txt")), "one.gz");
    single->ExtractMatching("*");
    const std::vector<int>& rising = events.itemProgress["single.txt"];
    ASSERT_GE(rising.size(), 2u);
    for (size_t i = 1; i < rising.size(); ++i)
        EXPECT_LT(rising[i - 1], rising[i]) << "reported only when it changes";
    EXPECT_EQ(rising.back(), 100);

    auto gz = OpenBytes(GzipMember(GzipEntry(std::string(200000, 'p')).Name("big.txt")) +
                        GzipMember(GzipEntry("").Name("x")), "two.gz");
    gz->ExtractMatching("*");
    const std::vector<int>& p = events.itemProgress["big.txt"];
    EXPECT_EQ(p, (std::vector<int>{0, 100})) << "the listed size is the last member's 0: 0 until the entry is done";

    auto empty = OpenBytes(GzipMember(GzipEntry("").Name("empty.txt")), "empty.gz");
    empty->ExtractMatching("*");
    // An empty member still reports 100 once, and it extracts as an empty file.
    EXPECT_EQ(events.itemProgress["empty.txt"], std::vector<int>{100});
    EXPECT_EQ(Extracted("empty.txt"), "");
}

TEST_F(GzipTest, DamagedFiles)
{
    const std::string good = GzipMember(GzipEntry(std::string(5000, 'd')).Name("d.txt"));
    struct Case {
        const char* what;
        std::string bytes;
        int count;
        std::string failureClass;
        size_t reported;  // an entry without a name fails as such, before its data is read
    };
    const Case cases[] = {
        {"cut inside the deflate data", good.substr(0, 30), 1, "EAbInflateError", 1},
        {"cut inside the trailer's CRC", good.substr(0, good.size() - 6), 1, "EAbGzipBadCRC", 1},
        {"cut inside the trailer's size", good.substr(0, good.size() - 3), 1, "EAbGzipBadFileSize", 1},
        {"FEXTRA longer than the file", std::string("\x1f\x8b\x08\x0c\0\0\0\0\0\x03\xff\xff" "n\0abc", 17), 1,
         "EAbInflateError", 1},
        {"a name without its zero byte", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03" "name", 14), 1,
         "EAbInflateError", 1},
        {"nine bytes of a header", good.substr(0, 9), 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events = {};
        auto gz = OpenBytes(c.bytes);
        ASSERT_EQ(gz->Count(), c.count);
        // With no entry there is nothing to unpack or extract.
        if (c.count == 0)
            continue;
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { gz->UnpackToStream(0, &sink); }).className, c.failureClass);
        gz->ExtractMatching("*");
        EXPECT_EQ(events.failures.size(), c.reported);
        // Whatever the damage, no file remains in the output directory.
        EXPECT_EQ(ListTree(out), "");
    }
}

TEST_F(GzipTest, VerifyKeepsThePositionOfTheGzipStream)
{
    auto gz = Open(Fixture("gzip-named.gz"));
    // 17 is an arbitrary position inside the member stream; after verifying it must be the same.
    gz->MemberStream()->Seek(17, soBeginning);
    gz->VerifyEntry(0);
    EXPECT_EQ(gz->MemberStream()->Position(), 17);
    auto bad = Open(Fixture("gzip-bad-crc.gz"));
    // The position is kept also when verification raises.
    bad->MemberStream()->Seek(5, soBeginning);
    EXPECT_EQ(Raised([&] { bad->VerifyEntry(0); }).className, "EAbGzipBadCRC");
    EXPECT_EQ(bad->MemberStream()->Position(), 5);
}

// ---- The tar state ---------------------------------------------------------------------------------

TEST_F(GzipTest, TarAutoHandleListsAndExtractsTheTarsEntries)
{
    for (const char* file : {"tar-gz.tgz", "tar-czf.tar.gz"}) {
        SCOPED_TRACE(file);
        TempDir target;
        events = {};
        auto gz = Open(Fixture(file), true);
        gz->ChangeBaseDirectory(target.Path());
        EXPECT_TRUE(gz->InTarState());
        EXPECT_TRUE(gz->TarReady());
        ASSERT_EQ(gz->Count(), 2);
        EXPECT_EQ(gz->Items(0)->EntryName(), "delta/one.txt");
        EXPECT_EQ(gz->Items(0)->FullSize(), 1500u);
        EXPECT_EQ(gz->Items(1)->EntryName(), "delta/two.bin");
        EXPECT_EQ(gz->Items(1)->FullSize(), 700u);
        // Loading in the tar state reports 50 and 100 over the tar's two entries, then 100 once
        // more.
        EXPECT_EQ(events.archiveProgress, (std::vector<int>{50, 100, 100}));
        gz->ExtractMatching("*");
        EXPECT_TRUE(events.failures.empty());
        EXPECT_EQ(ListTree(target.Path()), "one.txt two.bin");
        EXPECT_EQ(FileCrc(target / "one.txt"), 0xDA7F345Bu);
        EXPECT_EQ(FileCrc(target / "two.bin"), 0x84E761B1u);
        EXPECT_EQ(FileAge(target / "one.txt"), kStamp20191231);
        // No expectation is needed: an exception here fails the test.
        gz->VerifyEntry(1);

        // The member is decompressed once: loading again adds nothing and keeps the image.
        const int64_t imageSize = gz->TarImage()->Size();
        gz->OpenDirectory();
        EXPECT_EQ(gz->Count(), 2);
        EXPECT_EQ(gz->TarImage()->Size(), imageSize);
        // 10240 is the tar's size, the same as the gzip listing gives for its one entry.
        EXPECT_EQ(imageSize, 10240);

        // Back to the gzip state: one entry again, the tar itself.
        gz->ChangeTarAutoHandle(false);
        EXPECT_FALSE(gz->InTarState());
        gz->OpenDirectory();
        ASSERT_EQ(gz->Count(), 1);
        EXPECT_EQ(gz->Items(0)->FullSize(), 10240u);
    }
}

TEST_F(GzipTest, TarAutoHandleAloneOrHoldsTarAloneIsTheGzipMode)
{
    auto onlyAuto = std::make_unique<TAbGzipArchive>(Fixture("tar-gz.tgz"), fmOpenRead | fmShareDenyNone);
    onlyAuto->ChangeTarAutoHandle(true);
    // ChangeTarAutoHandle switches the state at once, but OpenDirectory without SetHoldsTar
    // returns to the gzip mode.
    EXPECT_TRUE(onlyAuto->InTarState()) << "the switch happens at once";
    onlyAuto->OpenDirectory();
    EXPECT_FALSE(onlyAuto->InTarState()) << "loading in the gzip mode goes back";
    EXPECT_EQ(onlyAuto->Count(), 1);

    auto onlyHolds = std::make_unique<TAbGzipArchive>(Fixture("tar-gz.tgz"), fmOpenRead | fmShareDenyNone);
    onlyHolds->SetHoldsTar(true);
    onlyHolds->OpenDirectory();
    EXPECT_EQ(onlyHolds->Count(), 1);
    // SetHoldsTar alone lists the gzip's one entry.
    EXPECT_EQ(onlyHolds->Items(0)->EntryName(), "delta.tar");
}

TEST_F(GzipTest, TarStateOverSeveralMembersAndALargeImage)
{
    std::string tar;
    for (int i = 0; i < 3; ++i)
        tar += TarEntry(TarFile("big" + std::to_string(i) + ".bin", std::string(2 << 20, 'a' + i)));
    tar += TarEnd();
    // Splitting the tar at its middle makes the image depend on both members being decoded and
    // joined.
    const size_t half = tar.size() / 2;
    auto gz = std::make_unique<TAbGzipArchive>(
        dir.WriteFile("split.tgz",
                      GzipMember(GzipEntry(tar.substr(0, half))) + GzipMember(GzipEntry(tar.substr(half)))),
        fmOpenRead | fmShareDenyNone);
    // The temporary image goes to the output directory, so the check below can see whether a named
    // file appears there.
    gz->SetTempDirectory(dir / "out");
    gz->ChangeTarAutoHandle(true);
    gz->SetHoldsTar(true);
    gz->OpenDirectory();
    ASSERT_EQ(gz->Count(), 3);
    EXPECT_TRUE(gz->TarImage()->InFile()) << "6 MiB do not stay in memory";
    EXPECT_EQ(ListTree(out), "") << "the temporary file has no name in its directory";
    TMemoryStream sink;
    gz->UnpackToStream(2, &sink);
    // The third entry reads back whole from the image stored in the file.
    EXPECT_EQ(sink.Data(), std::vector<uint8_t>(2 << 20, 'c'));
}

// ---- Items, names and the temporary stream -------------------------------------------------------

TEST(GzipItem, TimesAndTheirSetters)
{
    struct Case {
        uint32_t mtime;
        int32_t stamp;
    };
    // MTIME is read as unsigned, so 0x80000000 gives a date after 2038 rather than before 1970.
    const Case cases[] = {
        {0, kStamp1980},
        {1276605044, kStamp20100615},
        {0x80000000u, 0x743319C4},                             // 2038-01-19 03:14:08: MTIME has no sign
        {0xFFFFFFFFu, static_cast<int32_t>(0xEF9FBF7Du)},      // 2106: clamped to the end of 2099
    };
    for (const Case& c : cases) {
        TAbGzipItem item;
        item.FixedHeader().MTIME = c.mtime;
        EXPECT_EQ(StampOf(item), c.stamp) << c.mtime;
    }
    TAbGzipItem item;
    item.FixedHeader().MTIME = 1276605044;     // 2010-06-15 12:30:44
    // Setting the date word keeps the time of day taken from MTIME, as the stamp shows.
    item.SetDosDate(0x4F9F);                   // 2019-12-31, the time of day stays
    EXPECT_EQ(StampOf(item), static_cast<int32_t>(0x4F9F63D6u));
    item.SetDosTime(0xBF7D);                   // 23:59:58, the day stays
    // Setting the time word afterwards rewrites MTIME from both words, so the new date and the new
    // time are both kept.
    EXPECT_EQ(item.FixedHeader().MTIME, 1577836798u);
}

TEST(GzipItem, NameSetsTheNameFlag)
{
    TAbGzipItem item;
    EXPECT_FALSE(item.HasFileName());
    item.SetEntryName("a.txt");
    EXPECT_TRUE(item.HasFileName());
    EXPECT_EQ(item.EntryName(), "a.txt");
    // An empty name clears the flag again.
    item.SetEntryName("");
    EXPECT_FALSE(item.HasFileName());
    item.SetHostAttributes(0x21);
    item.SetEncrypted(true);
    // A gzip item ignores the attributes and encryption setters.
    EXPECT_EQ(item.HostAttributes(), 0u);
    EXPECT_FALSE(item.Encrypted());
}

TEST_F(GzipTest, CleanNameAndNewItem)
{
    auto gz = Open(Fixture("gzip-named.gz"));
    // Only the base name is kept; an empty name stays empty.
    EXPECT_EQ(gz->CleanName("dir/sub/file.txt"), "file.txt");
    EXPECT_EQ(gz->CleanName(""), "");
    EXPECT_TRUE(gz->StoreFlags().Contains(sfStripDrive));
    EXPECT_TRUE(gz->StoreFlags().Contains(sfRemovePath));
    auto item = gz->NewItem(dir / "some/new.txt");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->EntryName(), "new.txt");
    EXPECT_EQ(item->DiskName(), dir / "some/new.txt");
    bool abort = true;
    std::string name = "x";
    // RequestMedia clears abort, whatever number and name it is given.
    gz->RequestMedia(nullptr, 2, name, abort);
    EXPECT_FALSE(abort);
}

TEST(TempStream, MovesToAnUnnamedFileWhenItGrows)
{
    TempDir dir;
    // 1000 bytes is the size above which the stream moves from memory to a file.
    TAbTempStream stream(1000);
    stream.SetDirectory(dir.Path());
    const std::string first(600, 'a');
    const std::string second(600, 'b');
    stream.WriteBuffer(first.data(), 600);
    EXPECT_FALSE(stream.InFile());
    // 1200 bytes exceed the 1000-byte limit, so the data moves to a file.
    stream.WriteBuffer(second.data(), 600);
    EXPECT_TRUE(stream.InFile());
    // The file has no name in the directory, so the listing stays empty.
    EXPECT_EQ(ListTree(dir.Path()), "");
    EXPECT_EQ(stream.Size(), 1200);
    EXPECT_EQ(stream.Position(), 1200);
    EXPECT_EQ(stream.Seek(-10, soBeginning), 1200) << "before the start the position stays";
    // Reading 20 bytes from 590 crosses the end of the first write at 600, so the read covers both
    // writes.
    stream.SetPosition(590);
    char back[20];
    stream.ReadBuffer(back, 20);
    EXPECT_EQ(std::string(back, 20), std::string(10, 'a') + std::string(10, 'b'));
}

TEST(TempStream, ANameThatCannotBeCreatedRaises)
{
    TAbTempStream stream(10);
    stream.SetDirectory("/nonexistent-directory-for-bxunzip");
    // Twelve bytes exceed the 10-byte limit, so the stream tries to create its file in a directory
    // that does not exist.
    EXPECT_EQ(Raised([&] { stream.WriteBuffer("0123456789ab", 12); }).className, "EFCreateError");
}

}  // namespace
