// Inflate (the fast loop, with the plain step where it hands over near the ends of the input and
// the output) held to the reference decoder of support/InflateReference.h: on valid, damaged and
// truncated streams and on random bytes it succeeds exactly when the reference does, with the same
// output and consumed size. Short reads, test mode, Adler-32, partial sizes and progress reports
// are held to the whole-read run of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfDec.h"
#include "support/DeflateSupport.h"
#include "support/InflateReference.h"

namespace {

// The run with no setting but Deflate64 and the read step, held to the reference.
InflateRun PlainRun(const Bytes& stream, bool deflate64, int32_t readStep = 0)
{
    InflateOptions options;
    options.flags = 15u | (deflate64 ? ofDeflate64 : 0u);
    options.readStep = readStep;
    const InflateRun run = RunInflate(stream, options);
    if (run.failed) {
        EXPECT_EQ(run.errorClass, "EAbInflateError") << Describe(run);
    } else {
        EXPECT_EQ(run.result, ZlibCrc32(run.output));
        EXPECT_EQ(run.producedSize, static_cast<int32_t>(run.output.size()));
        EXPECT_EQ(run.sourcePosition, run.consumedSize);
    }
    EXPECT_EQ(DifferenceFromReference(stream, deflate64, !run.failed, run.output, run.consumedSize), "")
        << Describe(run);
    return run;
}

// Progress reports of a run over a source of `sourceBytes` bytes with SourceSize `sourceSize`: in
// order, never past what the whole source gives, and at it when the stream was read to its end.
std::string ProgressDifference(const InflateRun& run, size_t sourceBytes, int32_t sourceSize, bool readToEnd)
{
    const auto all = static_cast<int32_t>(std::nearbyint(static_cast<double>(sourceBytes) * 100.0 / sourceSize));
    if (sourceBytes > 0 && run.progress.empty())
        return "no progress report";
    if (!std::is_sorted(run.progress.begin(), run.progress.end()))
        return "progress goes back";
    if (!run.progress.empty() && run.progress.back() > all)
        return "progress past the size of the source";
    if (readToEnd && !run.progress.empty() && run.progress.back() != all)
        return "progress ends at " + std::to_string(run.progress.back()) + ", not " + std::to_string(all);
    return {};
}

// What `run`, made with `options` on a stream of `size` bytes, must show given `plain`, the
// PlainRun of that stream with the same read step; empty when it does.
std::string VariantDifference(const InflateRun& plain, const InflateRun& run, const InflateOptions& options, size_t size)
{
    const bool deflate64 = (options.flags & ofDeflate64) != 0;
    if (options.progress) {
        const bool readToEnd = !run.failed && static_cast<size_t>(run.consumedSize) >= size;
        const std::string p = ProgressDifference(run, size, options.sourceSize, readToEnd);
        if (!p.empty())
            return p;
    }
    InflateRun expected = plain;
    expected.progress = run.progress;
    if ((options.flags & ofAdler32) != 0 && !plain.failed)
        expected.result = ZlibAdler32(plain.output);
    const bool testOnly = (options.flags & ofTestOnly) != 0;
    if (testOnly)
        expected.output.clear();
    if (run == expected)
        return {};

    // Only a stop at the partial size (lowered to the window's flush mark) can explain a difference:
    // no error, result 0, at least that many bytes of the output, and nothing decoded past them.
    const auto limit = static_cast<size_t>(std::min(options.outputLimit, deflate64 ? 98304 : 65536));
    if (options.outputLimit <= 0 || run.failed || run.result != 0 || plain.output.size() < limit)
        return "differs from the run without the settings";
    if (run.sourcePosition != run.consumedSize || (!plain.failed && run.consumedSize > plain.consumedSize))
        return "a stop at the partial size consumed more than the whole stream";
    if (testOnly)
        return run.output.empty() && run.producedSize == 0 ? "" : "a stop at the partial size in test mode wrote output";
    if (run.output.size() < limit || run.output.size() > plain.output.size() ||
        run.producedSize != static_cast<int32_t>(run.output.size()) ||
        !std::equal(run.output.begin(), run.output.end(), plain.output.begin()))
        return "a stop at the partial size gave other bytes than the run without it";
    return {};
}

// Runs `options` on `stream` and holds the run to `whole`, the PlainRun with whole reads.
//
// Short reads change nothing unless the input ends inside the stream: its last 1 to 3 bytes are
// padded with zero bytes when a read returns nothing, and a stored block copies the padding only
// when it was added before the block reached it, which depends on how the source handed out its
// bytes. So a run with short reads is held to the reference by itself, and to the whole-read run
// where the reference decides inside the input (over-subscribed codes leave the rest of the stream
// to the engine, which may then reach the end).
void ExpectVariant(const Bytes& stream, const InflateRun& whole, const InflateOptions& options)
{
    const bool deflate64 = (options.flags & ofDeflate64) != 0;
    InflateRun base = whole;
    if (options.readStep > 0) {
        base = PlainRun(stream, deflate64, options.readStep);
        const ReferenceFailure failure = ReferenceInflate(stream, deflate64).failure;
        if (failure != ReferenceFailure::Truncated && failure != ReferenceFailure::OverSubscribed) {
            EXPECT_EQ(base, whole) << "read step " << options.readStep << "\n short: " << Describe(base)
                                   << "\n whole: " << Describe(whole);
        }
    }
    const InflateRun run = RunInflate(stream, options);
    EXPECT_EQ(VariantDifference(base, run, options, stream.size()), "")
        << "flags " << std::hex << options.flags << std::dec << ", read step " << options.readStep
        << ", partial size " << options.outputLimit << ", progress " << options.progress << "\n run:   "
        << Describe(run) << "\n plain: " << Describe(base);
}

// Random settings on top of `flags`.
InflateOptions RandomVariant(std::mt19937& rng, uint32_t flags)
{
    InflateOptions options;
    options.flags = flags;
    if (rng() % 4 == 0)
        options.flags |= ofTestOnly;
    if (rng() % 4 == 0)
        options.flags |= ofAdler32;
    if (rng() % 4 == 0)
        options.outputLimit = static_cast<int32_t>(rng() % 70000);
    if (rng() % 4 == 0)
        options.readStep = static_cast<int32_t>(1 + rng() % 9);
    if (rng() % 3 == 0) {
        options.progress = true;
        options.sourceSize = static_cast<int32_t>(1 + rng() % 100000);
    }
    return options;
}

Bytes SomeStream(std::mt19937& rng)
{
    const size_t size = rng() % 4 == 0 ? rng() % 200000 : rng() % 5000;
    const Bytes data = rng() % 2 ? RepetitiveBytes(size, rng()) : RandomBytes(size, rng());
    return ZlibDeflateRaw(data, static_cast<int>(rng() % 10), static_cast<int>(rng() % 5));
}

TEST(InflateFastPath, AgreesWithReferenceOnValidAndDamagedStreams)
{
    std::mt19937 rng(4242);
    int damaged = 0;
    for (int i = 0; i < 1500; ++i) {
        Bytes stream = SomeStream(rng);
        const bool deflate64 = rng() % 3 == 0;  // a Deflate stream read as Deflate64 mostly fails later
        switch (rng() % 5) {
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
        case 3:  // random bytes after a valid start
            for (size_t k = stream.size() / 2; k < stream.size(); ++k)
                stream[k] = static_cast<uint8_t>(rng());
            ++damaged;
            break;
        default: {  // other bytes behind the stream, which stay unread
            const Bytes after = RandomBytes(1 + rng() % 40, rng());
            stream.insert(stream.end(), after.begin(), after.end());
            break;
        }
        }
        SCOPED_TRACE("stream " + std::to_string(i));
        const InflateRun whole = PlainRun(stream, deflate64);
        ExpectVariant(stream, whole, RandomVariant(rng, 15u | (deflate64 ? ofDeflate64 : 0u)));
        if (HasFailure())
            return;
    }
    EXPECT_GT(damaged, 800);
}

// Random bytes as a stream, in both modes: nearly all fail, and the engine fails exactly where
// the reference does.
TEST(InflateFastPath, AgreesWithReferenceOnRandomInput)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i) {
        Bytes stream = RandomBytes(1 + rng() % 3000, rng());
        // A dynamic block header with sane counts gets further into the decoder.
        if (i % 2 == 0)
            stream[0] = static_cast<uint8_t>((stream[0] & 0xF8) | 0x04 | (rng() % 2));
        SCOPED_TRACE("input " + std::to_string(i));
        const bool deflate64 = i % 3 == 0;
        const InflateRun whole = PlainRun(stream, deflate64);
        ExpectVariant(stream, whole, RandomVariant(rng, 15u | (deflate64 ? ofDeflate64 : 0u)));
        if (HasFailure())
            return;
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
        SCOPED_TRACE("stream " + std::to_string(i));
        Bytes expected;
        Bytes stream = RandomDeflate64Stream(rng, expected);
        InflateOptions options;
        options.flags = 15u | ofDeflate64;
        // Short reads keep the end of the buffered input close, so rounds of the fast loop often
        // start right at its entry bound.
        options.readStep = static_cast<int32_t>(17 + rng() % 48);
        InflateRun whole = PlainRun(stream, true);
        ASSERT_FALSE(whole.failed) << Describe(whole);
        ASSERT_EQ(whole.output, expected);
        ExpectVariant(stream, whole, options);
        // Cut short: the engine fails where the reference does, with whole and short reads alike.
        stream.resize(stream.size() * (50 + rng() % 50) / 100);
        whole = PlainRun(stream, true);
        ExpectVariant(stream, whole, options);
        if (HasFailure())
            return;
    }
}

