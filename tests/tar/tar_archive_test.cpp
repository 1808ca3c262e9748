// Tar archives through the archive API: the fixtures of every format listed and extracted, and
// archives built here for the corners: skipped records, long names, sizes, the end of the walk,
// testing entries, progress, aborts and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/AbArcTyp.h"
#include "platform/Files.h"
#include "platform/OutputFile.h"
#include "support/ArchiveEvents.h"
#include "support/ExtractionTest.h"
#include "support/Raised.h"
#include "support/TarWriter.h"
#include "support/TempDir.h"
#include "tar/AbTarTyp.h"

namespace {

constexpr int32_t kStamp20191231 = static_cast<int32_t>(0x4F9FBF7Du);  // 2019-12-31 23:59:58

struct Expected {
    std::string name;
    uint32_t size;
    uint32_t mode;
    uint32_t crc;
};

const std::string kLongDir = "zeta/" + std::string(60, 'd') + "/";
const std::string kLongName = kLongDir + std::string(80, 'f') + ".txt";
const std::string kName100 = "zeta/" + std::string(91, 'h') + ".txt";

const std::vector<Expected> kZetaShort = {
    {"zeta/a-alpha.txt", 1200, 0644, 0x10E90B98},
    {"zeta/readonly.txt", 250, 0444, 0x97CB01C2},
    {"zeta/size512.bin", 512, 0644, 0x3F9E9B15},
    {"zeta/size513.bin", 513, 0644, 0x3EF4D455},
    {"zeta/sub/same.txt", 300, 0644, 0x74475833},
    {"zeta/sub2/same.txt", 400, 0644, 0xB3CBE681},
    {"zeta/zero.bin", 0, 0644, 0x00000000},
};

std::vector<Expected> ZetaAll()
{
    std::vector<Expected> all = kZetaShort;
    all.insert(all.begin() + 1, {kLongName, 150, 0644, 0x27E4AE03});
    all.insert(all.begin() + 2, {kName100, 120, 0644, 0x28DC447C});
    return all;
}

std::string FlatName(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// The modification time of a file in whole seconds since 1970.
int64_t MtimeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : INT64_MIN;
}

class TarTest : public ExtractionTest {
protected:
    std::unique_ptr<TAbTarArchive> Open(const std::string& path)
    {
        return Load(std::make_unique<TAbTarArchive>(path, fmOpenRead | fmShareDenyNone));
    }

    std::unique_ptr<TAbTarArchive> OpenBytes(const std::string& bytes)
    {
        return Open(dir.WriteFile("built.tar", bytes));
    }

