// Explode (method 6): Shannon-Fano trees, the four variants, copies, and invalid data, on the
// engine and on the reference (tests/support/LegacyReference.h).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/LegacyZip.h"

namespace {

// Writes `value`'s low `bits` bits, most significant first: how a Shannon-Fano code is sent.
void PutCode(BitWriter& w, uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i)
        w.Put((value >> i) & 1u, 1);
}

// A tree whose `count` entries all have `length` bits: entry k gets code count − 1 − k (codes are
// assigned from the last entry up, counting from 0).
void PutUniformTree(BitWriter& w, int count, int length)
{
    w.Put(static_cast<uint32_t>(count / 16 - 1), 8);
    for (int i = 0; i < count / 16; ++i)
        w.Put(0xF0u | static_cast<uint32_t>(length - 1), 8);
}

struct Variant {
    bool bigDictionary;
    bool literalTree;
};

// A stream with uniform trees: literal codes of 8 bits, length and distance codes of 6.
class ImplodeWriter {
public:
    explicit ImplodeWriter(Variant v) : v_(v)
    {
        if (v.literalTree)
            PutUniformTree(w_, 256, 8);
        PutUniformTree(w_, 64, 6);
        PutUniformTree(w_, 64, 6);
    }
    ImplodeWriter& Literal(uint8_t b)
    {
        w_.Put(1, 1);
        if (v_.literalTree)
            PutCode(w_, 255u - b, 8);
        else
            w_.Put(b, 8);
        return *this;
    }
    ImplodeWriter& Literals(const std::string& s)
    {
        for (char c : s)
            Literal(static_cast<uint8_t>(c));
        return *this;
    }
    // A copy of `distance` (1..4096 or 8192) and `length` bytes.
    ImplodeWriter& Copy(int distance, int length)
    {
        const int lowBits = v_.bigDictionary ? 7 : 6;
        const int d = distance - 1;
        w_.Put(0, 1).Put(static_cast<uint32_t>(d & ((1 << lowBits) - 1)), lowBits);
        PutCode(w_, 63u - static_cast<uint32_t>(d >> lowBits), 6);
        const int symbol = length - MinMatch();
        if (symbol >= 63) {
            PutCode(w_, 0, 6);  // symbol 63
            w_.Put(static_cast<uint32_t>(symbol - 63), 8);
        } else {
            PutCode(w_, 63u - static_cast<uint32_t>(symbol), 6);
        }
        return *this;
    }
    int MinMatch() const { return v_.literalTree ? 3 : 2; }
    BitWriter& Bits() { return w_; }
    const std::string& Data() const { return w_.Bytes(); }

private:
    Variant v_;
    BitWriter w_;
};

LegacyRun Exploded(const std::string& data, Variant v, int32_t size, bool reference = false)
{
    RawSettings settings;
    settings.method = 6;
    settings.dictionarySize = v.bigDictionary ? 2 : 1;
    settings.treeCount = v.literalTree ? 3 : 2;
    settings.uncompressedSize = size;
    settings.reference = reference;
    return DecodeRaw(data, settings);
}

void AppendCopy(std::string& out, int distance, int length)
{
    for (int i = 0; i < length; ++i) {
        const auto source = static_cast<int64_t>(out.size()) - distance;
        out += source < 0 ? '\0' : out[static_cast<size_t>(source)];
    }
}

std::string Filler(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += static_cast<char>((i * 101 + i / 256) & 0xFF);
    return s;
}

// ---- Trees ---------------------------------------------------------------------------------------

// A helper (the engine's or the reference) reading `bytes` directly, so that trees can be read and
// symbols decoded by hand.
template <class Helper>
struct DirectHelper {
    explicit DirectHelper(const std::string& bytes)
    {
        in.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        in.SetPosition(0);
        helper = std::make_unique<Helper>(&in, nullptr, &out);
    }
    TMemoryStream in;
    TMemoryStream out;
    std::unique_ptr<Helper> helper;
};

// The engine's trees and the reference's, read and decoded alike.
struct EngineTree {
    using Helper = TAbUnzipHelper;
    TAbSfTree tree;
    bool Read(Helper& helper, int count) { return ReadSFTree(helper, tree, count); }
    uint8_t Decode(Helper& helper) const { return DecodeSFSymbol(helper, tree); }
};
struct ReferenceTree {
    using Helper = legacy_reference::Helper;
    std::vector<legacy_reference::SfCode> tree;
    bool Read(Helper& helper, int count) { return legacy_reference::ReadSfTree(helper, tree, count); }
    uint8_t Decode(Helper& helper) const { return legacy_reference::DecodeSfSymbol(helper, tree); }
};

