#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "support/DriverArchive.h"
#include "support/FixtureCheck.h"
#include "support/Fixtures.h"
#include "support/LegacyZip.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"
#include "unzip/AbUnzPrc.h"
#include "util/AbBitBkt.h"
#include "zip/AbZipTyp.h"

namespace {

struct Failure {
    std::string name;
    TAbErrorClass errorClass;
    int32_t code;
};

// Every extraction run of the fixture set that ends normally, through the archive API with the
// settings the extraction run uses (one password attempt, the password handler that hands back
// what it got, a failure handler): the same files with the same contents, nothing else.
TEST(ExtractionDriver, FixtureRunsLeaveTheirFiles)
{
    int checkedRuns = 0;
    for (const FixtureCase& c : FixtureCases()) {
        if ((c.kind != "zip" && c.kind != "sfx" && c.kind != "spanned") )
            continue;
        for (const FixtureRun& run : c.runs) {
            if (run.exit != 0)
                continue;
            SCOPED_TRACE(c.id + (run.hasPassword ? " password " + run.password : std::string(" no password")));
            TempDir out;
            auto archive = OpenWithDriver(TestData(c.archive));
            archive->SetPassword(run.password);
            archive->SetPasswordRetries(1);
            archive->OnNeedPassword = [](TObject*, std::string&) {};
            std::vector<Failure> failures;
            archive->OnProcessItemFailure = [&](TObject*, TAbArchiveItem* item, TAbProcessType, TAbErrorClass cls,
                                                int32_t code) { failures.push_back({item->EntryName(), cls, code}); };
            archive->ChangeBaseDirectory(out.Path());
            TAbExtractOptions options{eoCreateDirs};
            if (std::find(run.args.begin(), run.args.end(), "-d") != run.args.end())
                options.Include(eoRestorePath);
            archive->SetExtractOptions(options);
            archive->ExtractMatching("*.*");

            ExpectRunFiles(out.Path(), run);
            ++checkedRuns;
        }
    }
    EXPECT_GE(checkedRuns, 50);
}

// A deflated archive made by the test: one entry "data.txt", optionally with a patched header.
struct Patched {
    std::string bytes;
    std::string path;
};

std::string Fixture(const std::string& relative) { return ReadWholeFile(TestData(relative)); }

// Writes `bytes` as an archive in `dir` and opens it with the driver.
std::unique_ptr<TAbZipArchive> ArchiveOf(const TempDir& dir, const std::string& bytes)
{
    return OpenWithDriver(dir.WriteFile("case.zip", bytes));
}

void Put16(std::string& bytes, size_t at, uint16_t v)
{
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

// Offset of the first central directory record.
size_t CentralOf(const std::string& bytes) { return bytes.find("PK\x01\x02"); }

TEST(ExtractionDriver, VersionNeeded)
{
    // stored.zip: version 10, method 0. Versions up to 6.3 are accepted for the decoded methods.
    struct Case {
        uint16_t version;
        uint16_t method;  // written into the central record only (the check reads that one)
        const char* raised;
    };
    const Case cases[] = {{20, 0, ""},  {21, 0, ""},  {0x0314, 0, ""}, {0x0315, 0, ""}, {45, 0, ""},
                          {0x032D, 0, ""}, {46, 0, ""},     {0x032E, 0, ""}, {63, 0, ""},
                          {0x033F, 0, ""}, {64, 0, "EAbZipVersion"}, {0x0340, 0, "EAbZipVersion"}};
    for (const Case& c : cases) {
        TempDir dir, out;
        std::string bytes = Fixture("zip/stored.zip");
        Put16(bytes, CentralOf(bytes) + 6, c.version);
        auto archive = ArchiveOf(dir, bytes);
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, c.raised) << c.version;
    }
    // A Deflate64 entry declaring 21 extracts; so does a deflated one declaring 63, but not 64.
    TempDir dir;
    auto d64 = OpenWithDriver(TestData("zip/deflate64.zip"));
    ASSERT_EQ(static_cast<TAbZipItem*>(d64->Items(0))->NeededVersion() & 0xFF, 21);
    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { d64->UnpackToStream(0, &sink); }).className, "");
    for (const auto& [version, raised] : {std::pair<uint16_t, const char*>{63, ""}, {64, "EAbZipVersion"}}) {
        std::string bytes = Fixture("zip/deflate-levels.zip");
        Put16(bytes, CentralOf(bytes) + 6, version);
        auto deflated = ArchiveOf(dir, bytes);
        TMemoryStream out;
        EXPECT_EQ(Raised([&] { deflated->UnpackToStream(0, &out); }).className, raised) << version;
    }
}