    static std::vector<std::string> Names(TAbArchive& archive)
    {
        std::vector<std::string> names;
        for (int i = 0; i < archive.Count(); ++i)
            names.push_back(archive.Items(i)->EntryName());
        return names;
    }
};

// ---- Fixtures of every format ----------------------------------------------------------------------

TEST_F(TarTest, FixturesListTheirRegularFilesAndExtractThemFlat)
{
    struct Case {
        const char* file;
        std::vector<Expected> entries;
        std::vector<std::string> failures;  // the links, reported at the end as not extracted
    };
    // "name class code": ecLink with lrHardLink or lrSymbolicLink.
    const std::vector<std::string> zetaLinks = {"zeta/hardlink.txt 7 2", "zeta/symlink.txt 7 1"};
    const Case cases[] = {
        {"tar-gnu.tar", ZetaAll(), zetaLinks},     // long name from a GNU 'L' record
        {"tar-ustar.tar", ZetaAll(), zetaLinks},   // long name from the ustar prefix
        {"tar-pax.tar", ZetaAll(), zetaLinks},     // long name from a pax 'x' header
        {"tar-v7.tar", kZetaShort, zetaLinks},     // no magic at all
        {"ustar-prefix-first.tar", {{kLongName, 500, 0644, 0xE75FD34A}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir target;
        auto archive = Open(std::string(BX_TEST_DATA) + "/tar/" + c.file);
        archive->ChangeBaseDirectory(target.Path());
        ASSERT_EQ(archive->Count(), static_cast<int>(c.entries.size()));
        std::map<std::string, const Expected*> lastByFlatName;
        for (int i = 0; i < archive->Count(); ++i) {
            const Expected& e = c.entries[static_cast<size_t>(i)];
            TAbArchiveItem* item = archive->Items(i);
            EXPECT_EQ(item->EntryName(), e.name);
            std::string disk = e.name;
            ToBackslashes(disk);
            EXPECT_EQ(item->DiskName(), disk);
            EXPECT_EQ(item->FullSize(), e.size);
            EXPECT_EQ(item->PackedSize(), static_cast<int32_t>(e.size));
            EXPECT_EQ(item->HostAttributes() & 0777, e.mode);
            EXPECT_EQ(DosStampOf(item->DosDate(), item->DosTime()), kStamp20191231);
            EXPECT_FALSE(item->Encrypted());
            EXPECT_EQ(item->PendingAction, paNone);
            lastByFlatName[FlatName(e.name)] = &e;
        }
        archive->ExtractMatching("*");
        EXPECT_EQ(events.failures, c.failures);
        std::string tree;
        for (const auto& [name, e] : lastByFlatName) {
            tree += (tree.empty() ? "" : " ") + name;
            const std::string path = target / name;
            EXPECT_EQ(FileCrc(path), e->crc) << name;
            EXPECT_EQ(std::filesystem::file_size(path), e->size) << name;
            EXPECT_EQ(FileAge(path), kStamp20191231) << name;
            EXPECT_EQ((GetFileAttributes(path) & faReadOnly) != 0, (e->mode & 0200) == 0) << name;
        }
        EXPECT_EQ(ListTree(target.Path()), tree) << "directories, links and name records make no files";
        events = {};
    }
}

// Text of `size` bytes repeating `line`, as the fixture writers made their files' contents.
std::string Repeated(const std::string& line, size_t size)
{
    std::string text;
    while (text.size() < size)
        text += line;
    return text.substr(0, size);
}

// Read entries keep their name once: the disk name is made from it, and a renamed entry keeps the
// disk name it was read with.
TEST_F(TarTest, ARenamedEntryKeepsTheDiskNameItWasReadWith)
{
    auto archive = Open(std::string(BX_TEST_DATA) + "/tar/tar-pax.tar");
    ASSERT_EQ(archive->Count(), static_cast<int>(ZetaAll().size()));
    for (int i = 0; i < archive->Count(); ++i) {
        TAbArchiveItem* item = archive->Items(i);
        std::string disk = ZetaAll()[static_cast<size_t>(i)].name;
        ToBackslashes(disk);
        item->SetEntryName("renamed.txt");
        EXPECT_EQ(item->EntryName(), "renamed.txt");
        EXPECT_EQ(item->DiskName(), disk);
    }
}

TEST_F(TarTest, ArchivesAsOtherWritersMakeThem)
{
    struct Entry {
        std::string name;
        std::string content;
        int32_t stamp;
    };
    struct Case {
        const char* file;
        const char* what;
        std::vector<Entry> entries;
        std::vector<std::string> failures;  // the links, reported as not extracted
    };
    const std::string alpha = Repeated("alpha data line\n", 1100);
    const std::string beta = Repeated("beta\n", 15);
    const std::string gamma = "gamma\n";
    constexpr int32_t k20100101 = 0x3C210000;  // 2010-01-01 00:00:00, the archive's global pax time
    constexpr int32_t k20200913 = 0x512D6354;  // 2020-09-13 12:26:40
    constexpr int32_t k1980 = 0x00210000;
    const Case cases[] = {
        {"nodata-with-size.tar", "link, directory, FIFO and device headers state a size but have no data",
         {{"a.txt", alpha, kStamp20191231}, {"b.txt", beta, kStamp20191231}, {"c.txt", gamma, kStamp20191231}},
         {"hard.txt 7 2", "sym.txt 7 1"}},
        {"pax-values.tar", "pax size, fractional, global, Solaris and negative times, a long link target",
         {{"size.bin", alpha, k20100101},
          {"fraction.txt", beta, kStamp20191231},
          {"global.txt", gamma, k20100101},
          {"solaris.txt", gamma, k20200913},
          {"before1980.txt", beta, k1980},
          {"after.txt", alpha.substr(0, 700), k20100101}},
         {"link 7 1"}},
        {"dirs-only.tar", "directories only", {}, {}},
        {"empty.tar", "nothing but zero blocks", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        TempDir target;
        auto archive = Open(std::string(BX_TEST_DATA) + "/tar/" + c.file);
        archive->ChangeBaseDirectory(target.Path());
        ASSERT_EQ(archive->Count(), static_cast<int>(c.entries.size()));
        std::string tree;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& e = c.entries[i];
            TAbArchiveItem* item = archive->Items(static_cast<int>(i));
            EXPECT_EQ(item->EntryName(), e.name);
            EXPECT_EQ(item->FullSize(), e.content.size()) << e.name;
            EXPECT_EQ(DosStampOf(item->DosDate(), item->DosTime()), e.stamp) << e.name;
        }
        archive->ExtractMatching("*");
        EXPECT_EQ(events.failures, c.failures);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& e = c.entries[i];
            names.push_back(e.name);
            EXPECT_EQ(ReadWholeFile(target / e.name), e.content) << e.name;
            // The listing's stamp is clamped to the DOS range; the file gets the exact seconds.
            const auto* item = dynamic_cast<const TAbTarItem*>(archive->Items(static_cast<int>(i)));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(MtimeOf(target / e.name), item->ModificationTime()) << e.name;
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            tree += (tree.empty() ? "" : " ") + name;
        EXPECT_EQ(ListTree(target.Path()), tree);
        events = {};
    }
}

TEST_F(TarTest, SparseFilesExtractWhole)
{
    // sparse.bin: 100000 bytes, zeros but for six pieces at multiples of 12288 (the last 1000 bytes).
    std::string sparse(100000, '\0');
    for (int i = 0; i < 6; ++i) {
        const std::string piece = Repeated("piece " + std::to_string(i) + " line\n", i < 5 ? 4096 : 1000);
        sparse.replace(static_cast<size_t>(i) * 12288, piece.size(), piece);
    }
    const std::string after = "after the sparse file\n";
    for (const char* file : {"gnu-sparse.tar", "pax-sparse-0.0.tar", "pax-sparse-0.1.tar", "pax-sparse-1.0.tar"}) {
        SCOPED_TRACE(file);
        TempDir target;
        auto archive = Open(std::string(BX_TEST_DATA) + "/tar/" + file);
        archive->ChangeBaseDirectory(target.Path());
        EXPECT_EQ(Names(*archive), (std::vector<std::string>{"sparse.bin", "after.txt"}));
        ASSERT_EQ(archive->Count(), 2);
        EXPECT_EQ(archive->Items(0)->FullSize(), sparse.size());
        EXPECT_EQ(archive->Items(0)->FullSize64(), sparse.size());
        EXPECT_EQ(archive->Items(1)->FullSize(), after.size());
        archive->ExtractMatching("*");
        EXPECT_TRUE(events.failures.empty());
        EXPECT_EQ(ListTree(target.Path()), "after.txt sparse.bin");
        EXPECT_TRUE(ReadWholeFile(target / "sparse.bin") == sparse) << "the pieces with zeros between";
        EXPECT_EQ(ReadWholeFile(target / "after.txt"), after);
        EXPECT_EQ(FileAge(target / "sparse.bin"), kStamp20191231);
        EXPECT_EQ(events.itemProgress["sparse.bin"].back(), 100);
        events = {};
    }
}

TEST_F(TarTest, ASparseMapThatCannotBeFollowedFailsItsEntryAlone)
{
    struct Case {
        const char* file;
        const char* what;
        std::string from;  // replaced by `to`, of the same length, at its first place in the file
        std::string to;
    };
    const Case cases[] = {
        {"pax-sparse-0.1.tar", "a piece before the end of the one before it", "12288,4096", "00000,4096"},
        {"pax-sparse-0.1.tar", "pieces past the real size", "size=100000", "size=000010"},
        {"pax-sparse-0.0.tar", "pieces longer than the stored data", "numbytes=4096\n", "numbytes=9096\n"},
        {"pax-sparse-0.0.tar", "an offset that is no number", "offset=0\n", "offset=x\n"},
        {"pax-sparse-1.0.tar", "more pieces counted than the map holds", "7\n0\n4096", "9\n0\n4096"},
        {"pax-sparse-1.0.tar", "a map number that is no number", "\n4096\n12288", "\n4x96\n12288"},
        {"gnu-sparse.tar", "a real size smaller than the pieces (offset 483)", std::string("00000303240\0", 12),
         std::string("00000000010\0", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.what);
        std::string bytes = ReadWholeFile(std::string(BX_TEST_DATA) + "/tar/" + c.file);
        const size_t at = bytes.find(c.from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, c.from.size(), c.to);
        // A patched header gets its checksum again: it is to stay a sound header.
        const size_t block = at / 512 * 512;
        if (bytes.compare(block + 257, 5, "ustar") == 0) {
            unsigned sum = 8 * ' ';
            for (size_t i = 0; i < 512; ++i)
                sum += i >= 148 && i < 156 ? 0 : static_cast<uint8_t>(bytes[block + i]);
            char field[8];
            std::snprintf(field, sizeof field, "%06o", sum);
            bytes.replace(block + 148, 7, field, 7);
        }
        auto archive = OpenBytes(bytes);
        ASSERT_EQ(Names(*archive), (std::vector<std::string>{"sparse.bin", "after.txt"}));
        archive->ExtractMatching("*");
        ASSERT_EQ(events.failures.size(), 1u);
        EXPECT_EQ(events.failures[0].substr(0, 11), "sparse.bin ");
        EXPECT_EQ(ListTree(out), "after.txt");
        EXPECT_EQ(Extracted("after.txt"), "after the sparse file\n");
        std::filesystem::remove(out + "/after.txt");
        events = {};
    }
}

TEST_F(TarTest, AThreeHundredByteFileHasNoEntries)
{
    auto archive = Open(std::string(BX_TEST_DATA) + "/tar/not-a-tar.tar");
    EXPECT_EQ(archive->Count(), 0);
    EXPECT_EQ(events.archiveProgress, std::vector<int>{100});
    archive->ExtractMatching("*");
    EXPECT_EQ(ListTree(out), "");
}

// ---- The walk ------------------------------------------------------------------------------------

TEST_F(TarTest, RecordsOtherThanRegularFilesAreSkippedWithTheirData)
{
    // A directory's size is not followed by data blocks.
    const std::string archive = TarEntry(TarFile("dir/").Type('5').Size(700)) +
                                TarEntry(TarFile("first.txt", "one")) +
                                TarEntry(TarFile("link").Type('1').Linkname("first.txt")) +
                                TarEntry(TarFile("sym").Type('2').Linkname("first.txt")) +
                                TarEntry(TarFile("chr").Type('3')) + TarEntry(TarFile("fifo").Type('6')) +
                                TarEntry(TarFile("././@LongLink", "target\0").Type('K')) +
                                TarEntry(TarFile("old.txt", "two").Type('\0')) + TarEnd();
    auto tar = OpenBytes(archive);
    EXPECT_EQ(Names(*tar), (std::vector<std::string>{"first.txt", "old.txt"}));
    tar->ExtractMatching("*");
    EXPECT_EQ(ListTree(out), "first.txt old.txt");
    EXPECT_EQ(Extracted("first.txt"), "one");
    EXPECT_EQ(Extracted("old.txt"), "two");
}

TEST_F(TarTest, SizesAndBlocks)
{
    std::string archive;
    const std::vector<std::pair<std::string, size_t>> files = {
        {"empty.bin", 0}, {"one.bin", 1}, {"block.bin", 512}, {"block-and-one.bin", 513}, {"after.bin", 3}};
    for (const auto& [name, size] : files)
        archive += TarEntry(TarFile(name, std::string(size, static_cast<char>('a' + size % 26))));
    auto tar = OpenBytes(archive + TarEnd());
    ASSERT_EQ(tar->Count(), 5);
    tar->ExtractMatching("*");
    for (const auto& [name, size] : files) {
        EXPECT_EQ(Extracted(name), std::string(size, static_cast<char>('a' + size % 26))) << name;
        EXPECT_EQ(events.itemProgress[name].back(), 100) << name;
    }
    EXPECT_EQ(events.itemProgress["empty.bin"], std::vector<int>{100}) << "an empty entry reports 100 once";
}

TEST_F(TarTest, ANameOfExactlyAHundredBytesKeepsThemAll)
{
    const std::string name(100, 'n');
    auto tar = OpenBytes(TarEntry(TarFile(name, "x")) + TarEnd());
    ASSERT_EQ(tar->Count(), 1);
    EXPECT_EQ(tar->Items(0)->EntryName(), name);
}

TEST_F(TarTest, TheEndOfTheWalk)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    };
    const std::string a = TarEntry(TarFile("a.txt", "A"));
    const std::string b = TarEntry(TarFile("b.txt", "B"));
    const Case cases[] = {
        {"zero blocks end the archive", a + TarEnd() + b, {"a.txt"}},
        {"no zero blocks: the file's end ends it", a + b, {"a.txt", "b.txt"}},
        {"a header cut short ends it", a + b.substr(0, 344), {"a.txt"}},
        {"a header of 345 bytes still counts", a + b.substr(0, 345), {"a.txt", "b.txt"}},
        {"a zero first block ends the archive at once", TarEnd() + a, {}},
        {"so does the end after a first record that is skipped", TarEntry(TarFile("d/").Type('5')) + TarEnd(), {}},
        {"an empty first name ends it", TarEntry(TarFile("", "E")) + a, {}},
        {"a directory's size, even one past the end, has no data behind it",
         a + TarEntry(TarFile("d/").Type('5').Size(077777777777)) + b, {"a.txt", "b.txt"}},
        {"a record whose size runs past the end ends it",
         a + TarEntry(TarFile("././@LongLink").Type('K').Size(077777777777)) + b, {"a.txt"}},
    };
    for (const Case& c : cases) {
        auto tar = OpenBytes(c.bytes);
        EXPECT_EQ(Names(*tar), c.names) << c.what;
    }
}

TEST_F(TarTest, VerifyEntryChecksTheHeaderOfThatEntry)
{
    std::string second = TarHeader(TarFile("b.txt", "B"));
    const std::string archive = TarEntry(TarFile("a.txt", "A")) + second + std::string(511, '\0') + "B" +
                                TarEnd();
    auto tar = OpenBytes(archive);
    ASSERT_EQ(tar->Count(), 2);
    EXPECT_EQ(Raised([&] { tar->VerifyEntry(0); }), RaisedInfo{});
    EXPECT_EQ(Raised([&] { tar->VerifyEntry(1); }), RaisedInfo{});

    // The second header damaged at offset 1024 + 148 (its checksum) and at 1024 + 257 (its magic):
    // the walk passes over it as no header at all, and beyond the one entry left the test finds
    // the end blocks.
    std::string damaged = archive;
    damaged[1024 + 148] = '7';
    damaged[1024 + 257] = 'X';
    auto bad = Open(dir.WriteFile("damaged.tar", damaged));
    ASSERT_EQ(bad->Count(), 1);
    EXPECT_EQ(Raised([&] { bad->VerifyEntry(0); }), RaisedInfo{});
    EXPECT_EQ(Raised([&] { bad->VerifyEntry(1); }), (RaisedInfo{"EAbException", "Invalid Tar", 0}));
}

TEST_F(TarTest, UnpackToStreamBeyondTheEntries)
{
    auto tar = OpenBytes(TarEntry(TarFile("a.txt", "A")) + TarEnd());
    TMemoryStream sink;
    EXPECT_EQ(Raised([&] { tar->UnpackToStream(1, &sink); }), (RaisedInfo{"Exception", "Index out of range", -1}));
    tar->UnpackToStream(-1, &sink);  // the walk makes no step for an index below 0
    EXPECT_EQ(std::string(sink.Data().begin(), sink.Data().end()), "A");
}

// ---- Long names ----------------------------------------------------------------------------------

TEST_F(TarTest, LongNamesFromEveryKindOfRecord)
{
    const std::string longer = std::string(120, 'p') + "/file.txt";
    const std::string archive =
        // GNU long-name record: the name in its data, with a zero byte
        TarEntry(TarFile("././@LongLink", longer + std::string(1, '\0')).Type('L')) +
        TarEntry(TarFile(longer.substr(0, 100), "gnu")) +
        // a long name meant for a directory does not reach the next file
        TarEntry(TarFile("././@LongLink", "some/long/dir/").Type('L')) +
        TarEntry(TarFile("some/long/dir/").Type('5')) + TarEntry(TarFile("plain.txt", "plain")) +
        // POSIX prefix
        TarEntry(TarFile("pre.txt", "prefix").Magic(TarMagic::Posix).Prefix("a/b")) +
        // the prefix field means nothing in a GNU header
        TarEntry(TarFile("gnu-header.txt", "g").Prefix("not/a/prefix")) +
        // pax extended header
        TarEntry(TarFile("PaxHeaders/x", PaxRecord("mtime", "1") + PaxRecord("path", "pax/name.txt")).Type('x')) +
        TarEntry(TarFile("truncated", "pax").Magic(TarMagic::Posix)) +
        TarEntry(TarFile("after-pax.txt", "after")) +
        // a global header names every later entry, unless an extended header names it
        TarEntry(TarFile("GlobalHead", PaxRecord("path", "global/all.txt")).Type('g')) +
        TarEntry(TarFile("g1.txt", "g1")) +
        TarEntry(TarFile("PaxHeaders/y", PaxRecord("path", "own/name.txt")).Type('x')) +
        TarEntry(TarFile("g2.txt", "g2")) + TarEnd();
    auto tar = OpenBytes(archive);
    EXPECT_EQ(Names(*tar), (std::vector<std::string>{longer, "plain.txt", "a/b/pre.txt", "gnu-header.txt",
                                                     "pax/name.txt", "after-pax.txt", "global/all.txt",
                                                     "own/name.txt"}));
    EXPECT_EQ(tar->Items(0)->DiskName(), std::string(120, 'p') + "\\file.txt");
    tar->ExtractMatching("*");
    EXPECT_EQ(ListTree(out), "after-pax.txt all.txt file.txt gnu-header.txt name.txt plain.txt pre.txt");
    EXPECT_EQ(Extracted("file.txt"), "gnu");
    EXPECT_EQ(Extracted("name.txt"), "g2") << "own/name.txt came after pax/name.txt";
    EXPECT_EQ(Extracted("all.txt"), "g1");
}

TEST_F(TarTest, MalformedPaxRecordsNameNothing)
{
    const std::string records[] = {
        "",
        "99 path=too/long.txt\n",     // length past the data
        "x path=no/length.txt\n",     // no length
        "12 pathnoequals\n",          // no key=value
        "3 path=a\n",                 // length shorter than its own text
    };
    for (const std::string& data : records) {
        auto tar = OpenBytes(TarEntry(TarFile("PaxHeaders/x", data).Type('x')) +
                             TarEntry(TarFile("field.txt", "f")) + TarEnd());
        EXPECT_EQ(Names(*tar), std::vector<std::string>{"field.txt"}) << data;
    }
}

TEST_F(TarTest, NamesThatLeadOutOfTheBaseDirectoryStayInIt)
{
    const std::string archive = TarEntry(TarFile("../../escape.txt", "1")) +
                                TarEntry(TarFile("/etc/absolute.txt", "2")) +
                                TarEntry(TarFile("dir/..", "3")) + TarEntry(TarFile("dir/", "4")) +
                                TarEnd();
    auto tar = OpenBytes(archive);
    ASSERT_EQ(tar->Count(), 4);
    tar->ExtractMatching("*");
    EXPECT_EQ(ListTree(dir.Path()), "built.tar out/ out/absolute.txt out/escape.txt");
}

// ---- Times, attributes, progress ---------------------------------------------------------------

TEST_F(TarTest, TimesOutsideTheDosRangeAreClampedInTheListingAndModesGiveReadOnly)
{
    struct Case {
        std::string name;
        int64_t mtime;
        uint32_t mode;
        int32_t stamp;
        bool readOnly;
    };
    const Case cases[] = {
        {"epoch.txt", 0, 0644, 0x00210000, false},
        {"y2100.txt", 4102444800LL, 0444, static_cast<int32_t>(0xEF9FBF7Du), true},
        {"y2040.txt", 2208988800LL, 0600, 0x78210000, false},  // past 2^31 seconds
        {"owner-no-write.txt", 1577836798, 0466, kStamp20191231, true},
    };
    std::string archive;
    for (const Case& c : cases)
        archive += TarEntry(TarFile(c.name, "t").Mode(c.mode).Mtime(c.mtime));
    auto tar = OpenBytes(archive + TarEnd());
    tar->ExtractMatching("*");
    for (int i = 0; i < tar->Count(); ++i) {
        const Case& c = cases[i];
        TAbArchiveItem* item = tar->Items(i);
        EXPECT_EQ(DosStampOf(item->DosDate(), item->DosTime()), c.stamp) << c.name;
        EXPECT_NO_THROW(item->LastModified()) << c.name;
        EXPECT_EQ(MtimeOf(out + "/" + c.name), c.mtime) << c.name;
        EXPECT_EQ((GetFileAttributes(out + "/" + c.name) & faReadOnly) != 0, c.readOnly) << c.name;
    }
}

// Seeded bytes that no run of chunks repeats, so a chunk copied from the wrong place shows.
std::string NumberedBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The progress a copy chunk by chunk reports: the percentage after each chunk, when it moved.
std::vector<int> ChunkByChunkProgress(int64_t size)
{
    std::vector<int> reports;
    for (int64_t written = 0; written < size;) {
        written = std::min<int64_t>(size, written + kEntryCopyChunk);
        const int percent = PercentOf64(written, size);
        if (reports.empty() || reports.back() != percent)
            reports.push_back(percent);
    }
    if (reports.empty() || reports.back() != 100)
        reports.push_back(100);
    return reports;
}

// Small entries are copied through a buffer, large ones by the kernel in steps: either way the
// file holds the entry's bytes and the progress is that of a copy chunk by chunk, rising to 100.
TEST_F(TarTest, EntryProgressRisesToOneHundredAsInAChunkedCopy)
{
    for (const size_t size : {size_t{3000}, size_t{300000}, (size_t{5} << 20) + 123}) {
        SCOPED_TRACE(size);
        const std::string data = NumberedBytes(size);
        events = {};
        std::filesystem::remove(out + "/big.bin");
        auto tar = OpenBytes(TarEntry(TarFile("big.bin", data)) + TarEnd());
        tar->ExtractMatching("*");
        EXPECT_EQ(events.itemProgress["big.bin"], ChunkByChunkProgress(static_cast<int64_t>(size)));
        EXPECT_TRUE(Extracted("big.bin") == data);
    }
}

// Where the kernel does not copy (another file system, a pipe), the member moves through memory in
// large blocks, with the same bytes and the same progress reports as the kernel's copy.
TEST_F(TarTest, CopyThroughMemoryMatchesTheKernelCopy)
{
    // Takes what it is written, refuses the kernel's copy, and keeps the size of each write.
    struct NoKernelCopy : TMemoryStream {
        int32_t Write(const void* buffer, int32_t count) override
        {
            writes.push_back(count);
            return TMemoryStream::Write(buffer, count);
        }
        int64_t CopyFileRange(int, int64_t, int64_t) override { return 0; }
        std::vector<int32_t> writes;
    };
    const size_t size = (size_t{5} << 20) + 123;
    const std::string data = NumberedBytes(size);
    auto tar = OpenBytes(TarEntry(TarFile("big.bin", data)) + TarEnd());
    const auto run = [&](TStream& target) {
        std::vector<int> reports;
        const TAbProgressEvent record = [&](uint8_t percent, bool&) { reports.push_back(percent); };
        TAbEntryProgressStream progress(target, static_cast<int64_t>(size), record);
        tar->UnpackToStream(0, &progress);
        progress.Finish();
        return reports;
    };
    TFileStream file(dir / "kernel.bin", fmCreate);
    const std::vector<int> kernelReports = run(file);
    NoKernelCopy memory;
    const std::vector<int> memoryReports = run(memory);
    EXPECT_EQ(memoryReports, kernelReports);
    EXPECT_EQ(memoryReports, ChunkByChunkProgress(static_cast<int64_t>(size)));
    EXPECT_TRUE(ReadWholeFile(dir / "kernel.bin") == data);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(memory.Memory()), static_cast<size_t>(memory.Size())) ==
                data);
    // Cut only where the percentage moves, not into the 16 KiB chunks of a small copy; with no one
    // to tell, in blocks of 256 KiB.
    EXPECT_LE(memory.writes.size(), size / (256 * 1024) + 101);
    NoKernelCopy untold;
    const TAbProgressEvent nobody;
    TAbEntryProgressStream quiet(untold, static_cast<int64_t>(size), nobody);
    tar->UnpackToStream(0, &quiet);
    EXPECT_EQ(untold.writes.size(), (size + 256 * 1024 - 1) / (256 * 1024));
    EXPECT_EQ(*std::max_element(untold.writes.begin(), untold.writes.end()), 256 * 1024);
}

