// The fast decoding loop against the plain symbol-by-symbol one: on valid streams, damaged streams,
// truncated streams, short reads, partial sizes and progress reports, everything the caller can see
// is identical.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "support/DeflateSupport.h"

namespace {

InflateRun RunBoth(const Bytes& source, const InflateOptions& options, InflateRun& plain)
{
    InflateOptions reference = options;
    reference.referencePaths = true;
    plain = RunInflate(source, reference);
    return RunInflate(source, options);
}

Bytes SomeStream(std::mt19937& rng, bool& deflate64)
{
    deflate64 = false;
    const size_t size = rng() % 4 == 0 ? rng() % 200000 : rng() % 5000;
    const Bytes data = rng() % 2 ? RepetitiveBytes(size, rng()) : RandomBytes(size, rng());
    return ZlibDeflateRaw(data, static_cast<int>(rng() % 10), static_cast<int>(rng() % 5));
}

TEST(InflateFastPath, EqualsPlainLoopOnValidAndDamagedStreams)
{
    std::mt19937 rng(4242);
    int damaged = 0;
    for (int i = 0; i < 1500; ++i) {
        bool deflate64 = false;
        Bytes stream = SomeStream(rng, deflate64);
        InflateOptions options;
        if (rng() % 3 == 0)
            options.flags |= ofDeflate64;  // a Deflate stream read as Deflate64 mostly fails later
        if (rng() % 4 == 0)
            options.flags |= ofTestOnly;
        if (rng() % 4 == 0)
            options.outputLimit = static_cast<int32_t>(rng() % 70000);
        if (rng() % 4 == 0)
            options.readStep = static_cast<int32_t>(1 + rng() % 9);
        if (rng() % 3 == 0) {
            options.progress = true;
            options.sourceSize = static_cast<int32_t>(1 + rng() % 100000);
        }
        switch (rng() % 4) {
        case 0: break;
        case 1:  // flipped bits
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !stream.empty(); ++k)
                stream[rng() % stream.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
            ++damaged;
            break;
        case 2:  // truncated
            stream.resize(stream.size() - std::min<size_t>(stream.size(), 1 + rng() % 8));
            ++damaged;
            break;
        default:  // random bytes after a valid start
            for (size_t k = stream.size() / 2; k < stream.size(); ++k)
                stream[k] = static_cast<uint8_t>(rng());
            ++damaged;
            break;
        }
        InflateRun plain;
        const InflateRun fast = RunBoth(stream, options, plain);
        ASSERT_EQ(fast, plain) << "stream " << i << "\n fast:  " << Describe(fast) << "\n plain: " << Describe(plain);
    }
    EXPECT_GT(damaged, 1000);
}

// Random bytes as a stream, in both modes: nearly all fail, and they must fail alike.
TEST(InflateFastPath, EqualsPlainLoopOnRandomInput)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        Bytes stream = RandomBytes(1 + rng() % 3000, rng());
        // A dynamic block header with sane counts gets further into the decoder.
        if (i % 2 == 0)
            stream[0] = static_cast<uint8_t>((stream[0] & 0xF8) | 0x04 | (rng() % 2));
        InflateOptions options;
        if (i % 3 == 0)
            options.flags |= ofDeflate64;
        InflateRun plain;
        const InflateRun fast = RunBoth(stream, options, plain);
        ASSERT_EQ(fast, plain) << "input " << i << "\n fast:  " << Describe(fast) << "\n plain: " << Describe(plain);
    }
}

}  // namespace

