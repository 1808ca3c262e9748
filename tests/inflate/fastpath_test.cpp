// The fast decoding loop against the plain symbol-by-symbol one: on valid streams, damaged streams,
// truncated streams, short reads, partial sizes and progress reports, everything the caller can see
// is identical.
#include <gtest/gtest.h>

#include <random>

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
            if (length <= 258 && rng() % 2 == 0) {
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