// The kernel copy's steps: one per percent with a progress handler, one in all without.
TEST(TarCopy, KernelCopyStepsPerPercentOrOnceWithoutAHandler)
{
    struct StepCounter : TStream {
        int32_t Read(void*, int32_t) override { return 0; }
        int32_t Write(const void*, int32_t count) override { return count; }
        int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
        int64_t CopyFileRange(int, int64_t, int64_t count) override
        {
            ++steps;
            return count;
        }
        int steps = 0;
    };
    const int64_t total = int64_t{256} << 20;
    const TAbProgressEvent none;
    int reports = 0;
    const TAbProgressEvent counting = [&](uint8_t, bool&) { ++reports; };
    for (const TAbProgressEvent* report : {&none, &counting}) {
        StepCounter target;
        TAbEntryProgressStream stream(target, total, *report);
        EXPECT_EQ(stream.CopyFileRange(3, 0, total), total);
        EXPECT_EQ(stream.Written(), total);
        EXPECT_EQ(target.steps, *report ? 101 : 1);  // 0 % after the first chunk, then each percent
    }
    EXPECT_EQ(reports, 101);
}

// A large entry whose data the archive cuts short fails as a read error and leaves nothing,
// whether the kernel's copy or the buffer meets the end.
TEST_F(TarTest, ALargeEntryCutShortFailsAndLeavesNoFile)
{
    auto failureOf = [this](const std::string& archive) {
        events = {};
        OpenBytes(archive)->ExtractMatching("*");
        EXPECT_EQ(ListTree(out), "");
        return events.failures;
    };
    // The same cut in a small entry, which only the buffer copies.
    const std::vector<std::string> small = failureOf(TarEntry(TarFile("big.bin", NumberedBytes(3000))).substr(0, 1512));
    ASSERT_EQ(small.size(), 1u);
    const std::string whole = TarEntry(TarFile("big.bin", NumberedBytes(size_t{2} << 20)));
    for (const size_t keep : {size_t{512} + 1000, size_t{512} + (size_t{1} << 20), whole.size() - 600}) {
        SCOPED_TRACE(keep);
        EXPECT_EQ(failureOf(whole.substr(0, keep)), small);
    }
    // A size far past the archive's end (2^56 bytes, in the base-256 form) fails the same way, and
    // at once: the copy plans its progress steps over what the archive holds, not over the claim.
    std::string huge(12, '\0');
    huge[0] = '\x80';
    huge[4] = '\x01';
    EXPECT_EQ(failureOf(TarEntry(TarFile("big.bin", NumberedBytes(size_t{2} << 20)).SizeField(huge))), small);
}

