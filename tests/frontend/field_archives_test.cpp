// Archives as other tools write them, through the built program: names holding a colon, impossible
// DOS dates, a ZIP64 locator signature that is only bytes of a name or comment, and data put in
// front of an archive without adjusting its offsets. Each row names its archive and what the run
// must print and leave on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/LittleEndian.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/ZipLayout.h"

namespace {

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

std::string ExtractedLines(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += n + "\n";
    return kBanner + out + std::to_string(names.size()) + " Datei(en) entpackt.\n";
}

// A name as the program prints it: control bytes in caret form.
std::string Printed(const std::string& name)
{
    std::string shown;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            shown += std::string("^") + static_cast<char>(b == 0x7F ? '?' : b + 0x40);
        else
            shown += c;
    }
    return shown;
}

// The listing lines after the two heading lines, each "size date time name".
std::vector<std::string> ListingLines(const std::string& out)
{
    const std::string rule = "-------------------------------------------------\n";
    const size_t start = out.find(rule);
    std::vector<std::string> lines;
    if (start == std::string::npos)
        return lines;
    size_t at = start + rule.size();
    while (at < out.size()) {
        const size_t end = out.find("\n", at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// ---- Names holding ":" ---------------------------------------------------------------------------

struct ColonCase {
    const char* archive;
    std::vector<std::string> args;  // besides the archive
    std::vector<std::string> printed;
    const char* tree;
};

TEST(ColonNames, AreNeverSplitShortenedOrDropped)
{
    // names-colon.zip/.tar hold "a:b.txt", "c:" and "d:/e:f.txt"; names-colon.gz is "a:b.txt".
    const std::vector<std::string> all = {"a:b.txt", "c:", "d:/e:f.txt"};
    const ColonCase cases[] = {
        {"zip/names-colon.zip", {}, all, "a:b.txt c: e:f.txt"},
        {"zip/names-colon.zip", {"-d"}, all, "a:b.txt c: d:/ d:/e:f.txt"},
        {"zip/names-colon.zip", {"-d", "c:"}, {"c:"}, "c:"},
        {"zip/names-colon.zip", {"*:*"}, all, "a:b.txt c: e:f.txt"},
        {"tar/names-colon.tar", {}, all, "a:b.txt c: e:f.txt"},
        {"tar/names-colon.tar", {"-d"}, all, "a:b.txt c: d:/ d:/e:f.txt"},
        {"gz/names-colon.gz", {}, {"a:b.txt"}, "a:b.txt"},
        {"gz/names-colon.gz", {"-d"}, {"a:b.txt"}, "a:b.txt"},
    };
    for (const ColonCase& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.args.empty() ? "" : " " + c.args[0]));
        TempDir dir;
        std::vector<std::string> args = {TestData(c.archive)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunBxunzip(args, dir.Path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, ExtractedLines(c.printed));
        EXPECT_EQ(ListTree(dir.Path()), c.tree);
    }
    TempDir dir;
    ASSERT_EQ(RunBxunzip({TestData("zip/names-colon.zip"), "-d"}, dir.Path()).exitCode, 0);
    EXPECT_EQ(ReadWholeFile(dir / "a:b.txt"), "colon in the name\n");
    EXPECT_EQ(ReadWholeFile(dir / "c:"), "named c colon\n");
    EXPECT_EQ(ReadWholeFile(dir / "d:/e:f.txt"), "inside d colon\n");
}

TEST(ColonNames, ListedWhole)
{
    TempDir dir;
    const ProgramResult r = RunBxunzip({"-v", TestData("zip/names-colon.zip")}, dir.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ListingLines(r.out), (std::vector<std::string>{"       18 04.03.2021 05:06:08 a:b.txt",
                                                             "       14 04.03.2021 05:06:08 c:",
                                                             "       15 04.03.2021 05:06:08 d:/e:f.txt"}));
}

// ---- Impossible DOS dates ------------------------------------------------------------------------

uint16_t DosDate(int year, int month, int day)
{
    return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
uint16_t DosTime(int hour, int minute, int halfSeconds)
{
    return static_cast<uint16_t>(hour << 11 | minute << 5 | halfSeconds);
}

struct DateCase {
    uint16_t date, time;
    const char* listed;  // "dd.mm.yyyy hh:mm:ss"
    uint16_t clampedDate, clampedTime;
};

// stored.zip with the time and date of its first entry (alpha.txt, 5000 bytes) set alike in the
// central record (offsets 12 and 14) and the local header (offsets 10 and 12).
TEST(ImpossibleDates, ClampFieldByFieldInTheListingAndOnTheFile)
{
    const DateCase cases[] = {
        {0, 0, "01.01.1980 00:00:00", DosDate(1980, 1, 1), 0},
        {0, DosTime(23, 59, 29), "01.01.1980 23:59:58", DosDate(1980, 1, 1), DosTime(23, 59, 29)},
        {DosDate(2001, 13, 15), DosTime(4, 5, 3), "15.12.2001 04:05:06", DosDate(2001, 12, 15), DosTime(4, 5, 3)},
        {DosDate(2001, 15, 31), 0, "31.12.2001 00:00:00", DosDate(2001, 12, 31), 0},
        {DosDate(2001, 0, 15), 0, "15.01.2001 00:00:00", DosDate(2001, 1, 15), 0},
        {DosDate(2001, 3, 0), 0, "01.03.2001 00:00:00", DosDate(2001, 3, 1), 0},
        {DosDate(2001, 2, 29), 0, "28.02.2001 00:00:00", DosDate(2001, 2, 28), 0},
        {DosDate(2001, 4, 31), 0, "30.04.2001 00:00:00", DosDate(2001, 4, 30), 0},
        {DosDate(2001, 2, 30), 0, "28.02.2001 00:00:00", DosDate(2001, 2, 28), 0},
        {DosDate(2004, 2, 30), 0, "29.02.2004 00:00:00", DosDate(2004, 2, 29), 0},
        {DosDate(2001, 6, 1), DosTime(24, 60, 30), "01.06.2001 23:59:58", DosDate(2001, 6, 1), DosTime(23, 59, 29)},
        {DosDate(2001, 6, 1), DosTime(31, 63, 31), "01.06.2001 23:59:58", DosDate(2001, 6, 1), DosTime(23, 59, 29)},
        {DosDate(2001, 6, 1), DosTime(12, 0, 30), "01.06.2001 12:00:58", DosDate(2001, 6, 1), DosTime(12, 0, 29)},
        // Valid dates are unchanged: a leap day, the last second DOS holds.
        {DosDate(2000, 2, 29), DosTime(1, 2, 3), "29.02.2000 01:02:06", DosDate(2000, 2, 29), DosTime(1, 2, 3)},
        {DosDate(2001, 2, 3), DosTime(4, 5, 3), "03.02.2001 04:05:06", DosDate(2001, 2, 3), DosTime(4, 5, 3)},
        {DosDate(2099, 12, 31), DosTime(23, 59, 29), "31.12.2099 23:59:58", DosDate(2099, 12, 31),
         DosTime(23, 59, 29)},
    };
    const std::string good = ReadWholeFile(TestData("zip/stored.zip"));
    const ZipLayout layout = ReadZipLayout(good);
    const ZipEntryLayout& alpha = layout.entries.at(0);
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.listed);
        std::string bytes = Patched(good, alpha.central + kZipCentralHeader.DosTime.Offset, U16(c.time) + U16(c.date));
        bytes = Patched(bytes, alpha.local + kZipLocalHeader.DosTime.Offset, U16(c.time) + U16(c.date));
        // The entry's extended timestamp would give the file its exact time; under an ID that
        // holds no time it leaves the file to the DOS fields.
        bytes = Patched(bytes, alpha.central + ZipLayout::kCentralName + alpha.name.size(), U16(0x5A5A));
        TempDir dir;
        const std::string archive = dir.WriteFile("dated.zip", bytes);
        ProgramResult r = RunBxunzip({"-v", archive}, dir.Path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = ListingLines(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0], std::string("     5000 ") + c.listed + " alpha.txt");

        TempDir out;
        r = RunBxunzip({archive, "alpha.txt"}, out.Path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, ExtractedLines({"alpha.txt"}));
        EXPECT_EQ(FileAge(out / "alpha.txt"), static_cast<int32_t>(static_cast<uint32_t>(c.clampedDate) << 16 |
                                                                    c.clampedTime));
    }
}

// ---- A ZIP64 locator signature that is only bytes of a name or comment ---------------------------

struct ArchiveCase {
    const char* archive;
    std::vector<std::string> listing;
    std::vector<std::pair<std::string, std::string>> files;  // name, content
};

void ExpectListsAndExtracts(const ArchiveCase& c)
{
    SCOPED_TRACE(c.archive);
    TempDir dir;
    ProgramResult r = RunBxunzip({"-v", TestData(c.archive)}, dir.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListingLines(r.out), c.listing);

    r = RunBxunzip({TestData(c.archive), "-d"}, dir.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> printed;
    std::string tree;
    for (const auto& [name, content] : c.files) {
        printed.push_back(Printed(name));
        tree += (tree.empty() ? "" : " ") + name;
        EXPECT_EQ(ReadWholeFile(dir / name), content) << name;
    }
    EXPECT_EQ(r.out, ExtractedLines(printed));
    EXPECT_EQ(ListTree(dir.Path()), tree);
}

TEST(Zip64Locator, TrustedOnlyWhenItLeadsToAConsistentRecord)
{
    const std::string fakeName = "loc-PK\x06\x07" "ABCDEFGHIJKLMNOP";
    const ArchiveCase cases[] = {
        // The last name ends in the signature and 16 more bytes, right before the end record.
        {"zip/zip64-locator-in-name.zip",
         {"        6 04.03.2021 05:06:08 first.txt", "       32 04.03.2021 05:06:08 loc-PK^F^GABCDEFGHIJKLMNOP"},
         {{"first.txt", "first\n"}, {fakeName, "a name that ends like a locator\n"}}},
        // The last entry's comment ends in a whole locator (disk 0) that points at a ZIP64 end
        // record stored as the first entry's data, whose directory would start past it.
        {"zip/zip64-locator-in-comment.zip",
         {"       56 04.03.2021 05:06:08 fake64.bin", "       13 04.03.2021 05:06:08 second.txt"},
         {{"fake64.bin", ReadWholeFile(TestData("zip/zip64-locator-in-comment.zip")).substr(40, 56)},
          {"second.txt", "second entry\n"}}},
    };
    for (const ArchiveCase& c : cases)
        ExpectListsAndExtracts(c);
}

// ---- Data in front of an archive whose offsets were not adjusted ---------------------------------

TEST(PrependedData, OffsetsShiftedByThePrependedAmount)
{
    std::string two;
    for (int i = 0; i < 40; ++i)
        two += "line " + std::to_string(i) + " of two\n";
    const std::vector<std::string> listing = {"       28 04.03.2021 05:06:08 one.txt",
                                              "      590 04.03.2021 05:06:08 two.txt"};
    const std::vector<std::pair<std::string, std::string>> files = {{"one.txt", "first file in front of junk\n"},
                                                                    {"two.txt", two}};
    const ArchiveCase cases[] = {
        {"zip/prepended-junk.zip", listing, files},
        // The ZIP64 end record is right before its locator, 777 bytes after where the locator says.
        {"zip/prepended-zip64.zip", listing, files},
    };
    for (const ArchiveCase& c : cases)
        ExpectListsAndExtracts(c);
}

// Entries whose local data overlap are found by the shifted offsets as by the stored ones: the
// second record of stored.zip made to name the first entry's local header, with data in front.
TEST(PrependedData, OverlappingEntriesAreStillRefused)
{
    const std::string good = ReadWholeFile(TestData("zip/stored.zip"));
    const ZipLayout layout = ReadZipLayout(good);
    const std::string bomb = Patched(good, layout.entries.at(1).central + ZipLayout::kCentralOffset, U32(0));
    TempDir dir;
    for (const std::string& front : {std::string(), std::string(777, 'j')}) {
        SCOPED_TRACE(front.size());
        TempDir out;
        const std::string archive = dir.WriteFile("bomb.zip", front + bomb);
        const ProgramResult r = RunBxunzip({archive, "alpha.txt"}, out.Path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, ExtractedLines({"alpha.txt"}));
        EXPECT_EQ(ReadWholeFile(out / "alpha.txt"), good.substr(layout.entries.at(0).data, 5000));
        TempDir refused;
        const ProgramResult second = RunBxunzip({archive, "beta.bin"}, refused.Path());
        EXPECT_EQ(second.exitCode, 3);  // the refused entry failed (decision 22)
        EXPECT_EQ(second.out, kBanner + "0 Datei(en) entpackt.\n") << second.err;
        EXPECT_NE(second.err.find("bxunzip: beta.bin: "), std::string::npos) << second.err;
        EXPECT_EQ(ListTree(refused.Path()), "");
    }
}

}  // namespace