namespace {

// A match in a fixed-Huffman block: the length by symbols 257..284 (3..258, the same in Deflate and
// Deflate64), or else by symbol 285 with 16 extra bits (Deflate64, 3..65538), then the distance
// (1..65536).
void FixedMatch(BitWriter& w, int length, int distance, bool lengthCode)
{
    if (lengthCode) {
        int s = 284;
        while (kDfLengthBase[static_cast<size_t>(s - 257)] > length)
            --s;
        w.FixedSymbol(s).Bits(static_cast<uint32_t>(length - kDfLengthBase[static_cast<size_t>(s - 257)]),
                              kDfLengthExtraBits[static_cast<size_t>(s - 257)]);
    } else {
        w.FixedSymbol(285).Bits(static_cast<uint32_t>(length - 3), 16);
    }
    int c = 31;
    while (kDfDistanceBase[static_cast<size_t>(c)] > distance)
        --c;
    w.FixedDistance(c).Bits(static_cast<uint32_t>(distance - kDfDistanceBase[static_cast<size_t>(c)]),
                            kDfDistanceExtraBits[static_cast<size_t>(c)]);
}

// A random Deflate64 token stream in fixed-Huffman blocks: literals, lengths up to 65538 (symbol
// 285 with 16 extra bits) and distances up to 65536 (codes 30 and 31), across many input buffers.
Bytes RandomDeflate64Stream(std::mt19937& rng, Bytes& expected)
{
    BitWriter w;
    expected.clear();
    const int blocks = 1 + static_cast<int>(rng() % 3);
    for (int b = 0; b < blocks; ++b) {
        w.Bits(b + 1 == blocks ? 1 : 0, 1).Bits(1, 2);
        const int tokens = static_cast<int>(rng() % 4000);
        for (int t = 0; t < tokens; ++t) {
            if (expected.empty() || rng() % 3 != 0) {
                const auto literal = static_cast<uint8_t>(rng());
                w.FixedSymbol(literal);
                expected.push_back(literal);
                continue;
            }
            const int length = rng() % 64 == 0 ? 3 + static_cast<int>(rng() % 65536) : 3 + static_cast<int>(rng() % 256);
            const int distance = 1 + static_cast<int>(rng() % std::min<size_t>(expected.size(), 65536));
            FixedMatch(w, length, distance, length <= 258 && rng() % 2 == 0);
            for (int k = 0; k < length; ++k)
                expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
        }
        w.FixedSymbol(256);
    }
    return w.Finish();
}

TEST(InflateFastPath, Deflate64TokenStreamsAcrossInputBuffers)
{
    std::mt19937 rng(6464);
    for (int i = 0; i < 60; ++i) {
        Bytes expected;
        Bytes stream = RandomDeflate64Stream(rng, expected);
        InflateOptions options;
        options.flags = 15u | ofDeflate64;
        // Short reads keep the end of the buffered input close, so rounds of the fast loop often
        // start right at its entry bound.
        if (i % 4 != 0)
            options.readStep = static_cast<int32_t>(17 + rng() % 48);
        InflateRun plain;
        InflateRun fast = RunBoth(stream, options, plain);
        ASSERT_EQ(fast, plain) << "stream " << i << "\n fast:  " << Describe(fast) << "\n plain: " << Describe(plain);
        ASSERT_FALSE(fast.failed) << Describe(fast);
        ASSERT_EQ(fast.output, expected) << "stream " << i;
        // Cut short: both loops must fail alike at the end of the data.
        stream.resize(stream.size() * (50 + rng() % 50) / 100);
        fast = RunBoth(stream, options, plain);
        ASSERT_EQ(fast, plain) << "cut stream " << i << "\n fast:  " << Describe(fast) << "\n plain: " << Describe(plain);
    }
}

}  // namespace

