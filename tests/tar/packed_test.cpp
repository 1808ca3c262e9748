// Whole .xz, .bz2 and .zst files through the archive API: recognition, the entry's name, time and
// size, several streams, the tar state, progress, and damaged data failing the entry with no file.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/AbBrowse.h"
#include "inflate/AbDfBase.h"
#include "platform/Files.h"
#include "support/ArchiveEvents.h"
#include "support/ExtractionTest.h"
#include "support/PackedFiles.h"
#include "support/TempDir.h"
#include "tar/AbPackTyp.h"
#include "util/AbStreams.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(BX_TEST_DATA) + "/packed/" + name; }

struct Format {
    TAbStreamFormat format;
    const char* ext;  // of the single files
    const char* tarFile;
    TAbArchiveKind single;
    TAbArchiveKind tar;
};

const Format kFormatsUnderTest[] = {
    {TAbStreamFormat::Xz, "xz", "tree.txz", akXz, akXzTar},
    {TAbStreamFormat::Bzip2, "bz2", "tree.tbz2", akBzip2, akBzip2Tar},
    {TAbStreamFormat::Zstd, "zst", "tree.tzst", akZstd, akZstdTar},
};

class PackedTest : public ExtractionTest {
protected:
    std::unique_ptr<TAbPackedFileArchive> Open(const std::string& path, TAbStreamFormat format, bool tarMode = false)
    {
        auto archive = std::make_unique<TAbPackedFileArchive>(path, fmOpenRead | fmShareDenyNone, format);
        if (tarMode) {
            archive->ChangeTarAutoHandle(true);
            archive->SetHoldsTar(true);
        }
        return Load(std::move(archive));
    }
};

TEST(PackedNames, TheFileNameWithoutItsExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/some/dir/note.txt.xz", "note.txt"}, {"note.txt.BZ2", "note.txt"}, {"a.tar.zst", "a.tar"},
        {"backup.txz", "backup.tar"},         {"backup.TBZ", "backup.tar"}, {"backup.tbz2", "backup.tar"},
        {"backup.tzst", "backup.tar"},        {"dir/.xz", "unknown"},       {"...xz", "unknown"},
        {"..zst", "unknown"},
    };
    for (const auto& [file, name] : cases)
        EXPECT_EQ(PackedEntryName(file), name) << file;
}

TEST(PackedKinds, ContentDecidesBetweenTheFileAndTheTarItHolds)
{
    TempDir dir;
    for (const Format& f : kFormatsUnderTest) {
        SCOPED_TRACE(f.ext);
        const std::string note = std::string("note.txt.") + f.ext;
        EXPECT_EQ(DetectArchiveKind(Fixture(note)), f.single);
        EXPECT_EQ(DetectArchiveKind(Fixture(f.tarFile)), f.tar);
        // Another compressor's file under this extension is no archive of it.
        const Format& other = kFormatsUnderTest[(&f - kFormatsUnderTest + 1) % 3];
        EXPECT_EQ(DetectArchiveKind(dir.WriteFile(std::string("other.") + f.ext,
                                                  ReadWholeFile(Fixture(std::string("note.txt.") + other.ext)))),
                  akUnknown);
        // A missing or empty file is typed by its name, like a gzip file.
        EXPECT_EQ(DetectArchiveKind(dir / (std::string("missing.") + f.ext)), f.single);
        // Data damaged from its start is still the compressor's file: extracting it fails.
        std::string damaged = ReadWholeFile(Fixture(note));
        damaged.resize(20);
        EXPECT_EQ(DetectArchiveKind(dir.WriteFile(std::string("cut.") + f.ext, damaged)), f.single);
    }
    EXPECT_EQ(DetectArchiveKind(Fixture("tree.tar.xz")), akXzTar);
    // A Zstandard file may start with a skippable frame.
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x03\x00\x00\x00xyz", 11);
    EXPECT_EQ(DetectArchiveKind(dir.WriteFile("skip.zst", skippable + ReadWholeFile(Fixture("note.txt.zst")))), akZstd);
}

