// Huffman lookup tables: the fixed trees, small codes from their lengths, and the two-level tables
// held to the flat table definition for complete, incomplete and over-subscribed lengths.
#include <gtest/gtest.h>

#include <random>

#include "inflate/AbDfBase.h"
#include "inflate/AbDfHufD.h"

namespace {

// Packs a table entry as the tests compare it: symbol in the low 16 bits, code length from bit 16
// and extra-bit count from bit 24, so Entry(285, 8, 16) is 285 | 8 << 16 | 16 << 24.
uint32_t Entry(uint32_t symbol, uint32_t length, uint32_t extra) { return symbol | (length << 16) | (extra << 24); }

TEST(HuffmanTree, FixedLiteralTree)
{
    const TAbDfDecodeHuffmanTree& tree = FixedLiteralTree();
    // The longest fixed literal/length code has 9 bits, so the table has 512 entries and Decode
    // takes indexes 0..511.
    EXPECT_EQ(tree.LookupBitLength(), 9);
    // Index 0 begins with the 7-bit all-zero code of symbol 256, whose entry fills every index
    // with those 7 low bits clear.
    EXPECT_EQ(tree.Decode(0), Entry(256, 7, 0));
    // Symbol 285 is the 8-bit code 11000101; reversed, index 0xA3 (and 0x1A3).
    EXPECT_EQ(tree.Decode(0xA3), Entry(285, 8, 16));
    // Bit 8 of the index lies past the end of an 8-bit code, so setting it does not change the
    // entry.
    EXPECT_EQ(tree.Decode(0x1A3), Entry(285, 8, 16));
    // Symbols 286 and 287 have codes in the fixed tree but carry 99 in the extra field in place of
    // a bit count.
    EXPECT_EQ(tree.Decode(0x63), Entry(286, 8, 99));  // 11000110
    EXPECT_EQ(tree.Decode(0xE3), Entry(287, 8, 99));  // 11000111
    // Encode puts the bit-reversed code where Decode puts the symbol and keeps the same length and
    // extra fields.
    EXPECT_EQ(tree.Encode(285), Entry(0xA3, 8, 16));
    // 0x200 is one past the 512-entry table.
    EXPECT_THROW(tree.Decode(0x200), EAssertionFailed);
}

TEST(HuffmanTree, FixedDistanceTree)
{
    const TAbDfDecodeHuffmanTree& tree = FixedDistanceTree();
    // Every fixed distance code has 5 bits, giving 32 entries; codes 30 and 31 are included with
    // 14 extra bits each.
    EXPECT_EQ(tree.LookupBitLength(), 5);
    EXPECT_EQ(tree.Decode(0), Entry(0, 5, 0));
    EXPECT_EQ(tree.Decode(0x0F), Entry(30, 5, 14));  // 11110 reversed
    EXPECT_EQ(tree.Decode(0x1F), Entry(31, 5, 14));
}

TEST(HuffmanTree, CodesFromLengths)
{
    // Lengths {2, 1, 3, 3} give the codes 10, 0, 110, 111.
    const int32_t lengths[] = {2, 1, 3, 3};
    // A 4-symbol alphabet with lengths up to 15; tuBoth also fills the Encode side used below.
    TAbDfDecodeHuffmanTree tree(4, 15, tuBoth);
    // Lengths are read from offset 0 for 4 symbols, and the empty extra table leaves every extra
    // field 0.
    tree.Build(lengths, 0, 4, {}, 4);
    EXPECT_EQ(tree.LookupBitLength(), 3);
    // Index bits are read from the lowest up. Index 3 is 011, with first bits 1, 1, 0, so code 110
    // and symbol 2. Every even index starts with bit 0, so it gives symbol 1.
    const uint32_t expected[8] = {Entry(1, 1, 0), Entry(0, 2, 0), Entry(1, 1, 0), Entry(2, 3, 0),
                                  Entry(1, 1, 0), Entry(0, 2, 0), Entry(1, 1, 0), Entry(3, 3, 0)};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(tree.Decode(i), expected[i]) << i;
    EXPECT_EQ(tree.Encode(0), Entry(1, 2, 0));  // 10 reversed is 01
    EXPECT_EQ(tree.Encode(2), Entry(3, 3, 0));  // 110 reversed is 011
}

TEST(HuffmanTree, SingleCodeFillsHalfTheTable)
{
    const int32_t lengths[] = {0, 1};
    TAbDfDecodeHuffmanTree tree(2, 15, tuDecode);
    tree.Build(lengths, 0, 2, {}, 2);
    // A lone length-1 code takes code 0. No code starts with 1, so index 1 is left as
    // kDfUnusedEntry and the build still succeeds.
    EXPECT_EQ(tree.LookupBitLength(), 1);
    EXPECT_EQ(tree.Decode(0), Entry(1, 1, 0));
    EXPECT_EQ(tree.Decode(1), kDfUnusedEntry);
}

TEST(HuffmanTree, AllLengthsZero)
{
    const int32_t lengths[5] = {};
    TAbDfDecodeHuffmanTree tree(5, 15, tuDecode);
    tree.Build(lengths, 0, 5, {}, 5);
    // With no codes the table has a single entry, index 0, which is unused; index 1 is already out
    // of range.
    EXPECT_EQ(tree.LookupBitLength(), 0);
    EXPECT_EQ(tree.Decode(0), kDfUnusedEntry);
    EXPECT_THROW(tree.Decode(1), EAssertionFailed);
}

TEST(HuffmanTree, Assertions)
{
    // A one-symbol alphabet is refused at construction.
    EXPECT_THROW(TAbDfDecodeHuffmanTree(1, 15, tuBoth), EAssertionFailed);
    const int32_t lengths[] = {8, 1};
    TAbDfDecodeHuffmanTree tree(2, 7, tuBoth);
    try {
        tree.Build(lengths, 0, 2, {}, 2);
        FAIL();
    } catch (const EAssertionFailed& e) {
        // rfind at position 0 checks only that the message starts with this text.
        EXPECT_EQ(e.Message().rfind("TAbDfDecodeHuffmanTree.Build: a code length is greater than 7", 0), 0u);
    }
    const int32_t ok[] = {1, 0};
    // A failed Build does not stop the same tree from being built again.
    tree.Build(ok, 0, 2, {}, 2);
    // Symbol 1 has length 0 and so no code, and symbol 2 lies past the two-symbol alphabet.
    EXPECT_THROW(tree.Encode(1), EAssertionFailed);
    EXPECT_THROW(tree.Encode(2), EAssertionFailed);
}

// Random length sets of every shape, including over-subscribed ones and ones with codes longer
// than the root: every index decodes as in the flat table, and no store leaves the table.
TEST(HuffmanTree, TwoLevelTablesEqualFlatTable)
{
    // A fixed seed makes any failing round reproducible.
    std::mt19937 rng(31337);
    for (int round = 0; round < 3000; ++round) {
        // Rounds cycle through alphabets of 30, 286 and 19 symbols, the last with the 7-bit limit
        // of code-length codes.
        const int32_t alphabet = round % 3 == 0 ? 30 : round % 3 == 1 ? 286 : 19;
        const int32_t limit = alphabet == 19 ? 7 : 15;
        const int32_t count = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(alphabet));
        // Five zeros pad the front. Build gets offset 5 and the flat table gets a pointer 5 past
        // the start, so both read the same lengths.
        std::vector<int32_t> lengths(static_cast<size_t>(count) + 5, 0);
        // Shapes 2 and 3 both take the long-code branch, and shape 3 then replaces those lengths.
        const int shape = static_cast<int>(rng() % 4);
        for (int32_t s = 0; s < count; ++s) {
            if (shape == 0)  // sparse: incomplete codes
                lengths[static_cast<size_t>(s) + 5] = rng() % 4 == 0 ? 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(limit)) : 0;
            else if (shape == 1)  // anything: mostly over-subscribed
                lengths[static_cast<size_t>(s) + 5] = static_cast<int32_t>(rng() % static_cast<uint32_t>(limit + 1));
            else  // long codes
                lengths[static_cast<size_t>(s) + 5] = limit - static_cast<int32_t>(rng() % 3);
        }
        if (shape == 3) {
            // A complete code: lengths from a random binary tree split.
            std::fill(lengths.begin(), lengths.end(), 0);
            // Splitting a leaf deepens it and adds a sibling at the new depth, so the code stays
            // complete: {0} gives {1, 1}, and splitting the first of those gives {2, 1, 2}. A leaf
            // already at the limit ends the loop early, so there can be fewer lengths than count.
            std::vector<int32_t> leaves = {0};
            while (static_cast<int32_t>(leaves.size()) < count) {
                const size_t pick = rng() % leaves.size();
                if (leaves[pick] >= limit)
                    break;
                const int32_t depth = ++leaves[pick];
                leaves.push_back(depth);
            }
            for (size_t i = 0; i < leaves.size(); ++i)
                lengths[i + 5] = leaves[i];
        }
        // Every symbol gets 3 extra bits.
        const std::vector<uint8_t> extra(static_cast<size_t>(alphabet), 3);
        TAbDfDecodeHuffmanTree tree(alphabet, limit, tuDecode);
        tree.Build(lengths.data(), 5, count, extra, alphabet / 2);
        const std::vector<uint32_t> flat =
            TAbDfDecodeHuffmanTree::BuildFlatTable(lengths.data() + 5, count, extra, alphabet / 2);
        // The flat table has one entry per index, so its size fixes the table size the two-level
        // tree must report.
        ASSERT_EQ(flat.size(), size_t{1} << tree.LookupBitLength());
        for (uint32_t i = 0; i < flat.size(); ++i)
            ASSERT_EQ(tree.Decode(i), flat[i]) << "round " << round << " index " << i;
    }
}

}  // namespace
