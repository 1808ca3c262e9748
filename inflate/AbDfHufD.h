// Canonical Huffman codes of Deflate (RFC 1951, 3.2.2) turned into lookup tables.
//
// A decoding entry answers one lookup: bits 0-15 the symbol, bits 16-23 the code length, bits 24-31
// the number of extra bits that follow the symbol. An index that no code reaches gives 0xFFFFFFFF
// (symbol 65535, length 255), which the block decoder refuses.
//
// Decode(bits) behaves as one flat table of 2^LookupBitLength entries indexed by the peeked bits
// (first stream bit lowest). It is stored in two levels so the part that nearly every lookup
// touches stays small: a root table indexed by the low RootBits() bits, whose entries are either
// final or link to a subtable indexed by the bits above. A link entry has length 0; its symbol
// field is the subtable's offset and its extra field the subtable's index width.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

enum TAbDfTreeUsage : uint8_t { tuEncode = 0, tuDecode = 1, tuBoth = 2 };

inline constexpr uint32_t kDfUnusedEntry = 0xFFFFFFFF;

class TAbDfDecodeHuffmanTree {
public:
    // Root index widths, at most (a code no longer than that gets a root of its longest length):
    // large enough that almost every literal/length and distance code is found in the root (the
    // subtables cover the rare long codes), small enough for the first-level cache.
    static constexpr uint32_t kRootBitsLarge = 10;  // alphabets above 32 symbols: literal/length
    static constexpr uint32_t kRootBitsSmall = 8;   // distance and code-length alphabets

    TAbDfDecodeHuffmanTree(int32_t alphabetSize, int32_t lengthLimit, TAbDfTreeUsage usage);

    // Builds the code of symbols 0..count-1 from lengths[startIndex..]. Symbol s >= extraFirst takes
    // extraBits[s - extraFirst] extra bits; the others have none. Lengths that over-subscribe the
    // code space are accepted: a code then wraps to its low `length` bits and later symbols
    // overwrite earlier ones at the same indexes.
    void Build(const int32_t* lengths, int32_t startIndex, int32_t count, std::span<const uint8_t> extraBits,
               int32_t extraFirst);

    // `bits` must already be masked to LookupBitLength() bits.
    uint32_t Decode(uint32_t bits) const;
    uint32_t Encode(int32_t symbol) const;

    int32_t LookupBitLength() const { return lookupBitLength_; }
    uint32_t LookupMask() const { return lookupMask_; }

    // The root table and its index width, for the decoder's fast loop.
    const uint32_t* Table() const { return table_.data(); }
    size_t TableSize() const { return table_.size(); }
    uint32_t RootBits() const { return rootBits_; }

    // The plain definition: the flat table of 2^LookupBitLength entries, symbol by symbol with
    // every code's entry repeated at each index whose low bits equal the reversed code. The
    // two-level tables are held to it by the tests, and over-subscribed lengths are built from it.
    static std::vector<uint32_t> BuildFlatTable(const int32_t* lengths, int32_t count,
                                                std::span<const uint8_t> extraBits, int32_t extraFirst);

private:
    // `counts` holds how many codes each length has (index 0 unused).
    void BuildTwoLevel(const int32_t* lengths, int32_t count, const std::array<int32_t, 16>& counts,
                       std::span<const uint8_t> extraBits, int32_t extraFirst);
    void SplitFlatTable(const std::vector<uint32_t>& flat);

    int32_t alphabetSize_;
    std::vector<uint32_t> table_;
    int32_t lengthLimit_;
    std::vector<uint32_t> encodeTable_;
    uint32_t lookupMask_ = 0;
    int32_t lookupBitLength_ = 0;
    TAbDfTreeUsage treeUsage_;
    uint32_t rootBits_ = 0;
};

// The fixed codes of block type 1, built once and shared read-only.
const TAbDfDecodeHuffmanTree& FixedLiteralTree();
const TAbDfDecodeHuffmanTree& FixedDistanceTree();

// Looks up `bits` (at least the code's bits, more is fine) in a two-level table.
inline uint32_t DfLookup(const uint32_t* table, uint32_t rootBits, uint64_t bits)
{
    uint32_t e = table[bits & ((uint64_t{1} << rootBits) - 1)];
    if ((e & 0x00FF0000u) == 0) [[unlikely]]
        e = table[(e & 0xFFFF) + ((bits >> rootBits) & ((uint64_t{1} << (e >> 24)) - 1))];
    return e;
}