TEST_F(TarTest, LoadingReportsProgressAfterEveryEntryAndAbortInvalidates)
{
    std::string archive;
    for (int i = 0; i < 3; ++i)
        archive += TarEntry(TarFile("f" + std::to_string(i), "x"));
    archive += TarEnd();
    auto tar = OpenBytes(archive);
    EXPECT_EQ(events.archiveProgress, (std::vector<int>{33, 66, 100, 100}));

    ArchiveEvents aborting;
    aborting.abortArchiveProgressAt = 1;
    TAbTarArchive second(dir.WriteFile("abort.tar", archive), fmOpenRead | fmShareDenyNone);
    aborting.Attach(second);
    EXPECT_EQ(Raised([&] { second.OpenDirectory(); }).className, "EAbUserAbort");
    EXPECT_EQ(second.ArchiveState(), stInvalid);
    EXPECT_EQ(second.Count(), 2) << "entries read before the abort stay";
}

// ---- Damaged data --------------------------------------------------------------------------------

TEST_F(TarTest, DataThatRunsPastTheEndFailsAndLeavesNoFile)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"data cut short", TarHeader(TarFile("cut.bin").Size(1000)) + std::string(300, 'c')},
        {"a size far past the end", TarHeader(TarFile("cut.bin").Size(077777777777)) + std::string(600, 'c')},
        {"a header in the last block", TarHeader(TarFile("cut.bin").Size(10))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events = {};
        auto tar = OpenBytes(c.bytes);
        ASSERT_EQ(tar->Count(), 1);
        tar->ExtractMatching("*");
        EXPECT_EQ(events.failures, std::vector<std::string>{"cut.bin 2 0"}) << "the read error, a stream error";
        EXPECT_EQ(ListTree(out), "");
        EXPECT_EQ(tar->ArchiveState(), stIdle);
    }
}

}  // namespace

