// Recognising ZIP files and finding the end record: fixtures made by real tools, records built
// byte by byte, the windows the search reads, and the stream positions it leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "zip/AbSpanSt.h"
#include "zip/AbZipTyp.h"

namespace {

constexpr uint16_t kRead = fmOpenRead | fmShareDenyNone;

// An end record without entries and with the given comment.
std::string EndRecord(const std::string& comment)
{
    return U32(Ab_ZipEndCentralDirectorySignature) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) + U32(0) +
           U16(static_cast<uint16_t>(comment.size())) + comment;
}

std::unique_ptr<TMemoryStream> MemoryOf(const std::string& bytes)
{
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

int64_t FileSizeOfData(const std::string& relative) { return static_cast<int64_t>(ReadWholeFile(TestData(relative)).size()); }

// A memory stream that records the size of every read asked of it.
class CountingStream : public TMemoryStream {
public:
    int32_t Read(void* buffer, int32_t count) override
    {
        requests.push_back(count);
        return TMemoryStream::Read(buffer, count);
    }
    std::vector<int32_t> requests;
};

struct FindCase {
    const char* file;
    int64_t commentLength;  // the record found is this far before the last 22 bytes; -1: none found
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.file; }

class EndRecordOfFixture : public testing::TestWithParam<FindCase> {};

// The search through the archive's own stream and through a stream in memory: the same position,
// the stream left at the record (or back where it was).
TEST_P(EndRecordOfFixture, IsFoundWhereTheManifestSaysOrNotAtAll)
{
    const FindCase& c = GetParam();
    const std::string path = TestData(c.file);
    const int64_t size = FileSizeOfData(c.file);
    const int64_t expected = c.commentLength < 0 ? -1 : size - kZipEndRecordFixedSize - c.commentLength;

    TAbSpanStream span(path, 0, mkFixed, kRead);
    span.SetPosition(7);
    EXPECT_EQ(FindEndRecord(span), expected);
    EXPECT_EQ(span.Position(), expected == -1 ? 7 : expected);
    EXPECT_EQ(span.PlainAccess(), expected != -1) << "kept after a success, given back after a failure";

    auto memory = MemoryOf(ReadWholeFile(path));
    memory->SetPosition(7);
    EXPECT_EQ(FindEndRecord(*memory), expected);
    EXPECT_EQ(memory->Position(), expected == -1 ? 7 : expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EndRecordOfFixture,
    testing::Values(FindCase{"zip/comment-0.zip", 0}, FindCase{"zip/comment-100.zip", 100},
                    FindCase{"zip/comment-600.zip", 600}, FindCase{"zip/comment-40000.zip", 40000},
                    // The only signature in the last 21 bytes is never a candidate.
                    FindCase{"zip/comment-signature-tail.zip", 104},
                    // The false signature is the highest in the first window and its "comment"
                    // does not fit, which ends that window; the real record lies in it too.
                    FindCase{"zip/comment-signature.zip", -1},
                    // The false record inside the comment (62 bytes before the end, comment
                    // length 0) is the highest occurrence and fits: it is the one taken.
                    FindCase{"zip/comment-fake-record.zip", 62 - kZipEndRecordFixedSize},
                    FindCase{"zip/empty.zip", 0}, FindCase{"sfx/sfx-mz.exe", 0}, FindCase{"sfx/sfx-elf.exe", 0},
                    FindCase{"sfx/stub-only.exe", -1}, FindCase{"span/infozip/spanset.zip", 0},
                    FindCase{"span/infozip/spanset.z01", -1}));

TEST(FindEndRecord, WindowsStartAt512BytesAndDoubleUpTo64KiB)
{
    struct Case {
        size_t commentLength;
        std::vector<int32_t> reads;
    };
    const std::vector<Case> cases = {
        {0, {22}},
        {100, {22, 512}},
        {490, {22, 512}},  // the longest comment the first window holds with its record
        // Records that begin just before the first window lie whole in the second.
        {491, {22, 512, 1024}},
        {500, {22, 512, 1024}},
        {507, {22, 512, 1024}},
        {600, {22, 512, 1024}},
        // ... and at the boundary of the second and third windows.
        {1493, {22, 512, 1024}},
        {1494, {22, 512, 1024, 2048}},
        {40000, {22, 512, 1024, 2048, 4096, 8192, 16384, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commentLength);
        const std::string bytes = std::string(70000, 'd') + EndRecord(std::string(c.commentLength, 'c'));
        CountingStream s;
        s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        s.SetPosition(0);
        EXPECT_EQ(FindEndRecord(s), 70000);
        EXPECT_EQ(s.requests, c.reads);
    }
}

TEST(FindEndRecord, ASearchWithoutRecordEndsAtTheStartOfAnyStream)
{
    TempDir dir;
    // Shorter than the first window: every stream reaches the start (a file stream cannot seek
    // before it, a memory stream can) and reports nothing.
    const std::string path = dir.WriteFile("short.bin", std::string(300, 'x'));
    TFileStream file(path, kRead);
    file.SetPosition(100);
    EXPECT_EQ(FindEndRecord(file), -1);
    EXPECT_EQ(file.Position(), 100);

    auto memory = MemoryOf("PK");
    EXPECT_EQ(FindEndRecord(*memory), -1) << "too short for a record: nothing found";
    EXPECT_EQ(memory->Position(), 0);

    // Larger than the largest window: the search goes on window after window to the start.
    const std::string big = dir.WriteFile("big.bin", std::string(300000, 'y'));
    TAbSpanStream span(big, 0, mkFixed, kRead);
    span.SetPosition(12345);
    EXPECT_EQ(FindEndRecord(span), -1);
    EXPECT_EQ(span.Position(), 12345);
    EXPECT_FALSE(span.PlainAccess());
}

TEST(FindEndRecord, ASpanStreamShorterThanARecordRaisesTheReadError)
{
    TempDir dir;
    TAbSpanStream span(dir.WriteFile("tiny.zip", "PK\x05\x06"), 0, mkFixed, kRead);
    EXPECT_EQ(Raised([&] { FindEndRecord(span); }), (RaisedInfo{"EReadError", "Stream read error", -1}));
}

struct KindCase {
    const char* what;
    std::string bytes;
    TAbArchiveKind zip;
    TAbArchiveKind selfExtracting;
};

TEST(CheckZip, KindsFromTheFirstBytesAndTheEndRecord)
{
    const std::string record = EndRecord("");
    const std::vector<KindCase> cases = {
        {"end record alone", record, akZip, akUnknown},
        {"spanned-set marker", "PK\x07\x08" + record, akSpannedZip, akUnknown},
        {"spanned-set marker without end record", "PK\x07\x08" + std::string(40, 'z'), akSpannedZip, akUnknown},
        {"single-part marker", "PK00" + record, akSpannedZip, akUnknown},
        {"MZ stub", std::string("MZ\x90\x00", 4) + std::string(60, 's') + record, akZip, akSelfExtractingZip},
        {"ELF stub", "\x7F" "ELF" + std::string(60, 's') + record, akZip, akSelfExtractingZip},
        {"ELF magic cut short", "\x7F" "EL!" + std::string(60, 's') + record, akZip, akUnknown},
        {"MZ stub without archive", "MZ" + std::string(600, 's'), akUnknown, akUnknown},
        {"local header without end record", "PK\x03\x04" + std::string(60, 'z'), akUnknown, akUnknown},
        {"three bytes of a marker", "PK\x07", akUnknown, akUnknown},
        {"nothing", "", akUnknown, akUnknown},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = MemoryOf(c.bytes);
        const int64_t start = c.bytes.size() > 5 ? 5 : 0;
        s->SetPosition(start);
        EXPECT_EQ(CheckZip(*s), c.zip);
        EXPECT_EQ(s->Position(), start);
        EXPECT_EQ(CheckSelfExtractingZip(*s), c.selfExtracting);
        EXPECT_EQ(s->Position(), start);
    }
}

TEST(CheckZip, FixturesAsTheTypeDetectionOpensThem)
{
    struct Case {
        const char* file;
        TAbArchiveKind zip;
        TAbArchiveKind selfExtracting;
    };
    const std::vector<Case> cases = {
        {"zip/stored.zip", akZip, akUnknown},
        {"zip/empty.zip", akZip, akUnknown},
        {"zip/comment-40000.zip", akZip, akUnknown},
        {"zip/comment-signature.zip", akUnknown, akUnknown},
        {"sfx/sfx-mz.exe", akZip, akSelfExtractingZip},
        {"sfx/sfx-mz-as-zip.zip", akZip, akSelfExtractingZip},
        {"sfx/sfx-elf.exe", akZip, akSelfExtractingZip},
        {"sfx/sfx-unadjusted.exe", akZip, akSelfExtractingZip},
        {"sfx/stub-only.exe", akUnknown, akUnknown},
        {"span/image-numbered/spanset.zip", akSpannedZip, akUnknown},
        {"span/infozip/spanset.zip", akZip, akUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TFileStream file(TestData(c.file), kRead);
        file.SetPosition(3);
        EXPECT_EQ(CheckZip(file), c.zip);
        EXPECT_EQ(file.Position(), 3);
        EXPECT_EQ(CheckSelfExtractingZip(file), c.selfExtracting);
        EXPECT_EQ(file.Position(), 3);
    }
}

}  // namespace
