// The legacy decoders: Unshrink (method 1), Unreduce (methods 2 to 5), Explode (method 6). Each
// reads bits from the helper and hands it every produced byte; invalid data ends decoding quietly
// (the extraction's CRC check reports the damage), and every loop is bounded by input or output.
#include <algorithm>
#include <array>
#include <memory>

#include "archive/AbExcept.h"
#include "unzip/AbUnzPrc.h"

// ---- Unshrink ------------------------------------------------------------------------------------
//
// Format notes: LZW, codes of 9 to 13 bits read least significant bit first. Codes 0-255 are bytes,
// 256 is a control code, 257-8191 are dictionary strings (prefix code + one suffix byte). After
// 256, sub-code 1 widens the codes by one bit and sub-code 2 frees every string that is no other
// string's prefix ("partial clear"); freed codes are reused lowest first. A code that is not
// defined yet (the string being built) stands for the previous string plus its first byte.
// Decoding ends only at the end of the input.

namespace {

constexpr int kLzwCodes = 8193;     // codes 0..8192; 8192 marks a full dictionary
constexpr int kLzwFirstFree = 257;
constexpr int kLzwFull = 8192;
constexpr int kLzwMaxCodeSize = 13;  // 2^13 = 8192 codes: valid data never goes wider
constexpr int16_t kFreeCode = -1;
constexpr int16_t kClearMark = static_cast<int16_t>(0x8000);

struct LzwTables {
    int16_t prefix[kLzwCodes];
    uint8_t suffix[kLzwCodes];
    // A string in reverse; one slot more than the 8193 a string may fill, for its first byte.
    uint8_t stack[kLzwCodes + 1];
};

// Frees the codes from 257 to nextFree − 1 that are no other code's prefix; returns the new lowest
// free code. Codes at or above nextFree are not examined. Every code below nextFree is in use, so
// every prefix looked at is a code below 8192.
int PartialClear(LzwTables& t, int nextFree)
{
    for (int code = kLzwFirstFree; code < nextFree; ++code)
        t.prefix[code] = static_cast<int16_t>(t.prefix[code] | kClearMark);
    for (int code = kLzwFirstFree; code < nextFree; ++code) {
        const int parent = t.prefix[code] & 0x7FFF;
        if (parent >= kLzwFirstFree)
            t.prefix[parent] = static_cast<int16_t>(t.prefix[parent] & ~kClearMark);
    }
    for (int code = kLzwFirstFree; code < nextFree; ++code)
        if ((t.prefix[code] & kClearMark) != 0)
            t.prefix[code] = kFreeCode;
    int lowest = kLzwFirstFree;
    while (lowest < kLzwFull && t.prefix[lowest] != kFreeCode)
        ++lowest;
    return lowest;
}

}  // namespace

void Unshrink(TAbUnzipHelper& helper)
{
    const auto t = std::make_unique<LzwTables>();
    std::fill(std::begin(t->prefix), std::end(t->prefix), kFreeCode);
    std::fill(std::begin(t->suffix), std::end(t->suffix), uint8_t{0});
    for (int code = 0; code < 256; ++code) {
        t->prefix[code] = 0;
        t->suffix[code] = static_cast<uint8_t>(code);
    }
    int codeSize = 9;
    int nextFree = kLzwFirstFree;

    int code = static_cast<int>(helper.GetBits(codeSize));
    if (helper.EndOfInput())
        return;
    auto lastChar = static_cast<uint8_t>(code);
    helper.PutByte(lastChar);
    int previous = code;  // below 2^9: inside the tables

    while (!helper.EndOfInput()) {
        code = static_cast<int>(helper.GetBits(codeSize));
        while (code == 256 && !helper.EndOfInput()) {
            const uint32_t subCode = helper.GetBits(codeSize);
            if (subCode == 1) {
                if (codeSize == kLzwMaxCodeSize)
                    return;  // invalid: codes would outgrow the tables
                ++codeSize;
            } else if (subCode == 2) {
                nextFree = PartialClear(*t, nextFree);
            }
            code = static_cast<int>(helper.GetBits(codeSize));
        }
        if (helper.EndOfInput())
            return;
        const int incoming = code;  // below 2^13: inside the tables

        // Walk the string back to its first byte, pushing the bytes in reverse. A freed or not
        // yet defined code continues with the previous string. Valid chains are shorter than the
        // stack; a longer one (a loop through reused codes) is invalid data.
        int depth = 0;
        if (t->prefix[code] == kFreeCode) {
            t->stack[depth++] = lastChar;
            code = previous;
        }
        while (code >= kLzwFirstFree) {
            if (depth == kLzwCodes)
                return;
            if (t->prefix[code] == kFreeCode) {
                t->stack[depth++] = lastChar;
                code = previous;
            } else {
                t->stack[depth++] = t->suffix[code];
                code = t->prefix[code];
            }
        }
        lastChar = t->suffix[code];
        t->stack[depth++] = lastChar;
        helper.PutBytesReversed(t->stack, depth);

        if (nextFree < kLzwFull) {
            t->prefix[nextFree] = static_cast<int16_t>(previous);
            t->suffix[nextFree] = lastChar;
            while (nextFree < kLzwFull && t->prefix[nextFree] != kFreeCode)
                ++nextFree;
        }
        previous = incoming;
    }
}