TEST(ExplodeTrees, DescriptionByteGivesRepeatCountAndBitLength)
{
    BitWriter w;
    w.Put(0, 8).Put(0x23, 8);  // one description byte: 2 + 1 entries of 3 + 1 bits
    DirectHelper<TAbUnzipHelper> d(w.Bytes());
    TAbSfTree tree;
    ASSERT_TRUE(ReadSFTree(*d.helper, tree, 64));
    // 61 undescribed entries (length 0) sort first; then values 0, 1, 2 of length 4, whose codes
    // before reversal are 0x2000, 0x1000 and 0x0000.
    for (int i = 0; i < 61; ++i)
        EXPECT_EQ(tree.Entries[i].BitLength, 0);
    const uint16_t reversed[] = {0x0004, 0x0008, 0x0000};
    const uint16_t leftAligned[] = {0x2000, 0x1000, 0x0000};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(tree.Entries[61 + k].BitLength, 4);
        EXPECT_EQ(tree.Entries[61 + k].Value, k);
        EXPECT_EQ(tree.Entries[61 + k].Code, reversed[k]);
    }
    // The reference keeps the described entries only, with their codes before reversal.
    DirectHelper<legacy_reference::Helper> r(w.Bytes());
    std::vector<legacy_reference::SfCode> codes;
    ASSERT_TRUE(legacy_reference::ReadSfTree(*r.helper, codes, 64));
    ASSERT_EQ(codes.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(codes[k].length, 4);
        EXPECT_EQ(codes[k].value, k);
        EXPECT_EQ(codes[k].code, leftAligned[k]);
    }
}

struct DecodeCase {
    uint32_t bits;  // input bits, first in bit 0
    int count;      // how many of them are sent
    uint8_t symbol;
    int consumed;
};

template <class Tree>
void ExpectDecoded(const std::string& bytes, const DecodeCase& c)
{
    DirectHelper<typename Tree::Helper> d(bytes);
    Tree tree;
    ASSERT_TRUE(tree.Read(*d.helper, 64));
    EXPECT_EQ(tree.Decode(*d.helper), c.symbol) << std::hex << c.bits;
    EXPECT_EQ(d.helper->GetBits(16), 0x5A5Au) << "consumed other than " << c.consumed;
}

TEST(ExplodeTrees, DecodingFollowsTheReversedCodes)
{
    // Two entries of length 1: before reversal the later one gets 0x0000, the earlier 0x8000, so
    // input bit 0 selects value 1 and bit 1 value 0. Then the 0x23 tree: 0000 -> 2, 0010 -> 0,
    // 0001 -> 1, and a sequence no code matches gives 0 after 4 bits (the longest length).
    const struct {
        uint32_t description;
        std::vector<DecodeCase> cases;
    } trees[] = {
        {0x10, {{0b0, 1, 1, 1}, {0b1, 1, 0, 1}}},
        {0x23, {{0b0000, 4, 2, 4}, {0b0100, 4, 0, 4}, {0b1000, 4, 1, 4}, {0b1111, 4, 0, 4}, {0b0110, 4, 0, 4}}},
    };
    for (const auto& t : trees)
        for (const DecodeCase& c : t.cases) {
            BitWriter w;
            w.Put(0, 8).Put(t.description, 8).Put(c.bits, c.count).Put(0x5A5A, 16);
            ExpectDecoded<EngineTree>(w.Bytes(), c);
            ExpectDecoded<ReferenceTree>(w.Bytes(), c);
        }
}

TEST(ExplodeTrees, ADescriptionCoveringMoreEntriesThanTheTreeHasIsRefused)
{
    BitWriter w;
    w.Put(4, 8);
    for (int i = 0; i < 5; ++i)
        w.Put(0xF5, 8);  // 80 entries of 6 bits for a 64-entry tree
    DirectHelper<TAbUnzipHelper> d(w.Bytes());
    EXPECT_FALSE(EngineTree().Read(*d.helper, 64));
    DirectHelper<legacy_reference::Helper> r(w.Bytes());
    EXPECT_FALSE(ReferenceTree().Read(*r.helper, 64));
    // Within Explode it stops decoding: nothing is produced.
    BitWriter stream;
    PutUniformTree(stream, 64, 6);
    stream.Put(4, 8);
    for (int i = 0; i < 5; ++i)
        stream.Put(0xF5, 8);
    stream.Put(0xFFFF, 16);
    for (bool reference : {false, true}) {
        const LegacyRun run = Exploded(stream.Bytes(), {false, false}, 100, reference);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, "") << reference;
    }
}