TEST_F(PackedTest, OneEntryNamedAfterTheFileWithItsTimeAndSize)
{
    for (const Format& f : kFormatsUnderTest) {
        SCOPED_TRACE(f.ext);
        const std::string path = dir.WriteFile(std::string("note.txt.") + f.ext,
                                               ReadWholeFile(Fixture(std::string("note.txt.") + f.ext)));
        const struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        auto archive = Open(path, f.format);
        ASSERT_EQ(archive->Count(), 1);
        TAbArchiveItem& item = *archive->Items(0);
        EXPECT_EQ(item.EntryName(), "note.txt");
        if (f.format == TAbStreamFormat::Bzip2)
            EXPECT_FALSE(item.KnownSize().has_value()) << "the size is learnt by decoding, when asked for";
        else
            EXPECT_EQ(item.KnownSize(), 4000u) << "the size the file records";
        EXPECT_EQ(item.FullSize64(), 4000u);
        EXPECT_EQ(item.KnownSize(), 4000u);
        EXPECT_EQ(item.PackedSize(), static_cast<int32_t>(fs::file_size(path)));
        EXPECT_TRUE(item.FileTime().exact);
        EXPECT_EQ(item.FileTime().seconds, 1700000000);
        EXPECT_EQ(item.FileTime().nanoseconds, 250000000u);

        archive->ExtractMatching("*");
        EXPECT_TRUE(events.failures.empty());
        EXPECT_EQ(Extracted("note.txt"), PackedNoteText());
        TFileTime written;
        ASSERT_TRUE(FileModifiedTime(out + "/note.txt", written));
        EXPECT_EQ(written.seconds, 1700000000);
        // Progress is the share of the compressed file read.
        ASSERT_FALSE(events.itemProgress["note.txt"].empty());
        EXPECT_EQ(events.itemProgress["note.txt"].back(), 100);
        archive->VerifyEntry(0);
    }
}

// The sizes xz indexes and Zstandard frame headers record, summed over the streams of a file; a frame
// without one, or records that do not fill the file, leave the size to the decoding.
TEST_F(PackedTest, RecordedSizesAcrossStreams)
{
    struct Case {
        std::string bytes;
        TAbStreamFormat format;
        std::optional<uint64_t> recorded;
    };
    const std::string xz = ReadWholeFile(Fixture("note.txt.xz"));
    const std::string zst = ReadWholeFile(Fixture("note.txt.zst"));
    const std::string skippable = std::string("\x5F\x2A\x4D\x18\x02\x00\x00\x00" "ab", 10);
    const Case cases[] = {
        {ReadWholeFile(Fixture("two-streams.xz")), TAbStreamFormat::Xz, 27},
        {xz + std::string(4, '\0') + xz, TAbStreamFormat::Xz, 8000},
        {xz + "junk", TAbStreamFormat::Xz, std::nullopt},
        {xz.substr(0, xz.size() - 1), TAbStreamFormat::Xz, std::nullopt},
        {ReadWholeFile(Fixture("two-streams.zst")), TAbStreamFormat::Zstd, 27},
        {skippable + zst + skippable, TAbStreamFormat::Zstd, 4000},
        {ReadWholeFile(Fixture("piped.zst")), TAbStreamFormat::Zstd, std::nullopt},
        {zst + "junk", TAbStreamFormat::Zstd, std::nullopt},
        {zst.substr(0, zst.size() - 1), TAbStreamFormat::Zstd, std::nullopt},
        {ReadWholeFile(Fixture("note.txt.bz2")), TAbStreamFormat::Bzip2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        TMemoryStream stream;
        stream.WriteBuffer(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(RecordedStreamFileSize(c.format, stream), c.recorded);
    }
    // Unrecorded, the listing's size is what decoding gives.
    auto archive = Open(Fixture("piped.zst"), TAbStreamFormat::Zstd);
    EXPECT_FALSE(archive->Items(0)->KnownSize().has_value());
    EXPECT_EQ(archive->Items(0)->FullSize64(), 4000u);
}

TEST_F(PackedTest, EveryStreamOfTheFileInTurn)
{
    for (const Format& f : kFormatsUnderTest) {
        SCOPED_TRACE(f.ext);
        auto archive = Open(Fixture(std::string("two-streams.") + f.ext), f.format);
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->Items(0)->EntryName(), "two-streams");
        TMemoryStream data;
        archive->UnpackToStream(0, &data);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Memory()), static_cast<size_t>(data.Size())),
                  kPackedTwoStreams);
        EXPECT_EQ(archive->Items(0)->KnownSize(), 27u) << "extraction tells the size";
    }
}

