/*
 * Tests a write-behind window stream. It keeps at least the most recent 32768 bytes written, in
 * 8192-byte chunks, in memory so they can be sought and read back. It passes a chunk to the
 * underlying stream only when a new write needs its room. RecordingStream sits underneath and logs
 * every write's position and count, so the tests can check that chunks arrive once each and in
 * position order, and that bsFlushAll or the destructor writes out the rest. It can also be told
 * to fail writes or seeks to drive the error paths.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "unzip/AbSWStm.h"

namespace {

// A memory stream that records where each write went and can be told to fail.
class RecordingStream : public TMemoryStream {
public:
    // One logged write: the underlying position when Write was entered and the count it was asked
    // for.
    struct Call {
        int64_t position;
        int32_t count;
        bool operator==(const Call&) const = default;
    };
    int32_t Write(const void* buffer, int32_t count) override
    {
        // Logged before the failure check, so a failed write still appears in writes.
        writes.push_back({Position(), count});
        // A short count with nothing written is how a failed write is simulated; the window
        // reports it as "write failed".
        if (failWrites)
            return count - 1;
        return TMemoryStream::Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // Landing one byte past the current position makes the result differ from the target,
        // which the window reports as "seek failed".
        if (failSeeks)
            return TMemoryStream::Seek(0, soCurrent) + 1;  // anywhere but where it was asked to go
        return TMemoryStream::Seek(offset, origin);
    }
    std::vector<Call> writes;
    bool failWrites = false;
    bool failSeeks = false;
};

// Bytes depend on the index and, through i >> 8, on the 256-byte block, so a chunk at a wrong
// offset cannot match by chance: i = 256 gives 1792 + 1, which wraps to 1, not the 0 at i = 0.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return v;
}

// Returns "ClassName: Message" of an Exception thrown by f, or an empty string when f returns
// normally; other exception types propagate.
std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "";
}

TEST(SlidingWindowStream, NothingReachesTheStreamUntilTheFifthChunkIsFull)
{
    RecordingStream under;
    const std::vector<uint8_t> data = Pattern(40960);
    {
        TabSlidingWindowStream window(&under);
        // Four 8192-byte writes fill the window; only the fifth needs room and pushes chunk 0, at
        // position 0, out to the stream.
        for (int call = 0; call < 5; ++call) {
            EXPECT_TRUE(under.writes.empty()) << "before call " << call;
            EXPECT_EQ(window.Write(data.data() + call * 8192, 8192), 8192);
        }
        EXPECT_EQ(under.writes, (std::vector<RecordingStream::Call>{{0, 8192}}));
        EXPECT_EQ(window.WindowStart(), 8192);
        EXPECT_EQ(window.Size(), 40960);
    }
    // The destructor writes the rest in position order; chunk 4 is empty.
    EXPECT_EQ(under.writes, (std::vector<RecordingStream::Call>{
                                {0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 8192}, {32768, 8192}, {40960, 0}}));
    EXPECT_EQ(under.Data(), data);
}

TEST(SlidingWindowStream, EveryChunkReachesTheStreamOnceInPositionOrder)
{
    RecordingStream under;
    const std::vector<uint8_t> data = Pattern(100000, 3);
    {
        TabSlidingWindowStream window(&under);
        size_t done = 0;
        // Starting with 1 and 8191 moves later writes off chunk boundaries. Write takes at most
        // 32768 bytes per call, so of the 33000 piece (34033 bytes remain then) only 32768 are
        // accepted, and the loop below sends the rest.
        for (int32_t piece : {1, 8191, 5000, 32768, 7, 20000, 33000}) {  // the last is clipped
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), data.size() - done));
            const int32_t accepted = window.Write(data.data() + done, n);
            EXPECT_EQ(accepted, std::min(n, 32768));
            done += static_cast<size_t>(accepted);
        }
        while (done < data.size()) {
            const auto n = static_cast<int32_t>(std::min<size_t>(32768, data.size() - done));
            done += static_cast<size_t>(window.Write(data.data() + done, n));
        }
        window.bsFlushAll();
    }
    int64_t expected = 0;
    // Each write must begin where the previous one ended, which rules out gaps, overlaps and
    // repeats.
    for (const auto& w : under.writes) {
        EXPECT_EQ(w.position, expected);
        expected += w.count;
    }
    EXPECT_EQ(under.Data(), data);
}

TEST(SlidingWindowStream, ReadsBackAnywhereInTheWindow)
{
    RecordingStream under;
    const std::vector<uint8_t> data = Pattern(70000, 9);
    TabSlidingWindowStream window(&under);
    for (size_t done = 0; done < data.size(); done += 10000)
        window.Write(data.data() + done, 10000);
    const int64_t start = window.WindowStart();
    // Seven 10000-byte writes give 70000 bytes; the window reaches back at least 32768 bytes but
    // less than five chunks, so start lies in (29040, 37232].
    ASSERT_LE(start, 70000 - 32768);
    ASSERT_GT(start, 70000 - 40960);

    // Its first byte, the next, the last of its first chunk and the very last byte written must
    // each read back, with Position advancing by one.
    for (int64_t position : {start, start + 1, start + 8191, int64_t{69999}}) {
        EXPECT_EQ(window.Seek(position, soBeginning), position);
        uint8_t b = 0;
        EXPECT_EQ(window.Read(&b, 1), 1);
        EXPECT_EQ(b, data[static_cast<size_t>(position)]);
        EXPECT_EQ(window.Position(), position + 1);
    }
    // A read across chunk boundaries, clipped at the end.
    window.Seek(start + 100, soBeginning);
    std::vector<uint8_t> got(40000);
    const int32_t n = window.Read(got.data(), 40000);
    // Read returns at most 32768 bytes per call, fewer when the end of data comes sooner.
    EXPECT_EQ(n, std::min<int64_t>(32768, 70000 - (start + 100)));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin() + start + 100));
    window.Seek(0, soEnd);
    // At the end of data Read returns 0 rather than raising.
    EXPECT_EQ(window.Read(got.data(), 10), 0);
}

TEST(SlidingWindowStream, SeekLimitsAndOrigins)
{
    RecordingStream under;
    TabSlidingWindowStream window(&under);
    const std::vector<uint8_t> data = Pattern(50000);
    window.Write(data.data(), 25000);
    window.Write(data.data() + 25000, 25000);
    const int64_t start = window.WindowStart();
    const std::string badPosition = "Exception: TabSlidingWindowStream.Seek: invalid new position";

    // Seeks are accepted from WindowStart up to and including Size; anything outside raises the
    // same message.
    EXPECT_EQ(window.Seek(0, soEnd), 50000);  // exactly the size
    EXPECT_EQ(MessageOf([&] { window.Seek(50001, soBeginning); }), badPosition);
    EXPECT_EQ(MessageOf([&] { window.Seek(1, soEnd); }), badPosition);
    EXPECT_EQ(window.Seek(start, soBeginning), start);
    EXPECT_EQ(MessageOf([&] { window.Seek(-1, soCurrent); }), badPosition);
    EXPECT_EQ(window.Seek(-10, soEnd), 49990);
    EXPECT_EQ(window.Seek(5, soCurrent), 49995);
    EXPECT_EQ(MessageOf([&] { window.Seek(0, static_cast<TSeekOrigin>(3)); }),
              "Exception: TabSlidingWindowStream.Seek: invalid origin");
}

TEST(SlidingWindowStream, BeforeTheFirstSlideTheWindowReachesBackBeforePositionZero)
{
    RecordingStream under;
    TabSlidingWindowStream window(&under);
    // A new window already covers 32768 bytes before position 0, so the first slide needs 32768
    // real bytes, as in the first test.
    EXPECT_EQ(window.WindowStart(), -32768);
    EXPECT_EQ(window.Position(), 0);
    const uint8_t abc[] = {'a', 'b', 'c'};
    window.Write(abc, 3);
    // Those bytes before position 0 read as zero.
    EXPECT_EQ(window.Seek(-32768, soBeginning), -32768);  // zero-filled chunks
    uint8_t b = 0xFF;
    EXPECT_EQ(window.Read(&b, 1), 1);
    EXPECT_EQ(b, 0);
}

TEST(SlidingWindowStream, WritingAfterSeekingBackRaises)
{
    RecordingStream under;
    TabSlidingWindowStream window(&under);
    const uint8_t abc[] = {'a', 'b', 'c'};
    window.Write(abc, 3);
    window.Seek(1, soBeginning);
    // Writes are accepted only at the end; after seeking back, Write raises instead of
    // overwriting.
    EXPECT_EQ(MessageOf([&] { window.Write(abc, 1); }),
              "Exception: TabSlidingWindowStream.Write: Not at end of stream");
    window.Seek(0, soEnd);
    EXPECT_EQ(window.Write(abc, 3), 3);
    EXPECT_EQ(window.Size(), 6);
}

TEST(SlidingWindowStream, FailuresOfTheUnderlyingStream)
{
    const std::vector<uint8_t> data = Pattern(40960);
    {
        RecordingStream under;
        TabSlidingWindowStream window(&under);
        window.Write(data.data(), 32768);
        // With 32768 bytes held, this write has to push chunk 0 out, so the injected failure
        // surfaces here.
        under.failWrites = true;
        EXPECT_EQ(MessageOf([&] { window.Write(data.data(), 8192); }),
                  "Exception: TabSlidingWindowStream.bsWriteChunk: write failed");
        // Cleared before the scope ends, so the destructor's flush runs against a working stream.
        under.failWrites = false;
    }
    {
        RecordingStream under;
        TabSlidingWindowStream window(&under);
        window.Write(data.data(), 32768);
        under.failSeeks = true;
        EXPECT_EQ(MessageOf([&] { window.Write(data.data(), 8192); }),
                  "Exception: TabSlidingWindowStream.bsWriteChunk: seek failed");
        // While seeks still fail, bsFlushAll reports the same failure.
        EXPECT_EQ(MessageOf([&] { window.bsFlushAll(); }),
                  "Exception: TabSlidingWindowStream.bsWriteChunk: seek failed");
        under.failSeeks = false;
    }
}

}  // namespace