// ---- Unreduce ------------------------------------------------------------------------------------
//
// Format notes: two layers. The lower one codes bytes with follower sets: for each preceding byte
// a set of up to 32 likely successors, sent first (for bytes 255 down to 0: a 6-bit count, then
// the bytes). A byte is then a 1 bit and the plain 8 bits, or a 0 bit and an index into the set
// of just enough bits for its count; after a byte with an empty set only the plain 8 bits come.
// The upper layer expands byte 144 (DLE): 144 0 is a literal 144; 144 V [E] D is a copy whose
// length is V's low bits (all ones: plus E) plus 3 and whose distance is V's high bits (as many as
// the factor) times 256 plus D plus 1.

namespace {

struct FollowerSet {
    uint8_t count = 0;
    uint8_t indexBits = 0;
    uint8_t followers[32] = {};
};

// Bits needed to write count − 1, at least 1.
uint8_t IndexBitsFor(int count)
{
    int bits = 1;
    while ((1 << bits) < count)
        ++bits;
    return static_cast<uint8_t>(bits);
}

constexpr uint8_t kDle = 144;
constexpr std::array<int, 5> kLengthMask = {0, 0x7F, 0x3F, 0x1F, 0x0F};

}  // namespace

void Unreduce(TAbUnzipHelper& helper)
{
    const int factor = helper.CompressionMethod() - 1;
    if (factor < 1 || factor > 4)
        Raise(EAbZipInvalidFactor());
    const int mask = kLengthMask[static_cast<size_t>(factor)];

    const auto sets = std::make_unique<std::array<FollowerSet, 256>>();
    for (int i = 255; i >= 0; --i) {
        FollowerSet& set = (*sets)[static_cast<size_t>(i)];
        const auto count = static_cast<int>(helper.GetBits(6));
        if (count > 32)
            return;  // invalid: a set holds at most 32 followers
        set.count = static_cast<uint8_t>(count);
        set.indexBits = IndexBitsFor(count);
        for (int j = 0; j < count; ++j)
            set.followers[j] = static_cast<uint8_t>(helper.GetBits(8));
    }

    uint8_t last = 0;
    int state = 0;
    int v = 0;
    int length = 0;
    while (!helper.EndOfInput() && helper.BytesProduced() < helper.UncompressedSize()) {
        const FollowerSet& set = (*sets)[last];
        uint8_t c;
        if (set.count == 0 || helper.GetBits(1) != 0)
            c = static_cast<uint8_t>(helper.GetBits(8));
        else
            c = set.followers[helper.GetBits(set.indexBits)];  // an index past the count reads 0
        last = c;
        if (helper.EndOfInput())
            return;
        switch (state) {
        case 0:
            if (c == kDle)
                state = 1;
            else
                helper.PutByte(c);
            break;
        case 1:
            if (c == 0) {
                helper.PutByte(kDle);
                state = 0;
            } else {
                v = c;
                length = v & mask;
                state = length == mask ? 2 : 3;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            const int distance = ((v >> (8 - factor)) & ((1 << factor) - 1)) * 256 + c + 1;
            helper.CopyProduced(distance, length + 3);
            state = 0;
            break;
        }
        }
    }
}

// ---- Explode -------------------------------------------------------------------------------------
//
// Format notes: a sliding dictionary (4K or 8K) with Shannon-Fano coded copies. Trees are sent as
// run-length lists of bit lengths; codes are assigned from the longest up (the longest codes count
// up from 0), stored left-aligned in 16 bits and then bit-reversed, because bits arrive least
// significant first. A 1 bit starts a literal (a tree symbol or a plain byte), a 0 bit a copy:
// low distance bits (6 or 7), the high part from the distance tree, the length from the length
// tree (63 adds another byte), plus the minimum match length.