TEST_F(PackedTest, TarModeListsAndExtractsTheTarsMembers)
{
    for (const Format& f : kFormatsUnderTest) {
        SCOPED_TRACE(f.ext);
        TempDir target;
        auto archive = Open(Fixture(f.tarFile), f.format, true);
        archive->ChangeBaseDirectory(target.Path());
        archive->SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
        ASSERT_EQ(archive->Count(), 2);
        EXPECT_EQ(archive->Items(0)->EntryName(), "tree/a.txt");
        EXPECT_EQ(archive->Items(1)->EntryName(), "tree/sub/b.txt");
        EXPECT_FALSE(archive->UnpackReportsProgress());
        archive->ExtractMatching("*");
        EXPECT_EQ(ReadWholeFile(target / "tree/a.txt"), kPackedTreeA);
        EXPECT_EQ(ReadWholeFile(target / "tree/sub/b.txt"), kPackedTreeB);

        // Back to the single state: the tar itself, named as its compressor names it.
        archive->ChangeTarAutoHandle(false);
        archive->OpenDirectory();
        ASSERT_EQ(archive->Count(), 1);
        EXPECT_EQ(archive->Items(0)->EntryName(), "tree.tar");
        EXPECT_EQ(archive->Items(0)->FullSize64(), kPackedTreeTarSize);
    }
}

// Cut short, a byte flipped in the middle, bytes after the last stream: the entry fails as damaged
// data, a test finds it, and no file is left, not even over one that was there.
TEST_F(PackedTest, DamagedDataFailsTheEntryAndLeavesNoFile)
{
    for (const Format& f : kFormatsUnderTest) {
        const std::string good = ReadWholeFile(Fixture(std::string("note.txt.") + f.ext));
        std::string flipped = good;
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
        const std::pair<const char*, std::string> damages[] = {
            {"cut", good.substr(0, good.size() / 2)},
            {"cut before its check", good.substr(0, good.size() - 1)},
            {"flipped", flipped},
            {"junk after the stream", good + "junk"},
        };
        for (const auto& [what, bytes] : damages) {
            SCOPED_TRACE(std::string(f.ext) + ", " + what);
            TempDir target;
            const std::string mine = target.WriteFile("note.txt", "mine\n");
            events = {};
            auto archive = Open(dir.WriteFile(std::string("note.txt.") + f.ext, bytes), f.format);
            archive->ChangeBaseDirectory(target.Path());
            ASSERT_EQ(archive->Count(), 1);
            archive->ExtractMatching("*");
            EXPECT_EQ(events.failures.size(), 1u);
            EXPECT_EQ(ListTree(target.Path()), "note.txt");
            EXPECT_EQ(ReadWholeFile(mine), "mine\n");
            EXPECT_THROW(archive->VerifyEntry(0), EAbInflateError);
            TAbDiscardStream discard;
            EXPECT_THROW(archive->UnpackToStream(0, &discard), EAbInflateError);
        }
    }
}

// xz streams may be followed by zero padding in multiples of four bytes, as xz itself writes it.
TEST_F(PackedTest, XzStreamPaddingIsAllowed)
{
    const std::string padded = ReadWholeFile(Fixture("note.txt.xz")) + std::string(8, '\0');
    auto archive = Open(dir.WriteFile("note.txt.xz", padded), TAbStreamFormat::Xz);
    archive->ExtractMatching("*");
    EXPECT_TRUE(events.failures.empty());
    EXPECT_EQ(Extracted("note.txt"), PackedNoteText());
}

}  // namespace
