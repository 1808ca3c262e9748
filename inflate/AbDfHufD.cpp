#include "inflate/AbDfHufD.h"

#include <array>
#include <cstring>
#include <string>

#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"

namespace {

constexpr int32_t kMaxCodeLength = 15;

constexpr std::array<uint8_t, 256> MakeReversedBytes()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b))
                r |= 0x80 >> b;
        t[i] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// The low `length` bits of `code`, in reverse order: the code as the stream delivers it, first bit
// lowest. A code that ran past its length's range (over-subscribed lengths) keeps its low bits.
inline uint32_t ReverseCode(uint32_t code, int32_t length)
{
    const uint32_t r16 = (uint32_t{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
    return r16 >> (16 - length);
}

inline uint32_t MakeEntry(uint32_t symbol, int32_t length, uint32_t extra)
{
    return symbol | (static_cast<uint32_t>(length) << 16) | (extra << 24);
}

uint8_t ExtraOf(int32_t symbol, std::span<const uint8_t> extraBits, int32_t extraFirst)
{
    if (symbol < extraFirst)
        return 0;
    const auto at = static_cast<size_t>(symbol - extraFirst);
    BX_ASSERT(at < extraBits.size(), "TAbDfDecodeHuffmanTree.Build: no extra-bit count for a symbol");
    return extraBits[at];
}

// First code of each length (RFC 1951 3.2.2). Wraps past the range of a length when the lengths
// over-subscribe the code space; only the low bits of a code are ever used.
std::array<uint32_t, kMaxCodeLength + 1> FirstCodes(const std::array<int32_t, kMaxCodeLength + 1>& counts)
{
    std::array<uint32_t, kMaxCodeLength + 1> next{};
    uint32_t code = 0;
    for (int32_t len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + static_cast<uint32_t>(len == 1 ? 0 : counts[len - 1])) << 1;
        next[len] = code;
    }
    return next;
}

std::array<int32_t, kMaxCodeLength + 1> CountLengths(const int32_t* lengths, int32_t count, int32_t& longest)
{
    std::array<int32_t, kMaxCodeLength + 1> counts{};
    longest = 0;
    for (int32_t i = 0; i < count; ++i) {
        counts[lengths[i]]++;
        longest = std::max(longest, lengths[i]);
    }
    counts[0] = 0;
    return counts;
}

bool OverSubscribed(const std::array<int32_t, kMaxCodeLength + 1>& counts)
{
    int64_t left = 1;
    for (int32_t len = 1; len <= kMaxCodeLength; ++len) {
        left = (left << 1) - counts[len];
        if (left < 0)
            return true;
    }
    return false;
}

}  // namespace

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(int32_t alphabetSize, int32_t lengthLimit, TAbDfTreeUsage usage)
    : alphabetSize_(alphabetSize), lengthLimit_(lengthLimit), treeUsage_(usage)
{
    BX_ASSERT(alphabetSize >= 2, "TAbDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
    BX_ASSERT(lengthLimit >= 1 && lengthLimit <= kMaxCodeLength,
              "TAbDfDecodeHuffmanTree.Create: the length limit must be between 1 and 15");
    if (usage != tuDecode)
        encodeTable_.assign(static_cast<size_t>(alphabetSize), 0);
}

std::vector<uint32_t> TAbDfDecodeHuffmanTree::BuildFlatTable(const int32_t* lengths, int32_t count,
                                                             std::span<const uint8_t> extraBits, int32_t extraFirst)
{
    int32_t longest = 0;
    const auto counts = CountLengths(lengths, count, longest);
    auto next = FirstCodes(counts);
    std::vector<uint32_t> flat(size_t{1} << longest, kDfUnusedEntry);
    for (int32_t s = 0; s < count; ++s) {
        const int32_t len = lengths[s];
        if (len == 0)
            continue;
        const uint32_t entry = MakeEntry(static_cast<uint32_t>(s), len, ExtraOf(s, extraBits, extraFirst));
        for (size_t i = ReverseCode(next[len]++, len); i < flat.size(); i += size_t{1} << len)
            flat[i] = entry;
    }
    return flat;
}

void TAbDfDecodeHuffmanTree::Build(const int32_t* lengths, int32_t startIndex, int32_t count,
                                   std::span<const uint8_t> extraBits, int32_t extraFirst)
{
    BX_ASSERT(count >= 0 && count <= alphabetSize_, "TAbDfDecodeHuffmanTree.Build: more symbols than the alphabet holds");
    const int32_t* lens = lengths + startIndex;
    for (int32_t s = 0; s < count; ++s) {
        BX_ASSERT(lens[s] >= 0, "TAbDfDecodeHuffmanTree.Build: a code length is negative");
        if (lens[s] > lengthLimit_) [[unlikely]] {
            const std::string text =
                "TAbDfDecodeHuffmanTree.Build: a code length is greater than " + std::to_string(lengthLimit_);
            AssertionFailed(text.c_str(), __FILE__, __LINE__);
        }
    }
    int32_t longest = 0;
    const auto counts = CountLengths(lens, count, longest);
    lookupBitLength_ = longest;
    lookupMask_ = ~((uint32_t{1} << longest) - 1);

    if (treeUsage_ != tuDecode) {
        auto next = FirstCodes(counts);
        for (int32_t s = 0; s < count; ++s) {
            const int32_t len = lens[s];
            encodeTable_[static_cast<size_t>(s)] =
                len == 0 ? kDfUnusedEntry
                         : MakeEntry(ReverseCode(next[len]++, len), len, ExtraOf(s, extraBits, extraFirst));
        }
    }
    if (treeUsage_ == tuEncode)
        return;

    rootBits_ = static_cast<uint32_t>(
        std::min<int32_t>(longest, static_cast<int32_t>(alphabetSize_ > 32 ? kRootBitsLarge : kRootBitsSmall)));
    if (OverSubscribed(counts))
        SplitFlatTable(BuildFlatTable(lens, count, extraBits, extraFirst));
    else
        BuildTwoLevel(lens, count, counts, extraBits, extraFirst);
}

// Codes of a prefix code that share their first rootBits_ bits are neighbours in canonical order,
// and none of them is a prefix of another, so each index of the flat table is reached by at most one
// code and the two levels can be filled in any order.
void TAbDfDecodeHuffmanTree::BuildTwoLevel(const int32_t* lens, int32_t count, const std::array<int32_t, 16>& counts,
                                           std::span<const uint8_t> extraBits, int32_t extraFirst)
{
    const int32_t longest = lookupBitLength_;
    const uint32_t rootSize = uint32_t{1} << rootBits_;
    table_.assign(rootSize, kDfUnusedEntry);

    // First pass: the longest code below each root index decides its subtable's size.
    std::array<uint8_t, size_t{1} << kRootBitsLarge> subLength{};
    auto next = FirstCodes(counts);
    for (int32_t s = 0; s < count; ++s) {
        const int32_t len = lens[s];
        if (len == 0)
            continue;
        const uint32_t rev = ReverseCode(next[len]++, len);
        if (static_cast<uint32_t>(len) <= rootBits_) {
            const uint32_t entry = MakeEntry(static_cast<uint32_t>(s), len, ExtraOf(s, extraBits, extraFirst));
            for (uint32_t i = rev; i < rootSize; i += uint32_t{1} << len)
                table_[i] = entry;
        } else {
            auto& sub = subLength[rev & (rootSize - 1)];
            sub = static_cast<uint8_t>(std::max<int32_t>(sub, len));
        }
    }
    if (static_cast<uint32_t>(longest) <= rootBits_)
        return;

    // Long codes are few: the root indexes are scanned 8 at a time for those that have one (a root
    // this wide has at least 8 indexes).
    static_assert(kRootBitsSmall >= 3);
    for (uint32_t group = 0; group < rootSize; group += 8) {
        uint64_t any;
        std::memcpy(&any, subLength.data() + group, 8);
        if (any == 0)
            continue;
        for (uint32_t r = group; r < group + 8; ++r) {
            if (subLength[r] == 0)
                continue;
            const uint32_t subBits = subLength[r] - rootBits_;
            table_[r] = static_cast<uint32_t>(table_.size()) | (subBits << 24);
            table_.resize(table_.size() + (size_t{1} << subBits), kDfUnusedEntry);
        }
    }
    // Second pass: the long codes into their subtables.
    next = FirstCodes(counts);
    for (int32_t s = 0; s < count; ++s) {
        const int32_t len = lens[s];
        if (len == 0)
            continue;
        const uint32_t rev = ReverseCode(next[len]++, len);
        if (static_cast<uint32_t>(len) <= rootBits_)
            continue;
        const uint32_t link = table_[rev & (rootSize - 1)];
        uint32_t* sub = table_.data() + (link & 0xFFFF);
        const uint32_t subSize = uint32_t{1} << (link >> 24);
        const uint32_t entry = MakeEntry(static_cast<uint32_t>(s), len, ExtraOf(s, extraBits, extraFirst));
        for (uint32_t i = rev >> rootBits_; i < subSize; i += uint32_t{1} << (len - static_cast<int32_t>(rootBits_)))
            sub[i] = entry;
    }
}

// Over-subscribed lengths: codes overlap and the last symbol written wins, so the flat table is
// built as defined and then cut into two levels. A root index whose flat entries are all the same
// keeps that entry; any other gets a full subtable.
void TAbDfDecodeHuffmanTree::SplitFlatTable(const std::vector<uint32_t>& flat)
{
    const uint32_t rootSize = uint32_t{1} << rootBits_;
    const uint32_t subBits = static_cast<uint32_t>(lookupBitLength_) - rootBits_;
    const uint32_t subSize = uint32_t{1} << subBits;
    table_.assign(rootSize, kDfUnusedEntry);
    for (uint32_t r = 0; r < rootSize; ++r) {
        bool same = true;
        for (uint32_t k = 1; k < subSize && same; ++k)
            same = flat[r + (k << rootBits_)] == flat[r];
        if (same) {
            table_[r] = flat[r];
            continue;
        }
        table_[r] = static_cast<uint32_t>(table_.size()) | (subBits << 24);
        for (uint32_t k = 0; k < subSize; ++k)
            table_.push_back(flat[r + (k << rootBits_)]);
    }
}

uint32_t TAbDfDecodeHuffmanTree::Decode(uint32_t bits) const
{
    BX_ASSERT((bits & lookupMask_) == 0,
              "TAbDfDecodeHuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
    return DfLookup(table_.data(), rootBits_, bits);
}

uint32_t TAbDfDecodeHuffmanTree::Encode(int32_t symbol) const
{
    BX_ASSERT(symbol >= 0 && symbol < alphabetSize_,
              "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const uint32_t entry = encodeTable_.empty() ? kDfUnusedEntry : encodeTable_[static_cast<size_t>(symbol)];
    BX_ASSERT(entry != kDfUnusedEntry, "TAbDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
    return entry;
}

namespace {

TAbDfDecodeHuffmanTree MakeFixedLiteralTree()
{
    std::array<int32_t, 288> lengths{};
    for (int32_t s = 0; s < 288; ++s)
        lengths[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    TAbDfDecodeHuffmanTree tree(288, 15, tuBoth);
    tree.Build(lengths.data(), 0, 288, kDfLengthExtraBits, 257);
    return tree;
}

TAbDfDecodeHuffmanTree MakeFixedDistanceTree()
{
    std::array<int32_t, 32> lengths{};
    lengths.fill(5);
    TAbDfDecodeHuffmanTree tree(32, 15, tuBoth);
    tree.Build(lengths.data(), 0, 32, kDfDistanceExtraBits, 0);
    return tree;
}

}  // namespace

const TAbDfDecodeHuffmanTree& FixedLiteralTree()
{
    static const TAbDfDecodeHuffmanTree tree = MakeFixedLiteralTree();
    return tree;
}

const TAbDfDecodeHuffmanTree& FixedDistanceTree()
{
    static const TAbDfDecodeHuffmanTree tree = MakeFixedDistanceTree();
    return tree;
}
