// What the built program prints when standard output fails, how it prints names that hold
// control bytes, and the start of a listing line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frontend/bxu_main.h"
#include "platform/Files.h"
#include "support/ArchiveEvents.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/Zip64Writer.h"

namespace {

const std::string kBanner = std::string("\n") + kBannerLine + "\n\n";

Zip64WriterEntry Stored(const std::string& name, const std::string& data, uint16_t method = 0)
{
    Zip64WriterEntry e;
    e.name = name;
    e.data = data;
    e.crc = BytesCrc(data);
    e.version = 20;
    e.method = method;
    e.zip64 = false;
    return e;
}

// The report of a run whose standard output failed with `error`: exactly the two lines of the
// uncaught EInOutError, nothing else (no entry failed).
void ExpectOutputErrorReport(const std::string& err, int error)
{
    const std::string head = "Exception EInOutError in Modul bxunzip bei ";
    const std::string tail = ".\nStandard output could not be written: " + std::string(std::strerror(error)) + ".\n";
    ASSERT_EQ(err.size(), head.size() + 8 + tail.size()) << err;
    EXPECT_EQ(err.substr(0, head.size()), head) << err;
    EXPECT_EQ(err.substr(head.size() + 8), tail) << err;
}

TEST(FailedStdout, TheRunGoesOnAndEndsWithTheReport)
{
    // 5,000 entries with names long enough that the printed lines pass the console's buffer
    // several times: writes fail while entries are being extracted, not only at the end.
    TempDir top;
    std::vector<Zip64WriterEntry> entries;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "entry-%04d-of-five-thousand-small-files.txt", i);
        const std::string data = std::string(name) + " holds " + std::to_string(i * 7) + "\n";
        entries.push_back(Stored(name, data));
        expected[name] = data;
    }
    const std::string archive = top.WriteFile("many.zip", MakeZip64Archive(entries, false));

    struct Case {
        const char* what;
        StdoutTarget target;
        int error;
        std::vector<std::string> options;
        bool extracts;  // a listing writes no files
    };
    const std::vector<Case> cases = {
        {"closed", soClosed, EBADF, {}, true},
        {"/dev/full", soDevFull, ENOSPC, {}, true},
        {"pipe without reader", soBrokenPipe, EPIPE, {}, true},
        {"listing, closed", soClosed, EBADF, {"-v"}, false},
        {"listing, /dev/full", soDevFull, ENOSPC, {"-v"}, false},
        {"listing, pipe without reader", soBrokenPipe, EPIPE, {"-v"}, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work = top / ("work" + std::to_string(run++));
        ASSERT_TRUE(CreateDir(work));
        std::vector<std::string> args = c.options;
        args.push_back(archive);
        const ProgramResult r = RunBxunzip(args, work, "", c.target);
        EXPECT_EQ(r.exitCode, 1);
        ExpectOutputErrorReport(r.err, c.error);
        const std::map<std::string, std::string> files = FilesBelow(work);
        if (!c.extracts) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        size_t right = 0;
        for (const auto& [name, data] : expected) {
            const auto found = files.find(name);
            right += found != files.end() && found->second == data ? 1 : 0;
        }
        EXPECT_EQ(right, expected.size()) << "files with the right content";
        EXPECT_EQ(files.size(), expected.size());
    }
}

// Every line ends in LF (console text is UTF-8 with LF on every stream, decision 23), and no other
// byte below 0x20 nor 0x7F appears.
void ExpectNoRawControlBytes(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || byte == '\n') << "byte " << int(byte) << " at " << i;
    }
}

