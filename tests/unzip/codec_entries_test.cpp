// bzip2, LZMA, xz and Zstandard entries through the extraction driver: sound data from the
// fixtures, the same data damaged, cut, doubled or followed by junk, and the progress reports.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "support/DriverArchive.h"
#include "support/LittleEndian.h"
#include "support/Raised.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"
#include "support/ZipLayout.h"
#include "unzip/AbUnzPrc.h"
#include "zip/AbZipTyp.h"

namespace {

// Each fixture's first entry is mu-text.txt (10080 bytes), decoded by the method named.
struct CodecFixture {
    const char* file;
    uint16_t method;
    uint16_t flags;
    bool severalStreams;  // streams (frames) may follow one another in one entry
};

const CodecFixture kFixtures[] = {
    {"zip/bzip2-7zz.zip", 12, 0, true},   {"zip/lzma-eos.zip", 14, 2, false}, {"zip/lzma-no-eos.zip", 14, 0, false},
    {"zip/xz-7zz.zip", 95, 0, true},      {"zip/zstd-py.zip", 93, 0, true},   {"zip/zstd-method20-py.zip", 20, 0, true},
};

std::string Fixture(const std::string& relative) { return ReadWholeFile(TestData(relative)); }

std::string Contents(TMemoryStream& stream) { return {stream.Data().begin(), stream.Data().end()}; }

uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The fixture's first entry: its packed bytes and what they decode to.
struct Sample {
    std::string packed;
    std::string content;
};

Sample SampleOf(const CodecFixture& f)
{
    const std::string bytes = Fixture(f.file);
    const ZipEntryLayout e = ReadZipLayout(bytes).entries.at(0);
    auto archive = OpenWithDriver(TestData(f.file));
    TMemoryStream out;
    archive->UnpackToStream(0, &out);
    return {bytes.substr(e.data, e.packedSize), Contents(out)};
}

// A one-entry archive: `packed` declared to decode to `content`, or to `declared` bytes when given.
std::string OneEntry(const CodecFixture& f, const std::string& packed, const std::string& content,
                     int64_t declared = -1)
{
    Zip64WriterEntry e;
    e.name = "e.txt";
    e.data = packed;
    e.crc = Crc(content);
    e.version = 63;
    e.flags = f.flags;
    e.method = f.method;
    e.fullSize = declared >= 0 ? declared : static_cast<int64_t>(content.size());
    e.zip64 = false;
    return MakeZip64Archive({e}, false);
}

RaisedInfo UnpackOnly(const TempDir& dir, const std::string& bytes, std::string* content = nullptr)
{
    auto archive = OpenWithDriver(dir.WriteFile("case.zip", bytes));
    TMemoryStream out;
    const RaisedInfo raised = Raised([&] { archive->UnpackToStream(0, &out); });
    if (content != nullptr)
        *content = Contents(out);
    return raised;
}

TEST(CodecEntries, FixturesDecode)
{
    for (const CodecFixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        auto archive = OpenWithDriver(TestData(f.file));
        for (int i = 0; i < archive->Count(); ++i) {
            TMemoryStream out;
            archive->UnpackToStream(i, &out);
            EXPECT_EQ(static_cast<uint64_t>(out.Size()), archive->Items(i)->FullSize64());
            EXPECT_EQ(Crc(Contents(out)), static_cast<TAbZipItem*>(archive->Items(i))->CrcValue());
        }
    }
}

// Data that packs very tightly: the decoders then fill whole output blocks from input they took
// earlier, steps that read nothing. 3 MiB of one repeated line, packed by each library itself.
TEST(CodecEntries, StepsThatOnlyFillTheOutputDecode)
{
    std::string content;
    while (content.size() < (size_t{3} << 20))
        content += "2024-01-02 03:04:05 INFO the same line again\n";
    std::string bzip2(content.size(), '\0');
    auto bzip2Size = static_cast<unsigned>(bzip2.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(bzip2.data(), &bzip2Size, content.data(), static_cast<unsigned>(content.size()),
                                       9, 0, 0),
              BZ_OK);
    bzip2.resize(bzip2Size);
    std::string xz(content.size(), '\0');
    size_t xzSize = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(content.data()),
                                      content.size(), reinterpret_cast<uint8_t*>(xz.data()), &xzSize, xz.size()),
              LZMA_OK);
    xz.resize(xzSize);
    std::string zstd(ZSTD_compressBound(content.size()), '\0');
    const size_t zstdSize = ZSTD_compress(zstd.data(), zstd.size(), content.data(), content.size(), 19);
    ASSERT_FALSE(ZSTD_isError(zstdSize));
    zstd.resize(zstdSize);
    const std::pair<const CodecFixture&, const std::string&> cases[] = {
        {kFixtures[0], bzip2}, {kFixtures[3], xz}, {kFixtures[4], zstd}};
    for (const auto& [f, packed] : cases) {
        SCOPED_TRACE(f.file);
        TempDir dir;
        std::string decoded;
        EXPECT_EQ(UnpackOnly(dir, OneEntry(f, packed, content), &decoded).className, "");
        EXPECT_TRUE(decoded == content);
    }
}

