// The engine's fast paths (word-wide bit input, table decoding, copies from the helper's own
// history, byte runs) against the reference (tests/support/LegacyReference.h), on random streams
// of every method and variant: the same bytes, CRC, progress reports and the output written by
// each, exception and compressed bytes read, including truncated input, an abort from the progress
// handler and sizes small enough for the percent to move during copies; and on streams built to
// put flushes where only exact bookkeeping finds them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/BitWriter.h"
#include "support/LegacyZip.h"
#include "support/ReduceWriter.h"

namespace {

// Every observable of the two runs; the first that differs is named.
::testing::AssertionResult SameRun(const LegacyRun& engine, const LegacyRun& reference)
{
    using ::testing::PrintToString;
    if (engine.error != reference.error)
        return ::testing::AssertionFailure() << "error: engine " << engine.error << ", reference " << reference.error;
    if (engine.output != reference.output) {
        size_t at = 0;
        while (at < engine.output.size() && at < reference.output.size() && engine.output[at] == reference.output[at])
            ++at;
        return ::testing::AssertionFailure() << "output: engine " << engine.output.size() << " bytes, reference "
                                             << reference.output.size() << ", first difference at " << at;
    }
    if (engine.crc != reference.crc)
        return ::testing::AssertionFailure() << "CRC: engine " << engine.crc << ", reference " << reference.crc;
    if (engine.progress != reference.progress)
        return ::testing::AssertionFailure() << "progress: engine " << PrintToString(engine.progress)
                                             << ", reference " << PrintToString(reference.progress);
    if (engine.outputAtReport != reference.outputAtReport)
        return ::testing::AssertionFailure() << "output at each report: engine " << PrintToString(engine.outputAtReport)
                                             << ", reference " << PrintToString(reference.outputAtReport);
    if (engine.bytesRead != reference.bytesRead)
        return ::testing::AssertionFailure() << "bytes read: engine " << engine.bytesRead << ", reference "
                                             << reference.bytesRead;
    return ::testing::AssertionSuccess();
}

struct Method {
    uint8_t method;
    uint8_t dictionary;
    uint8_t trees;
};

// Decodable headers (follower sets or trees that fit) followed by random bits, so decoding runs
// through literals, escapes and copies of every kind.
std::string RandomStream(const Method& m, std::mt19937& rng)
{
    const auto next = [&rng] { return static_cast<uint32_t>(rng()); };
    BitWriter w;
    if (m.method == 1) {
        // 9-bit codes: bytes and strings already defined, and now and then a partial clear.
        const int codes = static_cast<int>(next() % 4000);
        for (int i = 0; i < codes; ++i) {
            const uint32_t pick = next() % 100;
            if (pick == 0)
                w.Put(256, 9).Put(2, 9);
            else
                w.Put(pick < 60 ? next() % 256 : 257 + next() % static_cast<uint32_t>(std::min(i / 2 + 1, 254)), 9);
        }
        return w.Bytes();
    }
    if (m.method >= 2 && m.method <= 5) {
        const uint32_t maxCount = 1 + next() % 32;
        for (int i = 0; i < 256; ++i) {
            const uint32_t count = next() % (maxCount + 1);
            w.Put(count, 6);
            for (uint32_t j = 0; j < count; ++j)
                w.Put(next() % 4 == 0 ? 144 : next() & 0xFF, 8);
        }
    } else if (m.method == 6) {
        for (int n : {m.trees == 3 ? 256 : 0, 64, 64}) {
            if (n == 0)
                continue;
            std::vector<uint32_t> bytes;
            int covered = 0;
            while (covered < n && (bytes.empty() || next() % 8 != 0)) {
                const int repeat = 1 + static_cast<int>(next() % std::min(16, n - covered));
                const uint32_t length = next() % 16 < 12 ? 2 + next() % 8 : next() % 16;
                bytes.push_back(static_cast<uint32_t>(repeat - 1) << 4 | length);
                covered += repeat;
            }
            w.Put(static_cast<uint32_t>(bytes.size() - 1), 8);
            for (uint32_t b : bytes)
                w.Put(b, 8);
        }
    }
    const size_t body = next() % 6000;
    for (size_t i = 0; i < body; ++i)
        w.Put(next() & 0xFF, 8);
    return w.Bytes();
}

TEST(LegacyFastPaths, EqualTheReferenceOnRandomStreams)
{
    const Method methods[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0},
                              {6, 1, 2}, {6, 2, 2}, {6, 1, 3}, {6, 2, 3}};
    std::mt19937 rng(2024);
    int compared = 0;
    for (const Method& m : methods)
        for (int round = 0; round < 60; ++round) {
            const std::string data = RandomStream(m, rng);
            RawSettings settings;
            settings.method = m.method;
            settings.dictionarySize = m.dictionary;
            settings.treeCount = m.trees;
            const uint32_t sizePick = static_cast<uint32_t>(rng()) % 4;
            settings.uncompressedSize = static_cast<int32_t>(sizePick == 0   ? rng() % 300
                                                             : sizePick == 1 ? rng() % 5000
                                                                             : rng() % 70000);
            settings.extraCompressedSize = rng() % 5 == 0 ? static_cast<uint32_t>(rng() % 100) : 0;
            settings.abortAtReport = rng() % 4 == 0 ? static_cast<int>(rng() % 60) : -1;
            const LegacyRun engine = DecodeRaw(data, settings);
            settings.reference = true;
            const LegacyRun reference = DecodeRaw(data, settings);
            ASSERT_TRUE(SameRun(engine, reference)) << "method " << int(m.method) << " round " << round;
            compared += engine.output.empty() ? 0 : 1;
        }
    EXPECT_GT(compared, 400);  // most streams produce something to compare
}