TEST(ControlBytesInNames, ShownInCaretFormOnEveryLine)
{
    TempDir top;
    struct Named {
        std::string name;
        std::string shown;
    };
    // Each name's only oddity is its control byte. The second entry shows as the first does: the
    // program still tells them apart by their real names and prints both.
    const std::vector<Named> good = {
        {"esc\x1B[2J.txt", "esc^[[2J.txt"},
        {"esc^[[2J.txt", "esc^[[2J.txt"},
        {"bel\a.txt", "bel^G.txt"},
        {"cr\rforged.txt", "cr^Mforged.txt"},
        {"bs\b\b.txt", "bs^H^H.txt"},
        {"del\x7F.txt", "del^?.txt"},
        {"lf\n1 Datei(en) entpackt.txt", "lf^J1 Datei(en) entpackt.txt"},
    };
    // Method 99 is never decoded, so this entry fails and gets a failure line.
    const Named failing = {"fail\x1B[31m\r\nbxunzip: ok.txt", "fail^[[31m^M^Jbxunzip: ok.txt"};
    std::vector<Zip64WriterEntry> entries;
    for (const Named& n : good)
        entries.push_back(Stored(n.name, "data of " + n.name));
    entries.push_back(Stored(failing.name, "data", 99));
    const std::string archive = top.WriteFile("arch\x1B]0;title\a.zip", MakeZip64Archive(entries, false));
    const std::string shownArchive = top.Path() + "/arch^[]0;title^G.zip";
    const std::string work = top / "work";
    ASSERT_TRUE(CreateDir(work));

    // The listing: head with the archive's name, then one line per entry.
    ProgramResult r = RunBxunzip({"-v", archive}, work);
    std::string listing = kBanner + "Inhalt von " + shownArchive +
                          "\n\nGr\xC3\xB6\xC3\x9F" "e     Datum      Zeit     Datei\n"
                          "--------- ---------- -------- -------------------------------------------------\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%9zu 01.01.2025 12:00:00 ", entries[i].data.size());
        listing += line + (i < good.size() ? good[i].shown : failing.shown) + "\n";
    }
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    ExpectNoRawControlBytes(r.out);

    // Extraction: one line per extracted entry, the failure line on standard error.
    r = RunBxunzip({archive}, work);
    std::string extracted = kBanner;
    for (const Named& n : good)
        extracted += n.shown + "\n";
    extracted += std::to_string(good.size()) + " Datei(en) entpackt.\n";
    EXPECT_EQ(r.out, extracted);
    EXPECT_EQ(r.err, "bxunzip: " + failing.shown + ": Cannot extract file - unsupported compression method\n");
    EXPECT_EQ(r.exitCode, 3);  // an entry failed (decision 22)
    ExpectNoRawControlBytes(r.out);
    ExpectNoRawControlBytes(r.err);

    // A missing archive is named the same way.
    r = RunBxunzip({"gone\x1B[2J\a"}, work);
    EXPECT_EQ(r.out, kBanner + "Datei \"" + work + "/gone^[[2J^G.zip\" nicht gefunden.\n");
    ExpectNoRawControlBytes(r.out);
}

// The listing line's start written digit by digit equals what the format gives, for the values
// a listing meets and for those only the format handles (wider or negative fields).
TEST(ListingLine, StartsAsTheFormatPrintsIt)
{
    const auto formatted = [](uint64_t size, const TDateTimeParts& t) {
        char line[96];
        std::snprintf(line, sizeof line, "%9llu %02d.%02d.%04d %02d:%02d:%02d ", static_cast<unsigned long long>(size),
                      t.Day, t.Month, t.Year, t.Hour, t.Minute, t.Second);
        return std::string(line);
    };
    const auto parts = [](int year, int month, int day, int hour, int minute, int second) {
        TDateTimeParts t;
        t.Year = year, t.Month = month, t.Day = day, t.Hour = hour, t.Minute = minute, t.Second = second;
        return t;
    };
    const std::vector<std::pair<uint64_t, TDateTimeParts>> cases = {
        {0, parts(1980, 1, 1, 0, 0, 0)},
        {5, parts(2024, 1, 2, 3, 4, 6)},
        {999999999, parts(2107, 12, 31, 23, 59, 58)},
        {1000000000, parts(9999, 12, 31, 23, 59, 59)},
        {UINT64_MAX, parts(0, 0, 0, 0, 0, 0)},
        {12, parts(10000, 1, 1, 0, 0, 0)},
        {12, parts(-1, 1, 1, 0, 0, 0)},
        {12, parts(2000, 100, -5, 24, 60, 61)},
        {12, parts(2000, 1, 1, -2147483647 - 1, 2147483647, 99)},
    };
    for (const auto& [size, t] : cases)
        EXPECT_EQ(ListingLineStart(size, t), formatted(size, t)) << size;
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        const uint64_t size = x >> (x % 64);
        const TDateTimeParts t = parts(static_cast<int>(x % 10003), static_cast<int>((x >> 8) % 102),
                                       static_cast<int>((x >> 16) % 102), static_cast<int>((x >> 24) % 102),
                                       static_cast<int>((x >> 32) % 102), static_cast<int>((x >> 40) % 102));
        ASSERT_EQ(ListingLineStart(size, t), formatted(size, t)) << size;
    }
}

}  // namespace