// A stream cut inside the zero bytes that pad its last word decodes as if they were there; the
// consumed size counts them. Every cut is held to the reference, with the padding where the
// engine reads past the end.
TEST(InflateFastPath, CutInsideTheZeroPaddingOfTheLastWord)
{
    // 3 header bits, 4 literals of 8 bits and the 7-bit end code (zero bits): 42 bits in 6 bytes,
    // the last of them zero.
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (const char c : {'a', 'b', 'c', 'd'})
        w.FixedSymbol(c);
    w.FixedSymbol(256);
    const Bytes stream = w.Finish();
    ASSERT_EQ(stream.size(), 6u);
    ASSERT_EQ(stream[5], 0);
    ASSERT_NE(stream[4], 0);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        SCOPED_TRACE("cut to " + std::to_string(cut));
        const InflateRun run = PlainRun(part, false);
        EXPECT_EQ(ReferenceInflate(part, false).Ok(), cut == 6);
        // 4 bytes are one whole word, nothing is padded; 5 bytes are a word and a byte padded
        // with three zero bytes, which give the missing zero byte back.
        if (cut == 4) {
            EXPECT_TRUE(run.failed) << Describe(run);
        }
        if (cut >= 5) {
            ASSERT_FALSE(run.failed) << Describe(run);
            EXPECT_EQ(run.output, (Bytes{'a', 'b', 'c', 'd'}));
            EXPECT_EQ(run.consumedSize, 6);
        }
    }
}

}  // namespace