TEST(ExtractionDriver, UnsupportedMethods)
{
    for (uint16_t method : {7, 10, 98, 99}) {
        TempDir dir;
        std::string bytes = Fixture("zip/stored.zip");
        Put16(bytes, kZipLocalHeader.Method.Offset, method);
        Put16(bytes, CentralOf(bytes) + kZipCentralHeader.Method.Offset, method);
        auto archive = ArchiveOf(dir, bytes);
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }),
                  (RaisedInfo{"EAbZipInvalidMethod", "Cannot extract file - unsupported compression method", 2}))
            << method;
    }
}

// A CRC mismatch written to a file raises whether or not there is a failure handler (the archive's
// loop reports the entry once): with a handler the decoded bytes stay, dated, where no file had the
// name, without one no file is left; an existing file of that name is left as it was. Written to a
// stream, the mismatch goes to the handler when there is one, and the bytes stand.
TEST(ExtractionDriver, BadCrcWithAndWithoutFailureHandler)
{
    TempDir out;
    auto archive = OpenWithDriver(TestData("zip/bad-crc.zip"));
    archive->ChangeBaseDirectory(out.Path());
    const TAbArchiveItem& item = *archive->Items(0);
    const std::string name = out / item.EntryName();
    std::vector<Failure> failures;
    const auto handler = [&](TObject* sender, TAbArchiveItem* failed, TAbProcessType type, TAbErrorClass cls,
                             int32_t code) {
        EXPECT_EQ(sender, archive.get());
        EXPECT_EQ(type, poExtract);
        failures.push_back({failed->EntryName(), cls, code});
    };
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler ? "with a failure handler" : "without one");
        archive->OnProcessItemFailure = withHandler ? TAbArchiveItemFailureEvent(handler) : nullptr;
        std::filesystem::remove(name);
        EXPECT_EQ(Raised([&] { archive->UnpackToFile(0, item.EntryName()); }).errorCode, AbZipBadCRC);
        EXPECT_EQ(FileExists(name), withHandler);
        if (withHandler) {
            EXPECT_EQ(FileAge(name), (int32_t(item.DosDate()) << 16) | item.DosTime());
        }
        out.WriteFile(item.EntryName(), "earlier");
        EXPECT_EQ(Raised([&] { archive->UnpackToFile(0, item.EntryName()); }).errorCode, AbZipBadCRC);
        EXPECT_EQ(ReadWholeFile(name), "earlier");
        EXPECT_EQ(ListTree(out.Path()), item.EntryName());
    }
    EXPECT_TRUE(failures.empty());

    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, item.EntryName());
    EXPECT_EQ(failures[0].errorClass, ecArchive);
    EXPECT_EQ(failures[0].code, AbZipBadCRC);
    EXPECT_EQ(static_cast<uint64_t>(sink.Size()), item.FullSize64());
}

// Passwords: the handler keeps answering wrong. A stored entry checks its header 1 + retries times
// and asks retries times; a deflated entry makes `retries` attempts and as many requests. AES
// entries count by the method behind the encryption (aes128-7zz: deflated, aes256-7zz: stored).
TEST(ExtractionDriver, EachRetryAsksTheHandlerOnceAndARightAnswerExtracts)
{
    struct Case {
        const char* fixture;
        int requests;
    };
    for (const Case c : {Case{"zip/zipcrypto-zip-stored.zip", 3}, Case{"zip/zipcrypto-zip-deflated.zip", 3},
                         Case{"zip/aes128-7zz.zip", 3}, Case{"zip/aes256-7zz.zip", 3}}) {
        auto archive = OpenWithDriver(TestData(c.fixture));
        archive->SetPassword("wrong-1");
        archive->SetPasswordRetries(3);
        int requests = 0;
        archive->OnNeedPassword = [&](TObject*, std::string& pw) { pw = "wrong-" + std::to_string(++requests + 1); };
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "EAbZipInvalidPassword") << c.fixture;
        EXPECT_EQ(requests, c.requests) << c.fixture;
    }
    // The right answer on the second request extracts.
    auto archive = OpenWithDriver(TestData("zip/zipcrypto-zip-deflated.zip"));
    int requests = 0;
    archive->OnNeedPassword = [&](TObject*, std::string& pw) { pw = ++requests == 2 ? "secret-A" : "nope"; };
    archive->SetPassword("wrong");
    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "");
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(archive->Password(), "secret-A");
}

TEST(ExtractionDriver, MissingPasswords)
{
    // No password and no handler: invalid password at once, on every method.
    for (const char* fixture : {"zip/zipcrypto-zip-stored.zip", "zip/zipcrypto-zip-deflated.zip",
                                "zip/legacy-encrypted.zip", "zip/aes128-7zz.zip", "zip/aes256-7zz.zip"}) {
        auto archive = OpenWithDriver(TestData(fixture));
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "EAbZipInvalidPassword") << fixture;
    }
    // An empty answer gives up on a stored or deflated entry: EAbZipInvalidPassword before any
    // abort check, as the first request comes from the missing password.
    auto archive = OpenWithDriver(TestData("zip/zipcrypto-zip-stored.zip"));
    archive->OnNeedPassword = [](TObject*, std::string&) {};
    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "EAbZipInvalidPassword");
    // A wrong password with that handler: the empty answer to the retry is a user abort.
    archive->SetPassword("wrong");
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "EAbUserAbort");
}

