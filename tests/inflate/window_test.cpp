// The output window: matches, slides, partial size, test mode, checksums, and the bounds on
// Deflate64 matches and distances.
#include <gtest/gtest.h>

#include <random>

#include "inflate/AbDfOutW.h"
#include "support/DeflateSupport.h"

namespace {

// A literal then a match of 258 at distance 1 yields 259 copies of the literal, in the checksum as
// well as in the stream.
TEST(OutputWindow, MatchAtDistanceOneRepeatsTheByte)
{
    TMemoryStream out;
    TAbDfOutputWindow w(&out, false, true, 0, false);
    w.PutLiteral('q');
    w.PutMatch(258, 1);
    EXPECT_EQ(w.FinalChecksum(), ZlibCrc32(Bytes(259, 'q')));
    EXPECT_EQ(out.Data(), Bytes(259, 'q'));
}

TEST(OutputWindow, OverlappingMatch)
{
    TMemoryStream out;
    {
        // The inner scope ends the window before `out` is read, so whatever it still buffers has
        // reached the stream by then.
        TAbDfOutputWindow w(&out, false, true, 0, false);
        for (char c : {'a', 'b', 'c'})
            w.PutLiteral(static_cast<uint8_t>(c));
        // A match of 10 at distance 3 reads bytes it has just written itself: "abc" grows to 13
        // characters.
        w.PutMatch(10, 3);
    }
    const std::string s(out.Data().begin(), out.Data().end());
    EXPECT_EQ(s, "abcabcabcabca");
}

TEST(OutputWindow, CopyMatchEqualsByteLoop)
{
    std::mt19937 rng(5);
    for (int distance = 1; distance <= 70; ++distance) {
        // The step 1 + length / 8 tests every length up to 8, then sparser ones; with distances 1
        // to 70, many matches are longer than their distance and overlap.
        for (int length = 1; length <= 300; length += 1 + length / 8) {
            Bytes a = RandomBytes(static_cast<size_t>(distance + length + 80), rng());
            Bytes b = a;
            DfCopyMatch(a.data() + distance, length, distance);
            // The forward byte loop is the model: each byte is copied after the bytes before it,
            // so overlapping copies repeat the pattern.
            for (int i = 0; i < length; ++i)
                b[static_cast<size_t>(distance + i)] = b[static_cast<size_t>(i)];
            ASSERT_TRUE(std::equal(b.begin(), b.begin() + distance + length, a.begin()))
                << "distance " << distance << " length " << length;
        }
    }
}

TEST(OutputWindow, PartialSizeStopsAtTheAdditionThatReachesIt)
{
    TMemoryStream out;
    {
        TAbDfOutputWindow w(&out, false, true, 512, false);
        for (int i = 0; i < 500; ++i)
            w.PutLiteral(static_cast<uint8_t>(i));
        // 500 literals plus a match of 20 make 520 bytes, which passes the partial size of 512;
        // the throw comes only after the whole match is added.
        EXPECT_THROW(w.PutMatch(20, 3), EAbPartSizedInflate);
    }
    EXPECT_EQ(out.Size(), 520) << "the whole last match is written out";
}

TEST(OutputWindow, PartialSizeIsLoweredToFlushMark)
{
    TMemoryStream out;
    // A partial size of 200000 is lowered to the limit for each value of the second argument; a
    // negative one becomes 0.
    EXPECT_EQ(TAbDfOutputWindow(&out, false, true, 200000, false).OutputLimit(), 65536);
    EXPECT_EQ(TAbDfOutputWindow(&out, true, true, 200000, false).OutputLimit(), 98304);
    EXPECT_EQ(TAbDfOutputWindow(&out, true, true, -4, false).OutputLimit(), 0);
}

TEST(OutputWindow, StoredBlocksAreNeverStopped)
{
    TMemoryStream out;
    const Bytes data = RandomBytes(200000, 3);
    TAbDfOutputWindow w(&out, false, true, 512, false);
    // 200000 bytes in one block pass a partial size of 512 without a throw.
    w.PutBlock(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(w.FinalChecksum(), ZlibCrc32(data));
    EXPECT_EQ(out.Data(), data);
}

TEST(OutputWindow, TestModeCountsAndChecksums)
{
    TMemoryStream out;
    const Bytes data = RandomBytes(100000, 4);
    // The third argument false selects Adler-32, and the last one true turns on test mode: bytes
    // are counted and checksummed, but none are written.
    TAbDfOutputWindow w(&out, false, false, 0, true);
    w.PutBlock(data.data(), static_cast<int32_t>(data.size()));
    w.PutLiteral(7);
    Bytes expected = data;
    expected.push_back(7);
    EXPECT_EQ(w.OutputCount(), 100001);
    EXPECT_EQ(w.FinalChecksum(), ZlibAdler32(expected));
    EXPECT_EQ(w.PassedCount(), 100001);
    EXPECT_EQ(out.Size(), 0);
}

TEST(OutputWindow, EmptyChecksums)
{
    TMemoryStream out;
    // Over no bytes CRC-32 is 0 and Adler-32 is 1.
    EXPECT_EQ(TAbDfOutputWindow(&out, false, true, 0, false).FinalChecksum(), 0u);
    EXPECT_EQ(TAbDfOutputWindow(&out, false, false, 0, false).FinalChecksum(), 1u);
}

TEST(OutputWindow, DistanceBeyondTheOutputIsAnInflateError)
{
    TMemoryStream out;
    TAbDfOutputWindow w(&out, true, true, 0, false);
    w.PutLiteral(1);
    w.PutLiteral(2);
    try {
        // Only 2 bytes exist, so distance 3 reaches before the output.
        w.PutMatch(3, 3);
        FAIL();
    } catch (const EAbInternalInflateError& e) {
        EXPECT_EQ(e.Message(), "distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]");
    }
    // The failed match added nothing and the window is still usable: 2 bytes plus 3 make 5.
    w.PutMatch(3, 2);
    EXPECT_EQ(w.Buffered(), 5);
}

// The longest Deflate64 matches right behind FlushMark, several in a row: the window slides until
// the next addition fits, keeps at least 65536 bytes of history, and the output stays in order.
// (With a partial size the window never slides after a match: the partial size, at most FlushMark,
// stops it first.)
TEST(OutputWindow, Deflate64LongestMatchesBehindFlushMark)
{
    TMemoryStream out;
    TAbDfOutputWindow w(&out, true, true, 0, false);
    Bytes expected = RandomBytes(static_cast<size_t>(w.FlushMark()), 6);
    w.PutBlock(expected.data(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(w.Buffered(), w.FlushMark());
    for (int i = 0; i < 5; ++i) {
        const int32_t distance = i % 2 == 0 ? 65536 : 3;
        // 65538 is 3 plus the largest 16-bit extra; distances alternate between the largest,
        // 65536, and a short overlapping one.
        w.PutMatch(65538, distance);
        for (int k = 0; k < 65538; ++k)
            expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
        EXPECT_LT(w.Buffered(), w.FlushMark());
        EXPECT_GE(w.Buffered(), 65536);
    }
    EXPECT_EQ(w.FinalChecksum(), ZlibCrc32(expected));
    EXPECT_EQ(out.Data(), expected);
}

}  // namespace