namespace {

// One hand-made or zlib-made stream for the table below; `expected` is empty for a stream that
// must fail, with `error` the end of the engine's internal cause and `failure` the reference's.
struct PathCase {
    std::string name;
    Bytes stream;
    uint32_t flags;
    Bytes expected;
    std::string error;
    ReferenceFailure failure = ReferenceFailure::None;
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
        cases.push_back({std::move(name), std::move(stream), flags, expected, "", ReferenceFailure::None});
    };
    auto damaged = [&](std::string name, Bytes stream, uint32_t flags, std::string error, ReferenceFailure failure) {
        cases.push_back({std::move(name), std::move(stream), flags, {}, std::move(error), failure});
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
            "distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]",
            ReferenceFailure::DistanceTooFar);
    damaged("LengthSymbol286Late", FixedBlock(before, {}, true, expected, [](BitWriter& w) { w.FixedSymbol(286); }),
            15, "decoded an invalid length symbol: greater than 285 [DecodeData]", ReferenceFailure::InvalidSymbol);
    for (int code : {30, 31})
        damaged("DistanceCode" + std::to_string(code) + "Late",
                FixedBlock(before, {}, true, expected,
                           [code](BitWriter& w) { w.FixedSymbol(260).FixedDistance(code).Bits(0, 16); }),
                15, "decoded an invalid distance symbol: greater than 29 [DecodeData]", ReferenceFailure::InvalidSymbol);
    Bytes cut = ZlibDeflateRaw(text, 6);
    cut.resize(cut.size() / 2);
    damaged("DynamicCutShort", cut, 15, "no more compressed data in stream [TAbDfInBitStream.DiscardBits]",
            ReferenceFailure::Truncated);
    Bytes cutMatch = FixedBlock(RandomBytes(20000, 9), {{65538, 20000}}, false, expected);
    cutMatch.resize(cutMatch.size() - 3);  // inside the 16 extra bits of the length
    damaged("Deflate64CutInsideLongLength", cutMatch, d64,
            "no more compressed data in stream [TAbDfInBitStream.DiscardBits]", ReferenceFailure::Truncated);
    return cases;
}

class InflatePaths : public testing::TestWithParam<PathCase> {};

// Each stream with whole reads: the expected output or failure, and the reference's. Then short
// reads with progress, a partial size, and test mode with Adler-32, held to the whole-read run.
TEST_P(InflatePaths, AgreesWithReferenceAndAcrossSettings)
{
    const PathCase& c = GetParam();
    const bool deflate64 = (c.flags & ofDeflate64) != 0;
    const InflateRun whole = PlainRun(c.stream, deflate64);
    const ReferenceInflation reference = ReferenceInflate(c.stream, deflate64);
    EXPECT_EQ(reference.failure, c.failure) << ReferenceFailureName(reference.failure);
    if (!c.error.empty()) {
        EXPECT_TRUE(whole.failed);
        EXPECT_NE(whole.errorText.find(c.error), std::string::npos) << Describe(whole);
    } else {
        ASSERT_FALSE(whole.failed) << Describe(whole);
        EXPECT_EQ(whole.output, c.expected);
        EXPECT_EQ(whole.result, ZlibCrc32(c.expected));
        EXPECT_EQ(whole.consumedSize, static_cast<int32_t>(c.stream.size()));
    }

    for (int variant = 0; variant < 3; ++variant) {
        InflateOptions options;
        options.flags = c.flags;
        if (variant == 0) {
            options.readStep = 61;
            options.progress = true;
            options.sourceSize = static_cast<int32_t>(c.stream.size());
        }
        if (variant == 1)
            options.outputLimit = 4099;
        if (variant == 2)
            options.flags |= ofTestOnly | ofAdler32;
        SCOPED_TRACE("variant " + std::to_string(variant));
        ExpectVariant(c.stream, whole, options);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InflatePaths, testing::ValuesIn(PathCases()),
                         [](const testing::TestParamInfo<PathCase>& param) { return param.param.name; });

}  // namespace