namespace {

constexpr std::array<uint8_t, 256> MakeReversedBytes()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((i & (1 << bit)) != 0)
                r |= 0x80 >> bit;
        table[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// The fast table: for every value of the next MaxLength bits, what the linear search returns and
// how many bits it reads. The search returns the first entry (in sorted order) of the shortest
// length whose code equals that many input bits, so entries claim table slots in sorted order and
// never take a slot already claimed. An entry whose first slot is claimed has all of them claimed
// (by a code of no greater length that agrees with it on its own bits), which bounds the work by
// the table size plus the entry count. Slots no entry claims read MaxLength bits and give 0.
void BuildFastTable(TAbSfTree& tree)
{
    constexpr uint16_t kUnclaimed = 0xFFFF;
    int maxLength = 0;
    for (int i = 0; i < tree.Count; ++i)
        maxLength = std::max<int>(maxLength, tree.Entries[i].BitLength);
    tree.MaxLength = maxLength;
    const size_t size = size_t{1} << maxLength;
    tree.Table.assign(size, kUnclaimed);
    for (int i = 0; i < tree.Count; ++i) {
        const TAbSfEntry& e = tree.Entries[i];
        if (e.BitLength == 0 || (e.Code >> e.BitLength) != 0 || tree.Table[e.Code] != kUnclaimed)
            continue;  // never matched, or every slot already decodes to an earlier entry
        const auto slot = static_cast<uint16_t>(e.Value | e.BitLength << 8);
        for (size_t index = e.Code; index < size; index += size_t{1} << e.BitLength)
            tree.Table[index] = slot;
    }
    const auto nothing = static_cast<uint16_t>(maxLength << 8);  // maxLength >= 1: see ReadSFTree
    for (uint16_t& slot : tree.Table)
        if (slot == kUnclaimed)
            slot = nothing;
}

uint8_t DecodeSFSymbolLinear(TAbUnzipHelper& helper, const TAbSfTree& tree)
{
    uint32_t code = 0;
    int bits = 0;
    int index = 0;
    for (;;) {
        code |= helper.GetBits(1) << bits;
        ++bits;
        while (tree.Entries[index].BitLength < bits)
            if (++index == tree.Count)
                return 0;
        while (tree.Entries[index].BitLength == bits) {
            if (tree.Entries[index].Code == code)
                return tree.Entries[index].Value;
            if (++index == tree.Count)
                return 0;
        }
    }
}

}  // namespace

bool ReadSFTree(TAbUnzipHelper& helper, TAbSfTree& tree, int count)
{
    tree.Count = count;
    for (int i = 0; i < count; ++i)
        tree.Entries[i] = TAbSfEntry{};
    const int descriptionBytes = static_cast<int>(helper.GetBits(8)) + 1;
    int k = 0;
    for (int i = 0; i < descriptionBytes; ++i) {
        const uint32_t b = helper.GetBits(8);
        const auto bitLength = static_cast<uint8_t>((b & 15) + 1);
        const int repeat = static_cast<int>(b >> 4) + 1;
        if (k + repeat > count)
            return false;  // invalid: describes more entries than the tree has
        for (int r = 0; r < repeat; ++r, ++k) {
            tree.Entries[k].BitLength = bitLength;
            tree.Entries[k].Value = static_cast<uint8_t>(k);
        }
    }
    std::stable_sort(tree.Entries, tree.Entries + count, [](const TAbSfEntry& a, const TAbSfEntry& b) {
        return a.BitLength != b.BitLength ? a.BitLength < b.BitLength : a.Value < b.Value;
    });
    uint16_t code = 0;
    uint16_t increment = 0;
    uint8_t lastLength = 0;
    for (int i = count - 1; i >= 0; --i) {
        TAbSfEntry& e = tree.Entries[i];
        code = static_cast<uint16_t>(code + increment);
        e.Code = code;
        if (e.BitLength != lastLength) {
            increment = static_cast<uint16_t>(1u << (16 - e.BitLength));  // length 0 wraps to 0
            lastLength = e.BitLength;
        }
    }
    for (int i = 0; i < count; ++i) {
        const uint16_t c = tree.Entries[i].Code;
        tree.Entries[i].Code = static_cast<uint16_t>(kReversedBytes[c >> 8] | kReversedBytes[c & 0xFF] << 8);
    }
    if (helper.ReferencePaths())
        tree.Table.clear();
    else
        BuildFastTable(tree);
    return true;
}

uint8_t DecodeSFSymbol(TAbUnzipHelper& helper, const TAbSfTree& tree)
{
    uint32_t bits;
    if (!tree.Table.empty() && helper.PeekBits(tree.MaxLength, bits)) {
        const uint16_t slot = tree.Table[bits];
        helper.SkipBits(slot >> 8);
        return static_cast<uint8_t>(slot);
    }
    return DecodeSFSymbolLinear(helper, tree);
}

void Explode(TAbUnzipHelper& helper)
{
    const bool literalTree = helper.SFTreeCount() == 3;
    const int lowDistanceBits = helper.DictionarySize() == 2 ? 7 : 6;
    const int minMatch = helper.SFTreeCount();

    const auto literals = literalTree ? std::make_unique<TAbSfTree>() : nullptr;
    const auto lengths = std::make_unique<TAbSfTree>();
    const auto distances = std::make_unique<TAbSfTree>();
    if (literalTree && !ReadSFTree(helper, *literals, 256))
        return;
    if (!ReadSFTree(helper, *lengths, 64) || !ReadSFTree(helper, *distances, 64))
        return;

    while (!helper.EndOfInput() && helper.BytesProduced() < helper.UncompressedSize()) {
        if (helper.GetBits(1) != 0) {
            const uint8_t b =
                literalTree ? DecodeSFSymbol(helper, *literals) : static_cast<uint8_t>(helper.GetBits(8));
            helper.PutByte(b);
            continue;
        }
        const uint32_t low = helper.GetBits(lowDistanceBits);
        const uint32_t high = DecodeSFSymbol(helper, *distances);
        const int64_t distance = (high << lowDistanceBits) | low;
        int32_t length = DecodeSFSymbol(helper, *lengths);
        if (length == 63)
            length += static_cast<int32_t>(helper.GetBits(8));
        length += minMatch;
        helper.CopyProduced(distance + 1, length);
    }
}
