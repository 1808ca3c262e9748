// ZIP64: the extra field's values, the ZIP64 end record and locator, the version check for entries
// that declare 4.5, hostile ZIP64 records, and a directory of more than 65,535 entries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>

#include "platform/Streams.h"
#include "support/DriverArchive.h"
#include "support/RunProgram.h"
#include "support/Raised.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace fs = std::filesystem;

namespace {

uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Fills the name, the data and its CRC; method, version, flags and the ZIP64 choice keep the
// writer's defaults unless a test sets them.
Zip64WriterEntry Entry(const std::string& name, const std::string& data)
{
    Zip64WriterEntry e;
    e.name = name;
    e.data = data;
    e.crc = Crc(data);
    return e;
}

std::string Extracted(TAbZipArchive& archive, int index)
{
    TMemoryStream out;
    archive.UnpackToStream(index, &out);
    return std::string(out.Data().begin(), out.Data().end());
}

// The value that Raised gives when nothing is raised, compared against below.
const RaisedInfo kNothing{};

// Raw deflate of `data` by zlib.
std::string RawDeflate(const std::string& data)
{
    // Deflates in one call: the output is sized by deflateBound, so a single Z_FINISH ends the
    // stream, and the string is then cut to total_out.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The extra field's values replace exactly the header fields that hold the marker, in the fixed
// order; other blocks are skipped; a ZIP64 block too short for what it must hold is refused.
TEST(Zip64ExtraField, ValuesTakenInOrderForMarkedFieldsOnly)
{
    const std::string v1 = U64(0x123456789ULL);
    const std::string v2 = U64(0x2000000000ULL);
    const std::string v3 = U64(0x300000000ULL);
    // A block is its 16-bit id, its 16-bit body size, then the body.
    auto block = [](uint16_t id, const std::string& body) {
        return U16(id) + U16(static_cast<uint16_t>(body.size())) + body;
    };
    // The 32-bit marker; the disk number's marker is 0xFFFF.
    const uint32_t M = 0xFFFFFFFF;
    struct Case {
        const char* what;
        std::string extra;
        uint32_t full, packed, offset;
        uint16_t disk;
        bool withOffset;
        bool ok;
        TAbZip64Values want;
    };
    // Values are taken in the order full size, packed size, offset (8 bytes each) and disk (4
    // bytes), but only for fields that hold the marker; a marked packed size alone therefore takes
    // the first value. All four need 8×3 + 4 = 28 bytes. Without withOffset, offset and disk stay
    // as given. With no ZIP64 block, or too few bytes for a block header, the markers stay and the
    // call succeeds. A block shorter than the marked fields need, or one declaring more than the
    // field holds, fails.
    const Case cases[] = {
        {"no marker: header values", block(1, v1), 5, 6, 7, 1, true, true, {5, 6, 7, 1}},
        {"full size only", block(1, v1), M, 6, 7, 0, true, true, {0x123456789ULL, 6, 7, 0}},
        {"packed only takes the first value", block(1, v2), 5, M, 7, 0, true, true, {5, 0x2000000000ULL, 7, 0}},
        {"all four", block(1, v1 + v2 + v3 + U32(3)), M, M, M, 0xFFFF, true, true,
         {0x123456789ULL, 0x2000000000ULL, 0x300000000ULL, 3}},
        {"offset after another block", block(0x5455, "abcde") + block(1, v3), 5, 6, M, 0, true, true,
         {5, 6, 0x300000000ULL, 0}},
        {"local header: offset and disk not read", block(1, v1 + v2), M, M, M, 0xFFFF, false, true,
         {0x123456789ULL, 0x2000000000ULL, M, 0xFFFF}},
        {"no ZIP64 block keeps the marker", block(0x5455, "abcde"), M, 6, 7, 0, true, true, {M, 6, 7, 0}},
        {"block too short for two values", block(1, v1), M, M, 7, 0, true, false, {}},
        {"block size beyond the field", U16(1) + U16(16) + v1, M, M, 7, 0, true, false, {}},
        {"disk missing", block(1, v1 + v2 + v3), M, M, M, 0xFFFF, true, false, {}},
        {"truncated block header", std::string("\x01\x00\x08", 3), M, 6, 7, 0, true, true, {M, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAbZip64Values got;
        const bool ok = ResolveZip64Values(c.extra, c.full, c.packed, c.offset, c.disk, c.withOffset, got);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got.FullSize, c.want.FullSize);
            EXPECT_EQ(got.PackedSize, c.want.PackedSize);
            EXPECT_EQ(got.HeaderOffset, c.want.HeaderOffset);
            EXPECT_EQ(got.StartDisk, c.want.StartDisk);
        }
    }
}

// Archives with the ZIP64 end record and ZIP64 extra fields load with the true values and extract;
// the 32-bit properties keep what the headers hold.
TEST(Zip64Archive, LoadsAndExtractsThroughZip64Records)
{
    TempDir dir;
    const std::vector<Zip64WriterEntry> entries = {Entry("one.txt", "first entry\n"), Entry("two.bin", "\x01\x02\x03"),
                                                   Entry("empty", "")};
    // The same entries are read with and without the ZIP64 end record.
    for (const bool zip64End : {true, false}) {
        SCOPED_TRACE(zip64End ? "ZIP64 end record" : "end record only");
        const std::string path = dir.WriteFile("a.zip", MakeZip64Archive(entries, zip64End));
        auto archive = OpenWithDriver(path);
        ASSERT_EQ(archive->Count(), 3);
        EXPECT_EQ(archive->HasZip64EndRecord(), zip64End);
        EXPECT_EQ(archive->EntryCount64(), 3u);
        uint64_t offset = 0;
        for (int i = 0; i < 3; ++i) {
            auto* item = dynamic_cast<TAbZipItem*>(archive->Items(i));
            ASSERT_NE(item, nullptr);
            const Zip64WriterEntry& e = entries[static_cast<size_t>(i)];
            EXPECT_EQ(item->EntryName(), e.name);
            // The headers hold the 32-bit marker even for these small sizes, and the 32-bit
            // property keeps it; the 64-bit one gives the real size.
            EXPECT_EQ(item->FullSize(), 0xFFFFFFFFu);
            EXPECT_EQ(item->FullSize64(), e.data.size());
            EXPECT_EQ(item->PackedSize64(), e.data.size());
            EXPECT_EQ(item->HeaderOffset64(), offset);
            EXPECT_EQ(Extracted(*archive, i), e.data);
            EXPECT_EQ(Raised([&] { archive->VerifyEntry(i); }), kNothing);
            // Each stored entry's local header is followed directly by its data, so the next
            // offset adds both; the second entry starts after the first header and its 12 data
            // bytes.
            offset += Zip64LocalHeader(e.name, 0, e.crc, e.data.size(), e.data.size()).size() + e.data.size();
        }
    }
}

// Bad ZIP64 records: the archive is refused as invalid, never read out of bounds.
TEST(Zip64Archive, HostileRecordsAreRefused)
{
    const std::vector<Zip64WriterEntry> entries = {Entry("one.txt", "first entry\n"), Entry("two.txt", "second\n")};
    const std::string good = MakeZip64Archive(entries, true);
    // The records are found from the file's end: first the end record, which has no comment, then
    // the locator just before it, then the fixed ZIP64 end record before that.
    const size_t endAt = good.size() - kZipEndRecordFixedSize;
    const size_t locatorAt = endAt - kZip64LocatorSize;
    const size_t recordAt = locatorAt - kZip64EndRecordFixedSize;
    // Field `field` of the locator or of the ZIP64 end record, overwritten by `with`.
    const auto locator = [&](TAbZipField field, const std::string& with) {
        return Patched(good, locatorAt + field.Offset, with);
    };
    const auto record = [&](TAbZipField field, const std::string& with) {
        return Patched(good, recordAt + field.Offset, with);
    };
    // Only the low 32 bits of the 64-bit start are read, which is enough for this small archive.
    const uint64_t directoryStart = Get32(good, recordAt + kZip64EndRecord.DirectoryStart.Offset);
    std::string shortExtra = MakeZip64Archive(entries, true);
    // The first central header's ZIP64 block says 8 bytes: too short for its three values.
    const size_t firstExtra = directoryStart + kZipDirectoryHeaderFixedSize + entries[0].name.size();
    shortExtra = Patched(shortExtra, firstExtra + kZipExtraBlock.Size.Offset, U16(8));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case patches one field of the good archive. The locator is pointed past the file, into
    // the directory or into the locator, or onto another disk. The directory's bounds are set
    // beyond the record. The entry count disagrees with the two entries, or a disk number is out
    // of range.
    const Case cases[] = {
        {"locator points past the file", locator(kZip64Locator.RecordOffset, U64(good.size() + 100))},
        {"locator points at a huge offset", locator(kZip64Locator.RecordOffset, U64(0xFFFFFFFFFFFFFFF0ULL))},
        {"locator points at the central directory", locator(kZip64Locator.RecordOffset, U64(directoryStart))},
        {"locator points into the locator", locator(kZip64Locator.RecordOffset, U64(locatorAt - 10))},
        {"locator on another disk", locator(kZip64Locator.RecordDisk, U32(3))},
        {"directory start past the record", record(kZip64EndRecord.DirectoryStart, U64(recordAt + 1))},
        {"directory start huge", record(kZip64EndRecord.DirectoryStart, U64(0x8000000000000000ULL))},
        {"directory size past the record", record(kZip64EndRecord.DirectoryBytes, U64(0x100000000ULL))},
        {"entry count too large", record(kZip64EndRecord.EntryCount, U64(0xFFFFFFFFFFFFULL))},
        {"entry count too small", record(kZip64EndRecord.EntryCount, U64(1))},
        {"disk numbers beyond 16 bits", record(kZip64EndRecord.ThisDisk, U32(0x10000))},
        {"directory disk after this disk", record(kZip64EndRecord.DirectoryDisk, U32(1))},
        {"extra field too short", shortExtra},
    };
    TempDir dir;
    // The unpatched archive opens without raising, so each refusal below comes from its one patch.
    EXPECT_EQ(Raised([&] { OpenWithDriver(dir.WriteFile("good.zip", good)); }), kNothing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is overwritten for each case.
        const std::string path = dir.WriteFile("bad.zip", c.bytes);
        EXPECT_EQ(Raised([&] { OpenWithDriver(path); }).className, "EAbZipInvalid");
    }
}

// Entries declaring versions up to 6.3 extract when their method is decoded and they are not
// strongly encrypted; everything else above 2.0 is refused per entry.
TEST(Zip64Archive, VersionCheckAcceptsZip64Versions)
{
    struct Case {
        uint16_t version;
        uint16_t method;
        uint16_t flags;
        bool accepted;
    };
    // Accepted are versions up to 63 with method 0 or 8 and without the 0x40 flag; 0x032D is
    // accepted like 45, so only its low byte counts. Refused are version 64, methods 7, 10, 98 and
    // 99, and the 0x40 flag at any version.
    const Case cases[] = {
        {45, 0, 0, true},      {45, 8, 0, true},       {30, 0, 0, true},      {0x032D, 0, 0, true},
        {46, 0, 0, true},      {51, 0, 0, true},       {63, 0, 0, true},      {63, 8, 0, true},
        {64, 0, 0, false},     {45, 98, 0, false},     {45, 99, 0, false},    {63, 0, 0x40, false},
        {45, 0, 0x40, false},  {20, 0, 0, true},
        {21, 0, 0, true},      {45, 7, 0, false},      {45, 10, 0, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " method " << c.method << " flags " << c.flags);
        Zip64WriterEntry e = Entry("e.txt", "content\n");
        e.version = c.version;
        e.method = c.method;
        // A deflated entry stores the raw deflate of the content, and its full size is set to the
        // 8 bytes of content\n, apart from the packed data.
        if (c.method == 8) {
            e.data = RawDeflate("content\n");
            e.fullSize = 8;
        }
        e.flags = c.flags;
        // The archive opens in every case; a refused entry raises only when it is unpacked.
        auto archive = OpenWithDriver(dir.WriteFile("v.zip", MakeZip64Archive({e}, true)));
        TMemoryStream out;
        const RaisedInfo raised = Raised([&] { archive->UnpackToStream(0, &out); });
        if (c.accepted) {
            EXPECT_EQ(raised, kNothing);
            EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "content\n");
        } else {
            EXPECT_EQ(raised.className, "EAbZipVersion");
        }
    }
}

// 70,000 stored entries: more than the end record can count. With the ZIP64 end record, and with
// only a wrapped count in the end record, the program lists every entry and extracts every file.
TEST(Zip64Archive, SeventyThousandEntriesListAndExtract)
{
    // 70,000 is above 65,535, the most a 16-bit count holds; wrapped, the count reads 70000 −
    // 65536 = 4464.
    constexpr int kCount = 70000;
    std::vector<Zip64WriterEntry> entries;
    entries.reserve(kCount);
    char name[32];
    for (int i = 0; i < kCount; ++i) {
        std::snprintf(name, sizeof name, "e%05d.txt", i);
        Zip64WriterEntry e = Entry(name, std::string(name) + "\n");
        e.version = 20;
        // Only even entries carry a ZIP64 extra field, so both kinds of header appear in one
        // directory.
        e.zip64 = i % 2 == 0;
        entries.push_back(std::move(e));
    }
    for (const bool zip64End : {true, false}) {
        SCOPED_TRACE(zip64End ? "ZIP64 end record" : "wrapped count");
        TempDir dir;
        const std::string path = dir.WriteFile("many.zip", MakeZip64Archive(entries, zip64End));

        const ProgramResult listing = RunBxunzip({"-v", path}, dir.Path());
        ASSERT_EQ(listing.exitCode, 0) << listing.err;
        size_t lines = 0;
        size_t at = 0;
        // Counts the listing lines ending in .txt and a newline, one per entry.
        while ((at = listing.out.find(".txt\n", at)) != std::string::npos) {
            ++lines;
            at += 6;
        }
        EXPECT_EQ(lines, static_cast<size_t>(kCount));
        // Each file holds its name and a newline, 10 + 1 = 11 bytes; the first and last entries
        // must both be listed with that size.
        EXPECT_NE(listing.out.find("       11 01.01.2025 12:00:00 e69999.txt\n"), std::string::npos);
        EXPECT_NE(listing.out.find("       11 01.01.2025 12:00:00 e00000.txt\n"), std::string::npos);

        const std::string work = dir / "out";
        // Extraction goes into a new, empty directory, so counting its files counts only what was
        // extracted.
        fs::create_directory(work);
        const ProgramResult run = RunBxunzip({path}, work);
        ASSERT_EQ(run.exitCode, 0) << run.err.substr(0, 500);
        int files = 0;
        for (const auto& f : fs::directory_iterator(work)) {
            ++files;
            // Each extracted file must hold its own name followed by a newline.
            EXPECT_EQ(ReadWholeFile(f.path().string()), f.path().filename().string() + "\n");
        }
        EXPECT_EQ(files, kCount);
    }
}

// Testing compares the local header with the central one through the ZIP64 field of each: both
// hold the 32-bit markers, so only the 64-bit values can differ.
TEST(Zip64Archive, TestingComparesZip64LocalHeaderValues)
{
    const std::string good = MakeZip64Archive({Entry("one.txt", "first entry\n")}, true);
    // The 30 fixed bytes and the 7 bytes of one.txt put the local extra field at 37; the ZIP64
    // block's values follow its 4-byte header.
    const size_t extraAt = 30 + 7;  // the local ZIP64 block: ID, size, full size, packed size
    struct Case {
        const char* what;
        std::string bytes;
        const char* raised;
    };
    // 0x10000000C is 2^32 + 12: its low 32 bits equal the true size of 12 bytes, so only the
    // 64-bit value differs. A packed size of 13 differs from 12. A block size of 8 leaves room for
    // the full size only. An empty class name means nothing was raised.
    const Case cases[] = {
        {"same values", good, ""},
        {"full size differs", Patched(good, extraAt + 4, U64(0x10000000CULL)), "EAbZipInvalidLFH"},
        {"packed size differs", Patched(good, extraAt + 12, U64(13)), "EAbZipInvalidLFH"},
        {"block too short", Patched(good, extraAt + 2, U16(8)), "EAbZipInvalidLFH"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = OpenWithDriver(dir.WriteFile("t.zip", c.bytes));
        // Opening succeeds in every case; only VerifyEntry compares the two headers.
        EXPECT_EQ(Raised([&] { archive->VerifyEntry(0); }).className, c.raised);
    }
}
