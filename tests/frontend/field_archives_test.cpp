// Archives as other tools write them, through the built program: names holding a colon. Each row names its archive and what the run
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

const std::string kBanner = std::string("\r\n") + kBannerLine + "\r\n\r\n";

std::string ExtractedLines(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += n + "\r\n";
    return kBanner + out + std::to_string(names.size()) + " Datei(en) entpackt.\r\n";
}

// The listing lines after the two heading lines, each "size date time name".
std::vector<std::string> ListingLines(const std::string& out)
{
    const std::string rule = "-------------------------------------------------\r\n";
    const size_t start = out.find(rule);
    std::vector<std::string> lines;
    if (start == std::string::npos)
        return lines;
    size_t at = start + rule.size();
    while (at < out.size()) {
        const size_t end = out.find("\r\n", at);
        lines.push_back(out.substr(at, end - at));
        at = end + 2;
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
        // Tar extraction stays flat, with -d too.
        {"tar/names-colon.tar", {}, all, "a:b.txt c: e:f.txt"},
        {"tar/names-colon.tar", {"-d"}, all, "a:b.txt c: e:f.txt"},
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

}  // namespace