// `count` bytes that are never 144 (the escape of the reduced methods).
std::string Filler(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += static_cast<char>(i % 143);
    return s;
}

// Factor 1 (method 2): 144 V D copies (V & 0x7F) + 3 bytes from (V >> 7) × 256 + D + 1 back.
std::string Reduced(const std::vector<std::string>& pieces)
{
    ReduceWriter r;
    r.Begin();
    for (const std::string& piece : pieces)
        r.Bytes(piece);
    return r.Data();
}
std::string Copy(uint8_t v, uint8_t d) { return {'\x90', static_cast<char>(v), static_cast<char>(d)}; }

// 9-bit literal codes (method 1), `count` of them.
std::string Shrunk(size_t count)
{
    BitWriter w;
    for (size_t i = 0; i < count; ++i)
        w.Put(static_cast<uint32_t>('a' + i % 26), 9);
    return w.Bytes();
}

struct FlushCase {
    const char* what;
    uint8_t method;
    std::string data;
    int32_t size;
};

// The plain rule flushes when the bytes filled since the last flush or read-back reach the buffer
// size (every copied byte is a read-back, a byte copied from before the start is not) or the output
// reaches the uncompressed size. Each stream runs once without an abort and once with an abort at
// each report in turn, which cuts the output exactly at that flush.
TEST(LegacyFastPaths, FlushPointsEqualTheReference)
{
    const FlushCase cases[] = {
        {"a copy, then a run longer than the buffer", 2, Reduced({Filler(100), Copy(0x05, 9), Filler(40000)}),
         40108},
        {"a copy from before the start, then a run longer than the buffer", 2,
         Reduced({Copy(0x05, 9), Filler(40000)}), 40008},
        {"bytes, a copy from before the start, then a run", 2, Reduced({Filler(3), Copy(0x02, 9), Filler(40000)}),
         40008},
        {"a copy partly from before the start, then a run", 2, Reduced({Filler(3), Copy(0x05, 9), Filler(40000)}),
         40011},
        {"a long copy, then a run", 2, Reduced({Filler(300), Copy(0x7F, 200), Copy(0x10, 255), Filler(35000)}),
         35630},
        {"the size reached inside a copy", 2, Reduced({Filler(100), Copy(0x11, 49), Filler(50)}), 110},
        {"copies through which the percent moves at every byte", 2,
         Reduced({Filler(20), Copy(0x7F, 4), Copy(0x64, 0), Copy(0x7F, 255), Filler(10)}), 300},
        {"a run of codes through the buffer to the size", 1, Shrunk(40000), 40000},
        {"a run of codes past the size", 1, Shrunk(40000), 35000},
    };
    for (const FlushCase& c : cases)
        for (int abortAt = -1; abortAt < 4; ++abortAt) {
            RawSettings settings;
            settings.method = c.method;
            settings.uncompressedSize = c.size;
            settings.abortAtReport = abortAt;
            const LegacyRun engine = DecodeRaw(c.data, settings);
            settings.reference = true;
            const LegacyRun reference = DecodeRaw(c.data, settings);
            EXPECT_TRUE(SameRun(engine, reference)) << c.what << ", abort at report " << abortAt;
            EXPECT_FALSE(reference.progress.empty()) << c.what;
        }
}

}  // namespace