// Testing decodes without writing; the Zstandard fixture's local headers match its directory.
TEST(CodecEntries, TestingDecodes)
{
    auto archive = OpenWithDriver(TestData("zip/zstd-py.zip"));
    for (int i = 0; i < archive->Count(); ++i)
        EXPECT_EQ(Raised([&] { archive->VerifyEntry(i); }).className, "") << i;
}

// Damage inside the data, data cut short and junk after it all end the entry as damaged deflate
// data does; two streams one after another are one entry's data where the format has several.
TEST(CodecEntries, DamagedCutDoubledAndTrailingData)
{
    for (const CodecFixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const Sample s = SampleOf(f);
        ASSERT_EQ(s.content.size(), 10080u);
        std::string flipped = s.packed;
        for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 4; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
        const std::string damaged = "EAbInflateError";
        struct Case {
            const char* what;
            std::string packed;
            std::string content;
            std::string raised;
        };
        const Case cases[] = {
            {"sound", s.packed, s.content, ""},
            {"bytes flipped in the middle", flipped, s.content, damaged},
            {"cut in half", s.packed.substr(0, s.packed.size() / 2), s.content, damaged},
            {"cut by one byte", s.packed.substr(0, s.packed.size() - 1), s.content, damaged},
            {"no data", "", s.content, damaged},
            {"junk after the data", s.packed + "junk after the stream", s.content, damaged},
            {"the data twice", s.packed + s.packed, s.content + s.content, f.severalStreams ? "" : damaged},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            TempDir dir;
            std::string decoded;
            const RaisedInfo raised = UnpackOnly(dir, OneEntry(f, c.packed, c.content), &decoded);
            EXPECT_EQ(raised.className, c.raised) << raised.message;
            if (c.raised.empty()) {
                EXPECT_EQ(decoded, c.content);
            }
        }
    }
}

// Declared smaller than it decodes to: the output bound stops the entry at its first byte past the
// size (an LZMA stream without its end marker ends at the declared size, and its remaining bytes
// are damage).
TEST(CodecEntries, DecodingPastTheDeclaredSizeIsStopped)
{
    for (const CodecFixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const Sample s = SampleOf(f);
        TempDir dir;
        std::string decoded;
        const RaisedInfo raised = UnpackOnly(dir, OneEntry(f, s.packed, s.content, 4000), &decoded);
        const bool stopsAtSize = f.method == 14 && f.flags == 0;
        EXPECT_EQ(raised.className, stopsAtSize ? "EAbInflateError" : "EAbZipInvalid");
        EXPECT_LE(decoded.size(), 4000u);
    }
}

// Progress is the share of the packed data read, as the inflater reports it; an abort asked for in
// a report ends the entry with EAbUserAbort.
TEST(CodecEntries, ProgressAndAbort)
{
    for (const CodecFixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        const Sample s = SampleOf(f);
        // Repeated to more than one read block of packed data where the format allows it.
        std::string packed, content;
        for (int i = 0; i < (f.severalStreams ? 400 : 1); ++i) {
            packed += s.packed;
            content += s.content;
        }
        TempDir dir;
        auto archive = OpenWithDriver(dir.WriteFile("case.zip", OneEntry(f, packed, content)));
        archive->SetActiveEntry(archive->Items(0));
        std::vector<int> reports;
        archive->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem*, uint8_t progress, bool&) {
            reports.push_back(progress);
        };
        TMemoryStream out;
        archive->UnpackToStream(0, &out);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 100);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        if (f.severalStreams) {
            EXPECT_GE(reports.size(), 2u);
        }

        archive->OnArchiveItemProgress = [](TObject*, TAbArchiveItem*, uint8_t, bool& abort) { abort = true; };
        TMemoryStream aborted;
        EXPECT_EQ(Raised([&] { archive->UnpackToStream(0, &aborted); }).className, "EAbUserAbort");
    }
}

// The reason a failure line gives for an entry refused for its method or its encryption.
TEST(CodecEntries, UndecodedEntryReasons)
{
    struct Case {
        uint16_t method;
        uint16_t flags;
        const char* reason;
    };
    const Case cases[] = {
        {98, 0, "unsupported compression method 98 (PPMd)"},
        {97, 0, "unsupported compression method 97 (WavPack)"},
        {96, 0, "unsupported compression method 96 (JPEG)"},
        {18, 0, "unsupported compression method 18 (IBM TERSE)"},
        {19, 0, "unsupported compression method 19 (IBM LZ77)"},
        {7, 0, "unsupported compression method 7 (tokenizing)"},
        {10, 0, "unsupported compression method 10 (PKWARE DCL implode)"},
        {77, 0, "unsupported compression method 77"},
        {8, 0x41, "strong encryption not supported"},
        {12, 0x40, "strong encryption not supported"},
        {99, 1, ""},
        {12, 0, ""},
        {14, 0, ""},
        {93, 0, ""},
        {95, 0, ""},
        {20, 0, ""},
        {8, 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Zip64WriterEntry e{"e.txt", "x", 0, 63, c.flags, c.method, -1, false};
        auto archive = OpenWithDriver(dir.WriteFile("case.zip", MakeZip64Archive({e}, false)));
        EXPECT_EQ(UndecodedEntryReason(*static_cast<TAbZipItem*>(archive->Items(0))), c.reason) << c.method;
    }
}

}  // namespace
