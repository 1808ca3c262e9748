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

// Prefix and suffix side by side: a string walk touches one entry per step.
struct LzwEntry {
    int16_t prefix;  // a code below 8192, or kFreeCode
    uint8_t suffix;
};

struct LzwTables {
    LzwEntry entry[kLzwCodes];
    uint8_t referenced[kLzwCodes];  // scratch of the partial clear
    // The free codes from 257 up, ascending, from freeNext on: new strings take them in this
    // order, which is what moving the next free code upward past used codes gives. Between two
    // clears codes are only ever taken, never freed, so the list stays exact.
    int16_t freeCodes[kLzwFull - kLzwFirstFree];
    int freeNext;
    int freeCount;
    // A string is built backwards from the end, so it ends up in order. It may fill 8193 bytes
    // (the stack's size) plus its first byte.
    uint8_t stack[kLzwCodes + 1];

    // The lowest free code, or 8192 when the dictionary is full.
    int NextFree() const { return freeNext < freeCount ? freeCodes[freeNext] : kLzwFull; }
    void CollectFreeCodes()
    {
        int n = 0;
        for (int code = kLzwFirstFree; code < kLzwFull; ++code) {
            freeCodes[n] = static_cast<int16_t>(code);
            n += entry[code].prefix == kFreeCode ? 1 : 0;
        }
        freeNext = 0;
        freeCount = n;
    }
};

// Partial clear: frees the codes from 257 to nextFree − 1 that are no other code of that range's
// prefix; the lowest free code then becomes the next free code. Codes at or above nextFree are not
// examined and protect nothing. False when decoding must stop.
//
// Every code below nextFree is in use, so the prefixes looked at are codes below 8192. A prefix at
// or above nextFree that is free (a string left dangling by an earlier clear) is invalid data:
// the clear would turn that code's free mark into the prefix 0x7FFF, outside the tables.
bool PartialClear(LzwTables& t, int nextFree)
{
    std::fill(std::begin(t.referenced), std::end(t.referenced), uint8_t{0});
    for (int code = kLzwFirstFree; code < nextFree; ++code) {
        const int parent = t.entry[code].prefix;
        t.referenced[parent] = 1;  // codes below 257 are never freed: marking them is harmless
        if (parent >= nextFree && t.entry[parent].prefix == kFreeCode) [[unlikely]]
            return false;
    }
    for (int code = kLzwFirstFree; code < nextFree; ++code)
        if (t.referenced[code] == 0)
            t.entry[code].prefix = kFreeCode;
    t.CollectFreeCodes();
    return true;
}

}  // namespace

void Unshrink(TAbUnzipHelper& helper)
{
    const auto t = std::make_unique<LzwTables>();
    for (int code = 0; code < kLzwCodes; ++code)
        t->entry[code] = LzwEntry{code < 256 ? int16_t{0} : kFreeCode, static_cast<uint8_t>(code < 256 ? code : 0)};
    t->CollectFreeCodes();
    uint8_t* const stackEnd = t->stack + sizeof t->stack;
    int codeSize = 9;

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
                if (!PartialClear(*t, t->NextFree()))
                    return;
            }
            code = static_cast<int>(helper.GetBits(codeSize));
        }
        if (helper.EndOfInput())
            return;
        const int incoming = code;  // below 2^13: inside the tables

        // Walk the string back to its first byte. A freed or not yet defined code stands for the
        // previous string (plus, as always, one more byte). Valid chains are shorter than the
        // stack; a longer one (a loop through reused codes) is invalid data.
        uint8_t* first = stackEnd;
        if (t->entry[code].prefix == kFreeCode) {
            *--first = lastChar;
            code = previous;
        }
        while (code >= kLzwFirstFree) {
            if (stackEnd - first == kLzwCodes)
                return;
            const LzwEntry e = t->entry[code];
            if (e.prefix == kFreeCode) {
                *--first = lastChar;
                code = previous;
            } else {
                *--first = e.suffix;
                code = e.prefix;
            }
        }
        lastChar = t->entry[code].suffix;
        *--first = lastChar;
        helper.PutBytes(first, static_cast<int32_t>(stackEnd - first));

        if (t->freeNext < t->freeCount)
            t->entry[t->freeCodes[t->freeNext++]] = LzwEntry{static_cast<int16_t>(previous), lastChar};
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

// Fast decoding of the lower layer from the next 9 input bits, with two small tables per preceding
// byte that fit the first-level cache together (8.5 KiB): the set's follower for every value of
// the 5 bits after the flag bit (wrapped to the set's index width), and the set's index width with
// a mark for an empty set.
struct FollowerTables {
    static constexpr uint8_t kEmpty = 0x10;
    std::array<FollowerSet, 256> sets;
    uint8_t follower[256][32];
    uint8_t info[256];  // index bits, or kEmpty

    void Build()
    {
        for (size_t s = 0; s < 256; ++s) {
            const FollowerSet& set = sets[s];
            info[s] = set.count == 0 ? kEmpty : set.indexBits;
            for (uint32_t index = 0; index < 32; ++index)
                follower[s][index] = set.followers[index & ((1u << set.indexBits) - 1u)];
        }
    }