namespace {

// One hand-made or zlib-made stream for the table below; `expected` is empty for a stream that
// must fail, with `error` the end of its internal cause.
struct PathCase {
    std::string name;
    Bytes stream;
    uint32_t flags;
    Bytes expected;
    std::string error;
};

// A fixed-Huffman block of `literals`, then `matches` (length, distance) with the bytes they give
// appended to `expected`, then `tail` (the end code by default).
Bytes FixedBlock(const Bytes& literals, const std::vector<std::pair<int, int>>& matches, bool lengthCode,
                 Bytes& expected, const std::function<void(BitWriter&)>& tail = {})
{
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    expected = literals;
    for (uint8_t b : literals)
        w.FixedSymbol(b);
    for (const auto& [length, distance] : matches) {
        FixedMatch(w, length, distance, lengthCode);
        // A match reaching before the start (a damaged stream) leaves `expected` as it is.
        for (int k = 0; k < length && static_cast<size_t>(distance) <= expected.size(); ++k) {
            const uint8_t repeated = expected[expected.size() - static_cast<size_t>(distance)];
            expected.push_back(repeated);
        }
    }
    if (tail)
        tail(w);
    else
        w.FixedSymbol(256);
    return w.Finish();
}

std::vector<PathCase> PathCases()
{
    const uint32_t d64 = 15u | ofDeflate64;
    std::vector<PathCase> cases;
    Bytes expected;
    auto valid = [&](std::string name, Bytes stream, uint32_t flags) {
        cases.push_back({std::move(name), std::move(stream), flags, expected, ""});
    };
    auto damaged = [&](std::string name, Bytes stream, uint32_t flags, std::string error) {
        cases.push_back({std::move(name), std::move(stream), flags, {}, std::move(error)});
    };

    std::vector<std::pair<int, int>> mixed;
    for (int i = 0; i < 400; ++i)
        mixed.emplace_back(3 + i % 256, 1 + (i * 37) % 300);
    valid("FixedMatchesOfEveryLength", FixedBlock(RandomBytes(300, 1), mixed, true, expected), 15);
    valid("DistanceOneRuns", FixedBlock({'x'}, std::vector<std::pair<int, int>>(200, {258, 1}), true, expected), 15);
    valid("ShortDistancesOverlapping",
          FixedBlock(RandomBytes(16, 2), {{258, 2}, {100, 3}, {9, 5}, {31, 7}, {40, 8}, {77, 15}}, true, expected), 15);
    valid("LongestDistanceDeflate",
          FixedBlock(RandomBytes(32768, 3), {{258, 32768}, {3, 32768}, {258, 32768}}, true, expected), 15);
    valid("LongestMatchAndDistanceDeflate64",
          FixedBlock(RandomBytes(65536, 4), {{65538, 65536}, {65538, 1}, {3, 65536}}, false, expected), d64);
    // Output well past the window's slides, in every kind of block zlib makes.
    const Bytes text = RepetitiveBytes(700000, 5);
    expected = text;
    valid("DynamicBlocks", ZlibDeflateRaw(text, 9), 15);
    valid("DynamicBlocksAsDeflate64", ZlibDeflateRaw(text, 9), d64);
    valid("FixedBlocks", ZlibDeflateRaw(text, 6, 4), 15);
    Bytes storedToo = RandomBytes(90000, 6);
    storedToo.insert(storedToo.end(), text.begin(), text.begin() + 200000);
    expected = storedToo;
    valid("StoredAndDynamicBlocks", ZlibDeflateRaw(storedToo, 6), 15);
    // Streams of 16384 + d bytes (a header byte's worth of bits, one byte a literal, the end code):
    // the end of the stream falls at and around the end of the first input buffer.
    for (int d = -4; d <= 4; ++d) {
        Bytes literals = RandomBytes(static_cast<size_t>(16382 + d), 7);
        for (auto& b : literals)
            b %= 144;  // 8-bit codes
        valid("EndsAtBufferEdge" + std::string(d < 0 ? "Minus" : "Plus") + std::to_string(std::abs(d)),
              FixedBlock(literals, {}, true, expected), 15);
    }

    const Bytes before = RandomBytes(5000, 8);
    damaged("DistanceBeyondOutputLate", FixedBlock(before, {{10, 5001}}, true, expected), 15,
            "distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]");
    damaged("LengthSymbol286Late", FixedBlock(before, {}, true, expected, [](BitWriter& w) { w.FixedSymbol(286); }),
            15, "decoded an invalid length symbol: greater than 285 [DecodeData]");
    for (int code : {30, 31})
        damaged("DistanceCode" + std::to_string(code) + "Late",
                FixedBlock(before, {}, true, expected,
                           [code](BitWriter& w) { w.FixedSymbol(260).FixedDistance(code).Bits(0, 16); }),
                15, "decoded an invalid distance symbol: greater than 29 [DecodeData]");
    Bytes cut = ZlibDeflateRaw(text, 6);
    cut.resize(cut.size() / 2);
    damaged("DynamicCutShort", cut, 15, "no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
    Bytes cutMatch = FixedBlock(RandomBytes(20000, 9), {{65538, 20000}}, false, expected);
    cutMatch.resize(cutMatch.size() - 3);  // inside the 16 extra bits of the length
    damaged("Deflate64CutInsideLongLength", cutMatch, d64,
            "no more compressed data in stream [TAbDfInBitStream.DiscardBits]");
    return cases;
}

class InflatePaths : public testing::TestWithParam<PathCase> {};

// Each stream with whole reads, short reads and a partial size: both loops give the same outcome,
// and the expected output or failure.
TEST_P(InflatePaths, FastLoopEqualsPlainStep)
{
    const PathCase& c = GetParam();
    for (int variant = 0; variant < 3; ++variant) {
        InflateOptions options;
        options.flags = c.flags;
        if (variant == 1)
            options.readStep = 61;
        if (variant == 2)
            options.outputLimit = 4099;
        InflateRun plain;
        const InflateRun fast = RunBoth(c.stream, options, plain);
        ASSERT_EQ(fast, plain) << "variant " << variant << "\n fast:  " << Describe(fast)
                               << "\n plain: " << Describe(plain);
        if (variant == 2) {
            // Stopped at the partial size unless the stream fails or ends before it.
            if (!fast.failed && c.expected.size() > 4099u) {
                EXPECT_EQ(fast.result, 0u);
            }
            continue;
        }
        if (!c.error.empty()) {
            EXPECT_TRUE(fast.failed);
            EXPECT_NE(fast.errorText.find(c.error), std::string::npos) << Describe(fast);
            continue;
        }
        ASSERT_FALSE(fast.failed) << Describe(fast);
        EXPECT_EQ(fast.output, c.expected);
        EXPECT_EQ(fast.result, ZlibCrc32(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflatePaths, testing::ValuesIn(PathCases()),
                         [](const testing::TestParamInfo<PathCase>& param) { return param.param.name; });

}  // namespace
