// The spanned-archive stream: construction rules, reads that move from part to part through the
// request callback, seeks inside a part, and the failures of a move.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "platform/Files.h"
#include "support/Raised.h"
#include "support/TempDir.h"
#include "zip/AbSpanSt.h"

namespace {

constexpr uint16_t kRead = fmOpenRead | fmShareDenyNone;

std::string Bytes(size_t count, char first)
{
    std::string s(count, '\0');
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<char>(first + static_cast<char>(i % 26));
    return s;
}

// Records every part request and answers with the next name of a list (or cancels).
struct PartRequests {
    std::vector<int32_t> numbers;
    std::vector<std::string> answers;
    bool cancel = false;

    void Attach(TAbSpanStream& stream)
    {
        stream.OnPartRequest = [this, &stream](TObject* sender, int32_t number, std::string& name, bool& abort) {
            EXPECT_EQ(sender, &stream);
            numbers.push_back(number);
            if (numbers.size() <= answers.size())
                name = answers[numbers.size() - 1];
            abort = cancel;
        };
    }
};

// `path` written relative to the current directory (so that it is not a full path).
std::string RelativeToCurrentDir(const std::string& path)
{
    std::string up;
    const std::string cwd = GetCurrentDir();
    for (char c : cwd)
        if (c == '/')
            up += "../";
    return up + path.substr(1);
}

TEST(SpanStream, ConstructorRules)
{
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "0123456789");

    const RaisedInfo fullPath{"EAbException", "Full Path Required", 0};
    const RaisedInfo readOrWrite{"EAbException", "File must be opened for Read OR Write", 0};
    EXPECT_EQ(Raised([] { TAbSpanStream s("archive.zip", 0, mkFixed, kRead); }), fullPath);
    EXPECT_EQ(Raised([] { TAbSpanStream s("sub/archive.zip", 0, mkFixed, kRead); }), fullPath);
    EXPECT_EQ(Raised([&] { TAbSpanStream s(file, 0, mkFixed, fmOpenReadWrite); }), readOrWrite);
    EXPECT_EQ(Raised([&] { TAbSpanStream s(file, 0, mkFixed, fmOpenReadWrite | fmShareDenyNone); }), readOrWrite);
    EXPECT_THROW(TAbSpanStream(dir / "missing.zip", 0, mkFixed, kRead), EFOpenError);

    TAbSpanStream reading(file, 0, mkRemovable, kRead);
    EXPECT_FALSE(reading.ForWriting());
    EXPECT_EQ(reading.MediaKind(), mkRemovable);
    EXPECT_EQ(reading.PartIndex(), 0);
    EXPECT_EQ(reading.PartName(), file);
    EXPECT_EQ(reading.OpenMode(), kRead);
    EXPECT_FALSE(reading.PlainAccess());
    EXPECT_FALSE(reading.SwitchedByStream());
    EXPECT_EQ(reading.TotalSize(), 0u);
    EXPECT_EQ(reading.TotalWritten(), 0);
    EXPECT_GT(reading.SpaceLeft(), 0) << "the media test runs for reading too";
    EXPECT_EQ(reading.Size(), 10);
}

TEST(SpanStream, WritingIsRefusedAndLeavesTheFileAlone)
{
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "0123456789");
    TAbSpanStream writing(file, 1000, mkFixed, fmOpenWrite);
    EXPECT_TRUE(writing.ForWriting());
    EXPECT_EQ(writing.PartLimit(), 1000);
    EXPECT_THROW(writing.Write("abc", 3), EAbException);
    EXPECT_THROW(writing.SetSize(3), EAbException);
    // A writing stream does not move.
    EXPECT_EQ(writing.Seek(5, soBeginning), 0);
    EXPECT_EQ(ReadWholeFile(file), "0123456789");
}