    // The byte the next 9 bits code after `last`, and how many bits it takes. Without branches:
    // which kind of byte comes next depends on the data, and mispredicted branches cost more than
    // the selects (measured). Masks instead of selects lengthen the chain from one byte to the
    // next, and GCC turns the flag bit's conditional expressions into a branch here, so on x86-64
    // its two conditional moves are spelled out.
    uint8_t Decode(uint8_t last, uint32_t bits, int& used) const
    {
        const uint32_t plain = bits & 0xFF;  // both plain readings, ready before the lookups
        const uint32_t flagged = (bits >> 1) & 0xFF;
        const uint32_t setInfo = info[last];
        uint32_t next = follower[last][(bits >> 1) & 31];
        uint32_t nextUsed = 1 + setInfo;
#if defined(__x86_64__) && defined(__GNUC__)
        asm("test $1, %k[bits]\n\t"
            "cmovnz %k[flagged], %k[next]\n\t"
            "cmovnz %k[nine], %k[nextUsed]"
            : [next] "+r"(next), [nextUsed] "+r"(nextUsed)
            : [bits] "r"(bits), [flagged] "r"(flagged), [nine] "r"(9u)
            : "cc");
#else
        if ((bits & 1) != 0) {  // a flagged plain byte
            next = flagged;
            nextUsed = 9;
        }
#endif
        const bool empty = setInfo == kEmpty;
        used = static_cast<int>(empty ? 8 : nextUsed);
        return static_cast<uint8_t>(empty ? plain : next);
    }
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

// The upper layer: plain bytes pass, 144 opens an escape sequence.
struct DleExpander {
    int factor;
    int mask;
    int state = 0;
    int v = 0;
    int length = 0;

    template <class Output>
    void Take(uint8_t c, Output& out)
    {
        switch (state) {
        case 0:
            if (c == kDle)
                state = 1;
            else
                out.Byte(c);
            break;
        case 1:
            if (c == 0) {
                out.Byte(kDle);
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
        default:
            out.Copy(((v >> (8 - factor)) & ((1 << factor) - 1)) * 256 + c + 1, length + 3);
            state = 0;
            break;
        }
    }
};

struct DirectOutput {
    TAbUnzipHelper& helper;
    void Byte(uint8_t b) { helper.PutByte(b); }
    void Copy(int distance, int length) { helper.CopyProduced(distance, length); }
};

// Bytes gathered locally; `room` keeps them below the uncompressed size, as the decoding loop's
// own check would.
struct RunOutput {
    explicit RunOutput(TAbUnzipHelper& h) : helper(h) { Reset(); }
    TAbUnzipHelper& helper;
    uint8_t bytes[256];
    int count = 0;
    int room = 0;

    void Reset()
    {
        count = 0;
        room = static_cast<int>(
            std::min<int64_t>(sizeof bytes, helper.UncompressedSize() - helper.BytesProduced()));
    }
    bool HasRoom() const { return count < room; }
    void Byte(uint8_t b) { bytes[count++] = b; }
    void Hand() { helper.PutBytes(bytes, count); }
    void Copy(int distance, int length)
    {
        Hand();
        helper.CopyProduced(distance, length);
        Reset();
    }
};

void Unreduce(TAbUnzipHelper& helper)
{
    const int factor = helper.CompressionMethod() - 1;
    if (factor < 1 || factor > 4)
        Raise(EAbZipInvalidFactor());

    const auto tables = std::make_unique<FollowerTables>();
    for (int i = 255; i >= 0; --i) {
        FollowerSet& set = tables->sets[static_cast<size_t>(i)];
        const auto count = static_cast<int>(helper.GetBits(6));
        if (count > 32)
            return;  // invalid: a set holds at most 32 followers
        set.count = static_cast<uint8_t>(count);
        set.indexBits = IndexBitsFor(count);
        for (int j = 0; j < count; ++j)
            set.followers[j] = static_cast<uint8_t>(helper.GetBits(8));
    }
    tables->Build();

    uint8_t last = 0;
    DleExpander expander{factor, kLengthMask[static_cast<size_t>(factor)]};
    while (!helper.EndOfInput() && helper.BytesProduced() < helper.UncompressedSize()) {
        uint32_t bits;
        if (helper.PeekBits(9, bits)) {
            // As many bytes as the current input block holds, gathered in a local buffer (which
            // nothing else can alias, so the bit state stays in registers) and handed over before
            // each copy and at the end. Only a refill, which needs the bit-by-bit path below, could
            // be observed between two bytes; the buffer never holds bytes past the uncompressed size.
            RunOutput out{helper};
            do {
                int used;
                last = tables->Decode(last, bits, used);
                helper.SkipBits(used);
                expander.Take(last, out);
            } while (out.HasRoom() && helper.PeekBits(9, bits));
            out.Hand();
            continue;
        }
        const FollowerSet& set = tables->sets[last];
        if (set.count == 0 || helper.GetBits(1) != 0)
            last = static_cast<uint8_t>(helper.GetBits(8));
        else
            last = set.followers[helper.GetBits(set.indexBits)];  // an index past the count reads 0
        if (helper.EndOfInput())
            return;
        DirectOutput out{helper};
        expander.Take(last, out);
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
    BuildFastTable(tree);
    return true;
}

// The table when the current input block still holds MaxLength bits; otherwise the linear search,
// bit by bit, so that a refill or the end of the input comes exactly where it would.
uint8_t DecodeSFSymbol(TAbUnzipHelper& helper, const TAbSfTree& tree)
{
    uint32_t bits;
    if (helper.PeekBits(tree.MaxLength, bits)) {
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
