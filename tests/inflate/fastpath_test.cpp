// The fast decoding loop against the plain symbol-by-symbol one: on valid streams, damaged streams,
// truncated streams, short reads, partial sizes and progress reports, everything the caller can see
// is identical.
#include <gtest/gtest.h>

#include <random>

#include "inflate/AbDfDec.h"
#include "support/DeflateSupport.h"

namespace {

InflateRun RunBoth(const Bytes& source, const InflateOptions& options, InflateRun& plain)
{
    SetInflateFastPath(false);
    plain = RunInflate(source, options);
    SetInflateFastPath(true);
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