// Giving up while passwords are asked for: the stored copy still sends its closing 100% report
// before the abort, the inflater reports nothing.
TEST(ExtractionDriver, GivingUpOnAPasswordAndTheProgressReports)
{
    struct Case {
        const char* fixture;
        std::vector<int> reports;
    };
    for (const Case& c : {Case{"zip/zipcrypto-zip-stored.zip", {100}}, Case{"zip/zipcrypto-zip-deflated.zip", {}}}) {
        auto archive = OpenWithDriver(TestData(c.fixture));
        archive->SetPassword("wrong");
        archive->OnNeedPassword = [](TObject*, std::string&) {};
        std::vector<int> reports;
        archive->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t progress, bool&) {
            reports.push_back(progress);
        };
        archive->SetActiveEntry(archive->Items(0));
        TMemoryStream sink;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &sink); }).className, "EAbUserAbort") << c.fixture;
        EXPECT_EQ(reports, c.reports) << c.fixture;
        EXPECT_EQ(sink.Size(), 0) << c.fixture;
    }
}

// The legacy methods ask with the password that failed, from their decoder, and keep the answer
// to themselves; an empty answer is tried like any other.
TEST(ExtractionDriver, LegacyPasswordRequestsCarryTheFailedPassword)
{
    auto archive = OpenWithDriver(TestData("zip/legacy-encrypted.zip"));
    archive->SetPassword("wrong");
    archive->SetPasswordRetries(3);
    std::vector<std::string> seen;
    archive->OnNeedPassword = [&](TObject* sender, std::string& password) {
        EXPECT_NE(sender, archive.get());
        seen.push_back(password);
        password = seen.size() == 1 ? "" : "again-" + std::to_string(seen.size());
    };
    int index = -1;
    for (int i = 0; i < archive->Count() && index < 0; ++i)
        if (static_cast<TAbZipItem*>(archive->Items(i))->ZipMethod() == cmShrunk)
            index = i;
    ASSERT_NE(index, -1);
    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(index, &sink); }).className, "EAbZipInvalidPassword");
    EXPECT_EQ(seen, (std::vector<std::string>{"wrong", "", "again-2"}));
    EXPECT_EQ(archive->Password(), "wrong");
}

TEST(ExtractionDriver, TestingComparesLocalHeaders)
{
    for (const char* fixture : {"zip/deflate-hwzip.zip", "zip/deflate-stored-blocks.zip", "zip/implode-8k3.zip",
                                "zip/shrink.zip", "zip/reduce2.zip"}) {
        auto archive = OpenWithDriver(TestData(fixture));
        for (int i = 0; i < archive->Count(); ++i)
            EXPECT_EQ(Raised([&] { archive->VerifyEntry(i); }).className, "") << fixture << " " << i;
    }
    // Local headers with zero CRC and sizes (data descriptor) differ from the central record.
    auto descriptor = OpenWithDriver(TestData("zip/descriptor-plain.zip"));
    EXPECT_EQ(Raised([&] { descriptor->VerifyEntry(0); }),
              (RaisedInfo{"EAbZipInvalidLFH", "Invalid Local File Header entry", 26}));
    // Extra fields are compared as text up to their first zero byte: the time fields that one
    // writer puts in the local header but not in the central record make a difference.
    auto extra = OpenWithDriver(TestData("zip/stored.zip"));
    EXPECT_EQ(Raised([&] { extra->VerifyEntry(0); }).className, "EAbZipInvalidLFH");
    // A name that differs only in case is a difference.
    TempDir dir;
    std::string bytes = Fixture("zip/deflate-hwzip.zip");
    bytes[30] = static_cast<char>(std::toupper(static_cast<unsigned char>(bytes[30])));
    auto renamed = ArchiveOf(dir, bytes);
    EXPECT_EQ(Raised([&] { renamed->VerifyEntry(0); }).className, "EAbZipInvalidLFH");
}

TEST(ExtractionDriver, StoredEmptyEntryReportsOneHundredOnce)
{
    auto archive = OpenWithDriver(TestData("zip/zero-length-entry.zip"));
    std::vector<int> reports;
    archive->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t progress, bool&) {
        reports.push_back(progress);
    };
    int index = -1;
    for (int i = 0; i < archive->Count(); ++i)
        if (archive->Items(i)->FullSize() == 0 && static_cast<TAbZipItem*>(archive->Items(i))->ZipMethod() == 0)
            index = i;
    ASSERT_NE(index, -1);
    archive->SetActiveEntry(archive->Items(index));
    TMemoryStream sink;
    archive->UnpackToStream(index, &sink);
    EXPECT_EQ(reports, std::vector<int>{100});
    EXPECT_EQ(sink.Size(), 0);
}

