// Unshrink (method 1): edge cases of the LZW stream, invalid data, and the decoder against a plain
// reading of the method and against the reference (tests/support/LegacyReference.h) on random code
// streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/LegacyZip.h"

namespace {

// A code stream: each code with the width it is written in.
struct Code {
    uint32_t value;
    int bits;
};

std::string Encode(const std::vector<Code>& codes)
{
    BitWriter w;
    for (const Code& c : codes)
        w.Put(c.value, c.bits);
    return w.Bytes();
}

LegacyRun Unshrunk(const std::string& data, bool reference = false)
{
    RawSettings settings;
    settings.method = 1;
    settings.uncompressedSize = 100000;
    settings.reference = reference;
    return DecodeRaw(data, settings);
}

struct StreamCase {
    const char* what;
    std::vector<Code> codes;
    std::string expected;
};

TEST(Unshrink, CodeStreams)
{
    const StreamCase cases[] = {
        {"a single code, then 7 zero bits", {{65, 9}}, "A"},
        {"an undefined code is the previous string plus its first byte", {{65, 9}, {257, 9}}, "AAA"},
        {"the undefined code became entry 257 = A A", {{65, 9}, {257, 9}, {257, 9}}, "AAAAA"},
        {"256 1 widens every later code, sub-codes included",
         {{65, 9}, {256, 9}, {1, 9}, {66, 10}, {256, 10}, {1, 10}, {67, 11}},
         "ABC"},
        {"other sub-codes are ignored", {{65, 9}, {256, 9}, {7, 9}, {66, 9}}, "AB"},
        // 257 = AB, 258 = BC, 259 = CA, 260 = ABC (prefix 257). The clear frees 258, 259 and 260
        // and keeps 257, a prefix; the next string takes 258, the lowest freed code.
        {"partial clear frees exactly the codes no other code uses as prefix",
         {{65, 9}, {66, 9}, {67, 9}, {257, 9}, {67, 9}, {256, 9}, {2, 9}, {68, 9}, {258, 9}, {257, 9}, {260, 9}},
         "ABCABC" "D" "CD" "AB" "CDA"},
        {"up to 13 bits", {{65, 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {66, 13}},
         "AB"},
        // Invalid data stops decoding; what was produced stays.
        {"a code size above 13",
         {{65, 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {66, 13},
          {256, 13}, {1, 13}, {67, 14}, {68, 14}},
         "AB"},
        // After the clear frees 257, the undefined 257 stands for the previous string, which is
        // 257 itself: a chain that never ends.
        {"a chain longer than the stack", {{65, 9}, {257, 9}, {256, 9}, {2, 9}, {257, 9}, {66, 9}}, "AAA"},
        // The first code may be any code: 300 is undefined, so 257 gets a free prefix. The clear
        // would turn that free code's mark into the prefix 0x7FFF, outside the tables.
        {"a clear meeting a free prefix", {{300, 9}, {65, 9}, {256, 9}, {2, 9}, {66, 9}}, ",A"},
        {"no input", {}, ""},
    };
    for (const StreamCase& c : cases)
        for (bool reference : {false, true}) {
            const LegacyRun run = Unshrunk(Encode(c.codes), reference);
            EXPECT_EQ(run.error, "") << c.what;
            EXPECT_EQ(run.output, c.expected) << c.what << (reference ? " (reference)" : "");
        }
}

TEST(Unshrink, FullDictionaryAddsNothingAndDecodingGoesOn)
{
    // 7936 single bytes define 257..8191 (each pair of neighbours); then 13-bit codes.
    std::vector<Code> codes;
    std::string expected;
    const auto literal = [](int i) { return static_cast<uint32_t>('a' + (i * 7) % 26); };
    for (int i = 0; i < 7936; ++i) {
        codes.push_back({literal(i), 9});
        expected += static_cast<char>(literal(i));
    }
    for (int size = 9; size < 13; ++size) {
        codes.push_back({256, size});
        codes.push_back({1, size});
    }
    const std::string last = {static_cast<char>(literal(7934)), static_cast<char>(literal(7935))};
    codes.push_back({8191, 13});  // the last entry: two neighbours
    expected += last;
    codes.push_back({'Z', 13});   // would define 8192: nothing is added
    expected += "Z";
    codes.push_back({8191, 13});  // unchanged
    expected += last;
    codes.push_back({257, 13});
    expected += std::string{static_cast<char>(literal(0)), static_cast<char>(literal(1))};
    for (bool reference : {false, true}) {
        const LegacyRun run = Unshrunk(Encode(codes), reference);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, expected) << reference;
    }
}

// ---- The plain reading of the method -----------------------------------------------------------
//
// Tables of signed 16-bit prefixes with bit 15 as the clear's mark, the next free code moved
// upward one code at a time, the string pushed on a stack and popped; the same three stops for
// invalid data as the decoder.

class ReferenceUnshrink {
public:
    explicit ReferenceUnshrink(const std::string& data) : data_(data) {}

    std::string Run()
    {
        std::vector<int16_t> prefix(8193, -1);
        std::vector<uint8_t> suffix(8193, 0);
        for (int i = 0; i < 256; ++i) {
            prefix[static_cast<size_t>(i)] = 0;
            suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        }
        std::string out;
        int size = 9;
        int nextFree = 257;
        int code;
        if (!Read(size, code))
            return out;
        int previous = code;
        uint8_t lastChar = static_cast<uint8_t>(code);
        out += static_cast<char>(lastChar);
        for (;;) {
            if (!Read(size, code))
                return out;
            while (code == 256) {
                int sub;
                if (!Read(size, sub))
                    return out;
                if (sub == 1) {
                    if (++size > 13)
                        return out;
                } else if (sub == 2) {
                    for (int c = 257; c < nextFree; ++c)
                        prefix[static_cast<size_t>(c)] = static_cast<int16_t>(prefix[static_cast<size_t>(c)] | 0x8000);
                    for (int c = 257; c < nextFree; ++c) {
                        const int p = prefix[static_cast<size_t>(c)] & 0x7FFF;
                        if (p >= 257) {
                            if (prefix[static_cast<size_t>(p)] == -1)
                                return out;  // would become 0x7FFF
                            prefix[static_cast<size_t>(p)] = static_cast<int16_t>(prefix[static_cast<size_t>(p)] & 0x7FFF);
                        }
                    }
                    for (int c = 257; c < nextFree; ++c)
                        if ((prefix[static_cast<size_t>(c)] & 0x8000) != 0)
                            prefix[static_cast<size_t>(c)] = -1;
                    nextFree = 257;
                    while (nextFree < 8192 && prefix[static_cast<size_t>(nextFree)] != -1)
                        ++nextFree;
                }
                if (!Read(size, code))
                    return out;
            }
            const int incoming = code;
            std::vector<uint8_t> stack;
            if (prefix[static_cast<size_t>(code)] == -1) {
                stack.push_back(lastChar);
                code = previous;
            }
            while (code >= 257) {
                if (stack.size() == 8193)
                    return out;
                if (prefix[static_cast<size_t>(code)] == -1) {
                    stack.push_back(lastChar);
                    code = previous;
                } else {
                    stack.push_back(suffix[static_cast<size_t>(code)]);
                    code = prefix[static_cast<size_t>(code)];
                }
            }
            lastChar = suffix[static_cast<size_t>(code)];
            out += static_cast<char>(lastChar);
            while (!stack.empty()) {
                out += static_cast<char>(stack.back());
                stack.pop_back();
            }
            if (nextFree < 8192) {
                prefix[static_cast<size_t>(nextFree)] = static_cast<int16_t>(previous);
                suffix[static_cast<size_t>(nextFree)] = lastChar;
                while (nextFree < 8192 && prefix[static_cast<size_t>(nextFree)] != -1)
                    ++nextFree;
            }
            previous = incoming;
        }
    }

private:
    // A code counts only when all its bits are there; the decoder sees the end of the input then.
    bool Read(int bits, int& value)
    {
        if (position_ + static_cast<size_t>(bits) > data_.size() * 8)
            return false;
        value = 0;
        for (int i = 0; i < bits; ++i, ++position_)
            value |= ((static_cast<uint8_t>(data_[position_ / 8]) >> (position_ % 8)) & 1) << i;
        return true;
    }

    const std::string& data_;
    size_t position_ = 0;
};

TEST(Unshrink, EqualsThePlainReadingAndTheReferenceOnRandomCodeStreams)
{
    std::mt19937 random(1);
    const auto rng = [&random] { return static_cast<uint32_t>(random()); };
    for (int round = 0; round < 400; ++round) {
        std::vector<Code> codes;
        int size = 9;
        int defined = 256;  // roughly how far the dictionary reaches
        const int count = 20 + static_cast<int>(rng() % 2500);
        for (int i = 0; i < count && size <= 13; ++i) {
            const uint32_t pick = rng() % 1000;
            if (pick < 8) {
                codes.push_back({256, size});
                codes.push_back({1, size});
                ++size;
            } else if (pick < 30) {
                codes.push_back({256, size});
                codes.push_back({2, size});
            } else if (pick < 33) {
                codes.push_back({256, size});
                codes.push_back({rng() % (1u << size), size});
            } else if (pick < 450) {
                codes.push_back({rng() % 256, size});
                ++defined;
            } else if (pick < 980) {
                const int top = std::min(defined + 2, (1 << size) - 1);
                codes.push_back({257 + rng() % static_cast<uint32_t>(std::max(1, top - 256)), size});
                ++defined;
            } else {
                codes.push_back({rng() % (1u << size), size});
            }
        }
        const std::string data = Encode(codes);
        const std::string expected = ReferenceUnshrink(data).Run();
        const LegacyRun engine = Unshrunk(data);
        ASSERT_EQ(engine.error, "");
        ASSERT_EQ(engine.output, expected) << "round " << round;
        const LegacyRun reference = Unshrunk(data, true);
        ASSERT_EQ(reference.output, expected) << "round " << round;
        ASSERT_EQ(reference.progress, engine.progress);
        ASSERT_EQ(reference.outputAtReport, engine.outputAtReport);
        ASSERT_EQ(reference.crc, engine.crc);
        ASSERT_EQ(reference.bytesRead, engine.bytesRead);
    }
}

}  // namespace