// A hard link restored in a tree: a second name of the file the run wrote before it, or, where the
// file system makes no hard link, a copy with the link's own mode and time; the same reports
// either way.
TEST_F(TarTest, HardLinksInATreeAreLinksOrCopies)
{
    const std::string bytes = TarEntry(TarFile("d/f.txt", "file bytes").Mode(0640)) +
                              TarEntry(TarFile("e/same").Type('1').Linkname("d/f.txt").Mode(0600)) + TarEnd();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "copied" : "linked");
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        events = {};
        auto archive = OpenBytes(bytes);
        archive->SetExtractOptions(TAbExtractOptions{eoCreateDirs, eoRestorePath});
        RefuseHardLinks(refused);
        archive->ExtractMatching("*");
        RefuseHardLinks(false);
        EXPECT_EQ(events.failures, std::vector<std::string>{});
        EXPECT_EQ(events.itemProgress["e/same"], (std::vector<int>{0, 100}));
        EXPECT_EQ(Extracted("e/same"), "file bytes");
        struct stat file {}, link {};
        ASSERT_EQ(::stat((out + "/d/f.txt").c_str(), &file), 0);
        ASSERT_EQ(::stat((out + "/e/same").c_str(), &link), 0);
        EXPECT_EQ(file.st_ino == link.st_ino, !refused);
        EXPECT_EQ(link.st_nlink, refused ? 1u : 2u);
        EXPECT_EQ(link.st_mode & 0777, refused ? 0600u : 0640u);
    }
}