TEST(SpanStream, ReadStopsAtThePartEndAndTheNextReadMovesOn)
{
    TempDir dir;
    const std::string first = dir.WriteFile("archive.zip", Bytes(100, 'a'));
    const std::string second = dir.WriteFile("archive.z01", Bytes(80, 'A'));
    TAbSpanStream stream(first, 0, mkFixed, kRead);
    PartRequests requests;
    requests.answers = {second};
    requests.Attach(stream);

    ASSERT_EQ(stream.Seek(60, soBeginning), 60);
    char buffer[100];
    EXPECT_EQ(stream.Read(buffer, 100), 40) << "40 bytes remain in the first part";
    EXPECT_EQ(std::string(buffer, 40), Bytes(100, 'a').substr(60));
    EXPECT_TRUE(requests.numbers.empty());
    EXPECT_FALSE(stream.SwitchedByStream());

    EXPECT_EQ(stream.Read(buffer, 60), 60);
    EXPECT_EQ(std::string(buffer, 60), Bytes(80, 'A').substr(0, 60));
    EXPECT_EQ(requests.numbers, std::vector<int32_t>{1}) << "image files pass the part index itself";
    EXPECT_EQ(stream.PartIndex(), 1);
    EXPECT_EQ(stream.PartName(), second);
    EXPECT_TRUE(stream.SwitchedByStream());
    // Position and size describe the current part.
    EXPECT_EQ(stream.Position(), 60);
    EXPECT_EQ(stream.Size(), 80);

    // A read of nothing at the part's end does not move.
    ASSERT_EQ(stream.Seek(0, soEnd), 80);
    EXPECT_EQ(stream.Read(buffer, 0), 0);
    EXPECT_EQ(requests.numbers.size(), 1u);
}

TEST(SpanStream, FloppiesAreCountedFromOneInRequests)
{
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "abc");
    TAbSpanStream stream(file, 0, mkRemovable, kRead);
    PartRequests requests;
    requests.Attach(stream);  // keeps the name: the next floppy carries the same file name
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 3);
    EXPECT_EQ(stream.Read(buffer, 8), 3) << "the same file reopened";
    EXPECT_EQ(requests.numbers, std::vector<int32_t>{2});
    EXPECT_EQ(stream.PartIndex(), 1);
}

TEST(SpanStream, ReadingAWholeSetPartByPart)
{
    TempDir dir;
    const std::vector<std::string> parts = {Bytes(7, 'a'), Bytes(1, 'k'), Bytes(13, 'A')};
    const std::string first = dir.WriteFile("set.zip", parts[0]);
    TAbSpanStream stream(first, 0, mkFixed, kRead);
    PartRequests requests;
    requests.answers = {dir.WriteFile("set.z01", parts[1]), dir.WriteFile("set.z02", parts[2])};
    requests.Attach(stream);

    std::string all;
    std::vector<int32_t> reads;
    char buffer[5];
    // Without a further part after the last one the request fails; stop before it.
    while (all.size() < 21) {
        const int32_t got = stream.Read(buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        reads.push_back(got);
        all.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(all, parts[0] + parts[1] + parts[2]);
    EXPECT_EQ(reads, (std::vector<int32_t>{5, 2, 1, 5, 5, 3}));
    EXPECT_EQ(requests.numbers, (std::vector<int32_t>{1, 2}));
    // A buffer that spans two parts cannot be filled in one read.
    TAbSpanStream again(first, 0, mkFixed, kRead);
    PartRequests more;
    more.answers = requests.answers;
    more.Attach(again);
    char whole[21];
    EXPECT_THROW(again.ReadBuffer(whole, sizeof whole), EReadError);
}

TEST(SpanStream, WithoutCallbackOrWithPlainAccessAReadAtTheEndReturnsNothing)
{
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "0123456789");
    char buffer[4];

    TAbSpanStream alone(file, 0, mkFixed, kRead);
    alone.Seek(0, soEnd);
    EXPECT_EQ(alone.Read(buffer, 4), 0);
    EXPECT_EQ(alone.PartIndex(), 0);
    EXPECT_FALSE(alone.SwitchedByStream());

    TAbSpanStream plain(file, 0, mkFixed, kRead);
    PartRequests requests;
    requests.Attach(plain);
    plain.SetPlainAccess(true);
    plain.Seek(8, soBeginning);
    EXPECT_EQ(plain.Read(buffer, 4), 2);
    EXPECT_EQ(plain.Read(buffer, 4), 0);
    EXPECT_TRUE(requests.numbers.empty());
}

TEST(SpanStream, SeeksStayInsideTheCurrentPart)
{
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "0123456789");

    TAbSpanStream plain(file, 0, mkFixed, kRead);
    plain.SetPlainAccess(true);
    EXPECT_EQ(plain.Seek(-22, soEnd), 0) << "clamped to the start";
    EXPECT_EQ(plain.Seek(50, soBeginning), 10) << "clamped to the end";
    EXPECT_EQ(plain.Seek(-3, soCurrent), 7);

    for (bool withCallback : {false, true}) {
        TAbSpanStream stream(file, 0, mkFixed, kRead);
        PartRequests requests;
        if (withCallback)
            requests.Attach(stream);
        EXPECT_EQ(stream.Seek(4, soBeginning), 4);
        EXPECT_EQ(stream.Seek(2, soCurrent), 6);
        EXPECT_EQ(stream.Seek(-1, soEnd), 9);
        EXPECT_EQ(stream.Seek(10, soBeginning), 10) << "the end itself is inside";
        EXPECT_EQ(stream.Seek(5, soBeginning), 5);
        // Targets outside the part leave the position where it is.
        EXPECT_EQ(stream.Seek(-22, soEnd), 5);
        EXPECT_EQ(stream.Seek(11, soBeginning), 5);
        EXPECT_EQ(stream.Seek(-6, soCurrent), 5);
        EXPECT_EQ(stream.Seek(LLONG_MAX, soCurrent), 5);
        EXPECT_EQ(stream.Seek(LLONG_MIN, soEnd), 5);
        EXPECT_EQ(stream.Position(), 5);
        EXPECT_TRUE(requests.numbers.empty());
        EXPECT_EQ(stream.PartIndex(), 0);
    }
}

