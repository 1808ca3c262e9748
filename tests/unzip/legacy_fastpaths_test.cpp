// The fast paths (word-wide bit input, table decoding, copies from the helper's own history,
// byte runs) against the plain definitions, on random streams of every method and variant: the
// same bytes, CRC, progress reports and exception, including truncated input, an abort from the
// progress handler and sizes small enough for the percent to move during copies.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/BitWriter.h"
#include "support/LegacyZip.h"

namespace {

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

TEST(LegacyFastPaths, EqualThePlainDefinitionsOnRandomStreams)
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
            const LegacyRun fast = DecodeRaw(data, settings);
            settings.referencePaths = true;
            const LegacyRun plain = DecodeRaw(data, settings);
            ASSERT_EQ(fast.error, plain.error) << "method " << int(m.method) << " round " << round;
            ASSERT_EQ(fast.output, plain.output) << "method " << int(m.method) << " round " << round;
            ASSERT_EQ(fast.crc, plain.crc);
            ASSERT_EQ(fast.progress, plain.progress) << "method " << int(m.method) << " round " << round;
            compared += fast.output.empty() ? 0 : 1;
        }
    EXPECT_GT(compared, 400);  // most streams produce something to compare
}

}  // namespace