TEST(ExtractionDriver, NilStreamAndForeignSender)
{
    auto archive = OpenWithDriver(TestData("zip/stored.zip"));
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, nullptr); }).className, "EAbBadStream");
    TMemoryStream notAnArchive;
    EXPECT_EQ(Raised([&] { UnzipEntryToStream(&notAnArchive, static_cast<TAbZipItem*>(archive->Items(0)), &notAnArchive); })
                  .className,
              "EInvalidCast");
}

// Two central records for the same local data: the one listed first is extracted, the other is
// refused, whichever is asked for first, when extracted and when tested (before its local header
// is compared); extracting the same entry again is no overlap.
TEST(ExtractionDriver, EntriesSharingBytesAreRefused)
{
    TempDir dir;
    const std::string sound = Fixture("zip/stored.zip");
    const ZipLayout layout = ReadZipLayout(sound);
    std::string bytes = sound;
    bytes.replace(layout.entries[1].central + ZipLayout::kCentralOffset, 4, U32(static_cast<uint32_t>(layout.entries[0].local)));
    auto archive = ArchiveOf(dir, bytes);
    TMemoryStream first, again, other, third;
    archive->UnpackToStream(0, &first);
    archive->UnpackToStream(0, &again);
    EXPECT_EQ(first.Size(), 5000);
    EXPECT_EQ(again.Size(), 5000);
    EXPECT_EQ(Raised([&] { archive->UnpackToStream(1, &other); }),
              (RaisedInfo{"EAbDamagedArchive", "damaged archive: entry data out of bounds", -1}));
    EXPECT_EQ(other.Size(), 0);
    archive->UnpackToStream(2, &third);
    EXPECT_EQ(third.Size(), 700);

    // The entries refused are known from the directory: asking for the second first changes nothing.
    auto reloaded = ArchiveOf(dir, bytes);
    TMemoryStream second, firstAfter;
    EXPECT_EQ(Raised([&] { reloaded->UnpackToStream(1, &second); }).className, "EAbDamagedArchive");
    EXPECT_EQ(second.Size(), 0);
    EXPECT_EQ(Raised([&] { reloaded->VerifyEntry(1); }).className, "EAbDamagedArchive");
    reloaded->UnpackToStream(0, &firstAfter);
    EXPECT_EQ(firstAfter.Size(), 5000);
}

// An entry whose data decodes to more than its declared size stops at the size: nothing past it
// reaches the output, which may already hold bytes before the entry.
TEST(ExtractionDriver, OutputStopsAtTheDeclaredSize)
{
    struct Case {
        const char* fixture;
        int entry;
    };
    for (const Case& c : {Case{"zip/deflate-levels.zip", 1}, Case{"zip/deflate64.zip", 0}, Case{"zip/stored.zip", 0}}) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string sound = Fixture(c.fixture);
        const size_t central = ReadZipLayout(sound).entries.at(static_cast<size_t>(c.entry)).central;
        std::string bytes = sound;
        bytes.replace(central + ZipLayout::kCentralFull, 4, U32(100));
        auto archive = ArchiveOf(dir, bytes);
        TMemoryStream out;
        out.WriteBuffer("head", 4);
        const RaisedInfo raised = Raised([&] { archive->UnpackToStream(c.entry, &out); });
        if (std::string(c.fixture) == "zip/stored.zip") {
            // A stored copy reads exactly the declared size: it ends short of the data and fails its CRC.
            EXPECT_EQ(raised.className, "EAbZipBadCRC");
        } else {
            EXPECT_EQ(raised, (RaisedInfo{"EAbZipInvalid", "Invalid file - not a PKZip file", 28}));
        }
        EXPECT_LE(out.Size(), 104);
    }
}

// An output that cannot tell its position, as a pipe answers -1 to every seek: the size bound
// counts from 0 and lets exactly the entry through.
class TPipeLikeStream : public TMemoryStream {
public:
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        if (origin == soCurrent && offset == 0)
            return -1;
        return TMemoryStream::Seek(offset, origin);
    }
};

TEST(ExtractionDriver, OutputWithoutAPositionIsBoundedFromZero)
{
    for (const char* fixture : {"zip/stored.zip", "zip/deflate-levels.zip", "zip/implode-4k2.zip"}) {
        SCOPED_TRACE(fixture);
        auto archive = OpenWithDriver(TestData(fixture));
        TPipeLikeStream out;
        archive->UnpackToStream(0, &out);
        EXPECT_EQ(static_cast<uint64_t>(out.Size()), archive->Items(0)->FullSize64());
    }
}

}  // namespace