// A move to the next part that fails leaves the stream without a part: later reads return nothing
// without asking again, and the stream stands still at 0.
struct FailedMove {
    const char* what;
    bool cancel;
    // The name the request answers with, given the directory that holds the set.
    std::function<std::string(const TempDir&)> answer;
    RaisedInfo raised;  // "%s" in the message stands for the part's name
    int32_t spaceLeft;  // -1, or 1 for "known"
};

void PrintTo(const FailedMove& c, std::ostream* os) { *os << c.what; }

class SpanStreamFailedMove : public ::testing::TestWithParam<FailedMove> {};

TEST_P(SpanStreamFailedMove, LeavesNoPart)
{
    const FailedMove& c = GetParam();
    TempDir dir;
    const std::string file = dir.WriteFile("archive.zip", "abc");
    dir.WriteFile("archive.z01", "def");
    TAbSpanStream stream(file, 0, mkFixed, kRead);
    PartRequests requests;
    requests.answers = {c.answer(dir)};
    requests.cancel = c.cancel;
    requests.Attach(stream);
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, 8), 3);
    RaisedInfo expected = c.raised;
    if (const size_t at = expected.message.find("%s"); at != std::string::npos)
        expected.message.replace(at, 2, requests.answers[0]);
    EXPECT_EQ(Raised([&] { stream.Read(buffer, 8); }), expected);
    EXPECT_EQ(stream.AbortRequested(), c.cancel);
    EXPECT_EQ(stream.SpaceLeft() == -1 ? -1 : 1, c.spaceLeft);
    EXPECT_TRUE(stream.SwitchedByStream());
    EXPECT_FALSE(stream.HasPart());
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_EQ(requests.numbers.size(), 1u);
    EXPECT_EQ(stream.Seek(2, soBeginning), 0);
    EXPECT_EQ(stream.Size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanStreamFailedMove,
    ::testing::Values(
        FailedMove{"cancelled request", true, [](const TempDir& d) { return d / "archive.z01"; },
                   RaisedInfo{"EAbUserAbort", "Process aborted by user", 9}, 1},
        // A part is usable when the free space of its medium is known, or else when no file of
        // that name exists. A name that is not a full path has no known medium, so an existing
        // file under such a name is not usable.
        FailedMove{"part not usable", false,
                   [](const TempDir& d) { return RelativeToCurrentDir(d / "archive.z01"); },
                   RaisedInfo{"EAbFileNotFound", "File not found", 25}, -1},
        // A part that is missing to read is not found, whatever its medium.
        FailedMove{"missing part", false, [](const TempDir& d) { return d / "archive.z02"; },
                   RaisedInfo{"EAbFileNotFound", "File not found", 25}, 1}));

}  // namespace