// ---- Streams -------------------------------------------------------------------------------------

TEST(Explode, CopiesInEveryVariant)
{
    for (const Variant v : {Variant{false, false}, Variant{true, false}, Variant{false, true}, Variant{true, true}}) {
        const int window = v.bigDictionary ? 8192 : 4096;
        ImplodeWriter w(v);
        std::string expected = Filler(window + 50);
        w.Literals(expected);
        const struct {
            int distance, length;
        } copies[] = {{window, w.MinMatch()}, {1, 40}, {3, 63 + w.MinMatch() - 1}, {window - 1, 63 + w.MinMatch()},
                      {77, 63 + 255 + w.MinMatch()}, {2, w.MinMatch() + 5}};
        for (const auto& c : copies) {
            w.Copy(c.distance, c.length);
            AppendCopy(expected, c.distance, c.length);
        }
        w.Literals("end");
        expected += "end";
        for (bool reference : {false, true}) {
            const LegacyRun run = Exploded(w.Data(), v, static_cast<int32_t>(expected.size()), reference);
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(run.output, expected) << v.bigDictionary << v.literalTree << reference;
        }
    }
}

TEST(Explode, EightKTwoTreesLowBits7FHigh63LengthSymbol0CopiesTwoBytesFrom8192Back)
{
    ImplodeWriter w({true, false});
    std::string expected = Filler(9000);
    w.Literals(expected);
    // By hand: a 0 bit, low bits 0x7F, distance symbol 63 (code 000000), length symbol 0 (111111).
    w.Bits().Put(0, 1).Put(0x7F, 7);
    PutCode(w.Bits(), 0, 6);
    PutCode(w.Bits(), 63, 6);
    expected += expected.substr(9000 - 8192, 2);
    for (bool reference : {false, true})
        EXPECT_EQ(Exploded(w.Data(), {true, false}, 9002, reference).output, expected) << reference;
}

TEST(Explode, LengthSymbol63PlusByte255WithThreeTreesCopies321Bytes)
{
    ImplodeWriter w({false, true});
    w.Literals("abcde");
    w.Bits().Put(0, 1).Put(4, 6);  // distance 5
    PutCode(w.Bits(), 63, 6);       // high part 0
    PutCode(w.Bits(), 0, 6);        // length symbol 63
    w.Bits().Put(255, 8);
    std::string expected = "abcde";
    AppendCopy(expected, 5, 321);
    for (bool reference : {false, true})
        EXPECT_EQ(Exploded(w.Data(), {false, true}, 326, reference).output, expected);
}

TEST(Explode, CopiesReachingBeforeTheStartGiveZeros)
{
    for (const Variant v : {Variant{false, false}, Variant{true, true}}) {
        ImplodeWriter w(v);
        w.Literals("xy").Copy(4, 6);
        for (bool reference : {false, true})
            EXPECT_EQ(Exploded(w.Data(), v, 8, reference).output, std::string("xy\0\0xy\0\0", 8));
    }
}

TEST(Explode, TheSizeIsCheckedOnlyBetweenSymbolsAndACopyIsNotCut)
{
    ImplodeWriter w({false, false});
    w.Literals("ab").Copy(2, 10).Literals("c");
    for (bool reference : {false, true})
        EXPECT_EQ(Exploded(w.Data(), {false, false}, 3, reference).output, "ababababab" "ab") << reference;
}

TEST(Explode, ASymbolRunningPastTheEndOfTheInputIsStillOutput)
{
    // Two trees (10 bytes), a literal 'A', then a literal whose last two bits are missing. The
    // missing bits come from the byte the reader still holds: its 6 remaining bits 000010, so the
    // low bits 10 repeat and the byte reads 10 000010 = 0x82.
    ImplodeWriter w({false, false});
    w.Literal('A').Literal(0x42);
    std::string data = w.Data();
    ASSERT_EQ(data.size(), 13u);
    data.resize(12);
    for (bool reference : {false, true}) {
        const LegacyRun run = Exploded(data, {false, false}, 10, reference);
        EXPECT_EQ(run.output, "A\x82");
    }
}

}  // namespace
