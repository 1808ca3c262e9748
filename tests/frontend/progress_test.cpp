// When the progress line of an entry is drawn, what it shows, and how the console draws and erases
// it on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frontend/bxu_progress.h"
#include "platform/Console.h"
#include "support/Stdio.h"

namespace {

// Sizes count in binary mebibytes while the drawn rates use decimal megabytes (10^6 bytes), so 1
// MiB moved in one second shows as about 1.0 MB/s.
constexpr uint64_t kMiB = 1ull << 20;

// Worked rate: 50,000,000 bytes at 40% after 1.2 s is 20,000,000 / 1.2 ≈ 16.7, drawn as "17 MB/s";
// the step at 1.05 s draws nothing because it is only 0.05 s after the draw at 1.0 s.
TEST(ProgressMeter, DrawsLargeOrLongEntriesAtMostTenTimesASecond)
{
    struct Step {
        uint8_t percent;
        double at;           // seconds after the entry started
        std::string drawn;   // "" when nothing is drawn
    };
    struct Case {
        const char* what;
        uint64_t size;
        // With a first percent of 1, the rate counts only bytes after it: 3% at 0.12 s of 1000 MiB
        // is 2% ≈ 20.97 MB / 0.12 ≈ 175 MB/s.
        uint8_t firstPercent;  // of the report that started the entry
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a small, quick entry draws nothing", kMiB, 0,
         {{10, 0.1, ""}, {50, 0.5, ""}, {100, 0.99, ""}}},
        {"a small entry that takes a second draws from then on", 50'000'000, 0,
         {{10, 0.5, ""}, {20, 1.0, " 20%  10 MB/s"}, {30, 1.05, ""}, {40, 1.2, " 40%  17 MB/s"}}},
        {"a large entry draws from its first report, the rate from the bytes after it", 1000 * kMiB, 1,
         {{1, 0.0, "  1%"}, {2, 0.05, ""}, {3, 0.12, "  3%  175 MB/s"}, {4, 0.15, ""}, {5, 0.25, "  5%  168 MB/s"}}},
        {"no rate before bytes moved", 1000 * kMiB, 5, {{5, 0.0, "  5%"}, {5, 0.3, "  5%"}, {6, 0.5, "  6%  21 MB/s"}}},
        {"exactly 64 MiB counts as small", 64 * kMiB, 0, {{50, 0.5, ""}}},
        {"one byte more is large", 64 * kMiB + 1, 0, {{50, 0.5, " 50%  67 MB/s"}}},
        {"slow rates keep a decimal", 10'000'000, 0, {{50, 2.0, " 50%  2.5 MB/s"}, {100, 4.0, "100%  2.5 MB/s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBxProgressMeter meter;
        // Step times are absolute on the same clock as Start, so a non-zero start checks that the
        // meter measures from the entry's start.
        const double start = 1000.0;
        meter.Start(c.size, c.firstPercent, start);
        for (const Step& s : c.steps)
            EXPECT_EQ(meter.Step(s.percent, start + s.at), s.drawn) << "at " << s.at;
    }
}

TEST(ProgressMeter, EachEntryStartsQuietAgain)
{
    TBxProgressMeter meter;
    meter.Start(kMiB, 0, 0);
    // Half of 1 MiB after 1.5 s is 524,288 / 1.5 ≈ 0.35 MB/s, drawn with one decimal as 0.3.
    EXPECT_EQ(meter.Step(50, 1.5), " 50%  0.3 MB/s");
    meter.Start(kMiB, 0, 1.55);
    EXPECT_EQ(meter.Step(50, 1.6), "") << "the new entry is small and has just started";
    // At 2.6 s the new entry has run 1.05 s, long enough to draw: 1,048,576 / 1.05 ≈ 1.0 MB/s.
    EXPECT_EQ(meter.Step(100, 2.6), "100%  1.0 MB/s");
}

// Writes a line through the console with standard output on /dev/null.
void WriteLineToNowhere(const char* line)
{
    const int saved = ::dup(STDOUT_FILENO);
    // Standard output goes to /dev/null while standard error stays captured, so only the status
    // erase that WriteLine emits shows up.
    const int null = ::open("/dev/null", O_WRONLY);
    ASSERT_TRUE(saved >= 0 && null >= 0);
    ::dup2(null, STDOUT_FILENO);
    WriteLine(line);
    FlushConsole();
    ::dup2(saved, STDOUT_FILENO);
    ::close(null);
    ::close(saved);
}

// Runs `body` with standard error in a file and the terminal decisions forced; returns what
// reached standard error. The decisions go back to what the test process really has.
template <typename Body>
std::string StderrOf(bool stderrTerminal, Body body)
{
    std::string err;
    {
        RedirectedStdio stdio("");
        // Standard output is declared no terminal, so only standard error's decision varies
        // between cases.
        SetConsoleTerminals(false, stderrTerminal);
        body();
        // Read while the redirection still holds; the scope's end then restores the real streams
        // before the terminal decisions are reset.
        err = stdio.ErrorOutput();
    }
    SetConsoleTerminals(::isatty(STDOUT_FILENO) != 0, ::isatty(STDERR_FILENO) != 0);
    return err;
}

TEST(StatusLine, DrawnInPlaceAndErasedBeforeTheNextLine)
{
    // A carriage return then the ANSI erase-to-end-of-line sequence: clears a status line without
    // advancing to a new one.
    const std::string erase = "\r\x1B[K";
    struct Case {
        const char* what;
        bool terminal;
        void (*body)();
        std::string err;
    };
    const std::vector<Case> cases = {
        {"redrawn in place", true, [] { ShowStatus(" 10%"); ShowStatus(" 20%  5 MB/s"); },
         "\r 10%\x1B[K\r 20%  5 MB/s\x1B[K"},
        {"erased before a line on standard error", true, [] { ShowStatus(" 10%"); WriteErrorLine("bxunzip: a: b"); },
         "\r 10%\x1B[K" + erase + "bxunzip: a: b\n"},
        {"erased before a line on standard output", true, [] { ShowStatus(" 10%"); WriteLineToNowhere("name"); },
         "\r 10%\x1B[K" + erase},
        {"erased once only", true, [] { ShowStatus(" 10%"); EraseStatus(); EraseStatus(); WriteErrorLine("x"); },
         "\r 10%\x1B[K" + erase + "x\n"},
        {"nothing erased when nothing is shown", true, [] { WriteErrorLine("x"); }, "x\n"},
        {"never written when standard error is no terminal", false,
         [] { ShowStatus(" 10%"); EraseStatus(); WriteErrorLine("x"); }, "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StderrOf(c.terminal, c.body), c.err);
    }
}

}  // namespace
