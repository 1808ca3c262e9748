#include "unzip/AbUnzPrc_ppmd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbExcept.h"
#include "inflate/AbDfBase.h"
#include "platform/Exceptions.h"
#include "util/AbUtils.h"

namespace {

// Packed bytes are read in blocks of this size, each read reporting progress; output leaves in
// larger blocks, as the other decoder units do.
constexpr size_t kInputBlock = 64 * 1024;
constexpr size_t kOutputBlock = 256 * 1024;

[[noreturn]] void DamagedData(const std::string& cause)
{
    Raise(EAbInflateError(cause));
}

// A reference inside the model that leads outside its memory, or a structure that contradicts
// itself. The model only ever holds what its own updates wrote, so this is never reached by any
// stream; the checks keep a flaw from becoming an access outside the memory.
[[noreturn]] void ModelBroken()
{
    DamagedData("the PPMd model reached an impossible state");
}

// ---- the model's constants ------------------------------------------------------------------------

// The memory is handed out in units of 12 bytes: one context, two symbol states or one free-block
// header. The layout is part of the format: which addresses the allocator hands out decides where
// the model prunes, so the sizes and the order of every free list must be the writer's.
constexpr uint32_t kUnitSize = 12;
constexpr unsigned kIndexCount = 38;  // block sizes the allocator keeps lists for
constexpr uint32_t kFreeStamp = 0xFFFFFFFF;  // first word of a free block

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntervalBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinTotalBits = kIntervalBits + kPeriodBits;
constexpr unsigned kInterval = 1u << kIntervalBits;
constexpr unsigned kBinScale = 1u << kBinTotalBits;
constexpr int kBinaryKeepOrder = 9;  // cutting off keeps deeper one-symbol contexts only with a successor
constexpr unsigned kMaxStack = 64;  // deeper than any order (16) a context chain can have

constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;

struct TAbPpmdTables {
    std::array<uint8_t, kIndexCount> indexToUnits {};
    std::array<uint8_t, 128> unitsToIndex {};
    std::array<uint8_t, 256> suffixSizeIndex {};  // binary contexts: how many symbols the suffix has
    std::array<uint8_t, 260> quantized {};  // frequencies and symbol counts, coarser as they grow
};

constexpr TAbPpmdTables MakeTables()
{
    TAbPpmdTables t;
    // Block sizes step by 1 unit up to 4, by 2 up to 12, by 3 up to 24, then by 4 up to 128.
    unsigned i = 0, units = 1;
    for (; i < 4; ++i, units += 1)
        t.indexToUnits[i] = static_cast<uint8_t>(units);
    for (++units; i < 8; ++i, units += 2)
        t.indexToUnits[i] = static_cast<uint8_t>(units);
    for (++units; i < 12; ++i, units += 3)
        t.indexToUnits[i] = static_cast<uint8_t>(units);
    for (++units; i < kIndexCount; ++i, units += 4)
        t.indexToUnits[i] = static_cast<uint8_t>(units);
    for (unsigned k = 0, index = 0; k < 128; ++k) {
        if (t.indexToUnits[index] < k + 1)
            ++index;
        t.unitsToIndex[k] = static_cast<uint8_t>(index);
    }
    t.suffixSizeIndex[0] = 0;
    t.suffixSizeIndex[1] = 2;
    for (unsigned k = 2; k < 11; ++k)
        t.suffixSizeIndex[k] = 4;
    for (unsigned k = 11; k < 256; ++k)
        t.suffixSizeIndex[k] = 6;
    for (unsigned k = 0; k < 5; ++k)
        t.quantized[k] = static_cast<uint8_t>(k);
    for (unsigned k = 5, value = 5, left = 1, step = 1; k < 260; ++k) {
        t.quantized[k] = static_cast<uint8_t>(value);
        if (--left == 0) {
            left = ++step;
            ++value;
        }
    }
    return t;
}

constexpr TAbPpmdTables kTables = MakeTables();
static_assert(kTables.indexToUnits[kIndexCount - 1] == 128);
static_assert(kTables.quantized[195] < 25);  // binary frequencies stay below 197
static_assert(kTables.quantized[256] - 3 < 24);  // escape estimators: up to 255 symbols

// Escape frequency a context gets when it grows from one symbol, by how sure the binary estimate was.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// ---- input, output, range decoder ----------------------------------------------------------------

class TAbPpmdInput {
public:
    explicit TAbPpmdInput(const TAbCodecEntry& entry)
        : entry_(entry)
        , block_(kInputBlock)
    {
    }

    uint8_t Next()
    {
        if (pos_ == end_) [[unlikely]]
            Refill();
        return *pos_++;
    }
    // Reads what is left of the packed data: its progress then reaches the end as the other
    // decoders' does, whatever the coder's last bytes held.
    void Drain()
    {
        while (ReadBlock()) { }
    }

private:
    bool ReadBlock()
    {
        const int32_t got = entry_.source.Read(block_.data(), static_cast<int32_t>(block_.size()));
        if (got <= 0)
            return false;
        pos_ = block_.data();
        end_ = pos_ + got;
        readTotal_ += static_cast<uint64_t>(got);
        ReportPackedProgress(entry_, readTotal_);
        return true;
    }
    void Refill()
    {
        if (!ReadBlock())
            DamagedData("the PPMd data ends early");
    }

    const TAbCodecEntry& entry_;
    std::vector<uint8_t> block_;
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t readTotal_ = 0;
};

class TAbPpmdOutput {
public:
    explicit TAbPpmdOutput(const TAbCodecEntry& entry)
        : entry_(entry)
        , block_(kOutputBlock)
    {
    }

    void Put(uint8_t byte)
    {
        block_[used_++] = byte;
        if (used_ == block_.size()) [[unlikely]]
            Flush();
    }
    void Flush()
    {
        if (used_ == 0)
            return;
        crc_ = CrcUpdateBlock(crc_, block_.data(), used_);
        entry_.output.WriteBuffer(block_.data(), static_cast<int32_t>(used_));
        used_ = 0;
    }
    uint32_t Crc() const { return crc_ ^ 0xFFFFFFFF; }

private:
    const TAbCodecEntry& entry_;
    std::vector<uint8_t> block_;
    size_t used_ = 0;
    uint32_t crc_ = 0xFFFFFFFF;
};

// Dmitry Subbotin's carry-less range coder as PPMd uses it: 32-bit low and range, bytes shifted in
// while the top byte is settled, and the range cut to the next 2^15 boundary when it grows too small.
class TAbPpmdRange {
public:
    explicit TAbPpmdRange(TAbPpmdInput& input)
        : input_(input)
    {
        for (int i = 0; i < 4; ++i)
            code_ = (code_ << 8) | input_.Next();
    }

    // Where the code lies among `total` counts; may be past them in damaged data.
    uint32_t Count(uint32_t total)
    {
        range_ /= total;
        if (range_ == 0) [[unlikely]]
            DamagedData("damaged PPMd data");
        return (code_ - low_) / range_;
    }
    // The same for the binary contexts' fixed total of 2^14.
    uint32_t BinaryCount()
    {
        range_ >>= kBinTotalBits;
        return (code_ - low_) / range_;
    }
    // Takes the decoded symbol's share [low, high) of the counts and reads what it settled.
    void Take(uint32_t lowCount, uint32_t highCount)
    {
        low_ += range_ * lowCount;
        range_ *= highCount - lowCount;
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kRangeTop) {
                if (range_ >= kRangeBottom)
                    break;
                range_ = (0u - low_) & (kRangeBottom - 1);
                // Only damaged data leaves nothing of the range; going on would read it all to no end.
                if (range_ == 0) [[unlikely]]
                    DamagedData("damaged PPMd data");
            }
            code_ = (code_ << 8) | input_.Next();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

private:
    TAbPpmdInput& input_;
    uint32_t low_ = 0;
    uint32_t code_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
};

// ---- the model ------------------------------------------------------------------------------------

// Secondary escape estimation: an adaptive guess of the escape count for contexts whose symbols
// were partly masked by longer contexts.
struct TAbSee {
    uint16_t summ = 0;
    uint8_t shift = 0;
    uint8_t count = 0;

    void Init(unsigned value)
    {
        shift = kPeriodBits - 4;
        summ = static_cast<uint16_t>(value << shift);
        count = 7;
    }
    unsigned Mean()
    {
        const unsigned mean = summ >> shift;
        summ = static_cast<uint16_t>(summ - mean);
        return mean + (mean == 0);
    }
    void Update()
    {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<uint16_t>(summ + summ);
            count = static_cast<uint8_t>(3 << shift++);
        }
    }
};

// The model lives in one block of memory addressed by 32-bit offsets, 0 standing for none. From the
// bottom: the text area (the symbols seen, which new contexts are later built from), then units
// handed out upwards from `loUnit_` (symbol arrays) and downwards from `hiUnit_` (contexts).
//
// A context (one unit): NumStats (symbols minus 1), Flags, SummFreq (16 bits), Stats (offset of its
// symbol array), Suffix (the context one symbol shorter). A context of one symbol keeps that symbol's
// state where SummFreq and Stats would be. A state (6 bytes): Symbol, Freq, Successor (32 bits, the
// next longer context, or a position in the text area while that context is not built yet).
// A free block: a stamp of all ones, the next block in its list, its size in units.
//
// Flags: 0x04 the frequencies were halved once, 0x08 a symbol >= 0x40 is in the context, 0x10 the
// symbol that led into it was >= 0x40; they pick the escape estimators.
class TAbPpmdModel {
public:
    TAbPpmdModel(unsigned maxOrder, uint32_t memorySize, unsigned restoration)
        : maxOrder_(maxOrder)
        , restoration_(restoration)
        , size_(memorySize)
    {
        // Zeroed and two units longer than the model's size: a free block that ends at the top finds
        // no stamp there, and every field of a reference that passed the bounds check is inside.
        heap_.reset(static_cast<uint8_t*>(std::calloc(size_t {size_} + 2 * kUnitSize, 1)));
        if (!heap_)
            Raise(EOutOfMemory("Out of memory"));
        dummySee_.summ = 0;
        dummySee_.shift = kPeriodBits;  // never adapts
        dummySee_.count = 64;
        RestartModel();
    }

    // The next symbol, or -1 where the data marks its end.
    int DecodeSymbol(TAbPpmdRange& rc)
    {
        uint32_t ctx = maxContext_;
        if (NumStats(ctx) != 0)
            DecodeSymbol1(ctx, rc);
        else
            DecodeBinSymbol(ctx, rc);
        for (unsigned steps = 0; foundState_ == 0; ++steps) {
            // Down to the first shorter context with a symbol not ruled out yet.
            do {
                ++orderFall_;
                ctx = Suffix(ctx);
                if (ctx == 0)
                    return -1;
            } while (NumStats(ctx) == numMasked_);
            if (steps > kMaxStack) [[unlikely]]
                ModelBroken();
            DecodeSymbol2(ctx, rc);
        }
        const uint8_t symbol = Symbol(foundState_);
        const uint32_t successor = Successor(foundState_);
        if (orderFall_ == 0 && successor >= unitsStart_) {
            maxContext_ = successor;
        } else {
            UpdateModel(ctx);
            if (escCount_ == 0)
                ClearMask();
        }
        return symbol;
    }

private:
    struct TFreeBlocks {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    struct FreeHeap {
        void operator()(uint8_t* p) const { std::free(p); }
    };

    // ---- memory access: every reference is checked against the model's size

    uint8_t* At(uint32_t offset) const
    {
        if (offset - 1 >= size_) [[unlikely]]
            ModelBroken();
        return heap_.get() + offset;
    }
    uint16_t Load16(uint32_t offset) const
    {
        uint16_t v;
        std::memcpy(&v, At(offset), 2);
        return v;
    }
    uint32_t Load32(uint32_t offset) const
    {
        uint32_t v;
        std::memcpy(&v, At(offset), 4);
        return v;
    }
    void Store16(uint32_t offset, unsigned v)
    {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(At(offset), &w, 2);
    }
    void Store32(uint32_t offset, uint32_t v) { std::memcpy(At(offset), &v, 4); }

    uint8_t& NumStats(uint32_t ctx) const { return At(ctx)[0]; }
    uint8_t& Flags(uint32_t ctx) const { return At(ctx)[1]; }
    unsigned SummFreq(uint32_t ctx) const { return Load16(ctx + 2); }
    void SetSummFreq(uint32_t ctx, unsigned v) { Store16(ctx + 2, v); }
    uint32_t Stats(uint32_t ctx) const { return Load32(ctx + 4); }
    void SetStats(uint32_t ctx, uint32_t v) { Store32(ctx + 4, v); }
    uint32_t Suffix(uint32_t ctx) const { return Load32(ctx + 8); }
    void SetSuffix(uint32_t ctx, uint32_t v) { Store32(ctx + 8, v); }
    static uint32_t OneState(uint32_t ctx) { return ctx + 2; }

    static constexpr uint32_t kStateSize = 6;
    uint8_t& Symbol(uint32_t s) const { return At(s)[0]; }
    uint8_t& Freq(uint32_t s) const { return At(s)[1]; }
    uint32_t Successor(uint32_t s) const { return Load32(s + 2); }
    void SetSuccessor(uint32_t s, uint32_t v) { Store32(s + 2, v); }
    void CopyState(uint32_t to, uint32_t from) { std::memmove(At(to), At(from), kStateSize); }
    void SwapStates(uint32_t a, uint32_t b)
    {
        uint8_t t[kStateSize];
        std::memcpy(t, At(a), kStateSize);
        std::memcpy(At(a), At(b), kStateSize);
        std::memcpy(At(b), t, kStateSize);
    }
    // The state of `symbol` in a context of several symbols; it is there by the model's own rules.
    uint32_t FindState(uint32_t ctx, uint8_t symbol) const
    {
        uint32_t s = Stats(ctx);
        for (unsigned n = NumStats(ctx); Symbol(s) != symbol; s += kStateSize) {
            if (n-- == 0) [[unlikely]]
                ModelBroken();
        }
        return s;
    }

    static uint32_t UnitBytes(uint32_t units) { return units * kUnitSize; }

    // ---- the allocator

    uint32_t BlockStamp(uint32_t b) const { return Load32(b); }
    uint32_t BlockNext(uint32_t b) const { return Load32(b + 4); }
    uint32_t BlockUnits(uint32_t b) const { return Load32(b + 8); }

    void InsertBlock(unsigned index, uint32_t block, uint32_t units)
    {
        Store32(block + 4, free_[index].first);
        free_[index].first = block;
        Store32(block, kFreeStamp);
        Store32(block + 8, units);
        ++free_[index].count;
    }
    uint32_t RemoveBlock(unsigned index)
    {
        const uint32_t block = free_[index].first;
        free_[index].first = BlockNext(block);
        --free_[index].count;
        return block;
    }
    void CopyUnits(uint32_t to, uint32_t from, uint32_t units)
    {
        const uint32_t bytes = UnitBytes(units);
        if (to > size_ - bytes || from > size_ - bytes) [[unlikely]]
            ModelBroken();
        std::memmove(At(to), At(from), bytes);
    }

    void InitAllocator()
    {
        free_ = {};
        text_ = 0;
        hiUnit_ = size_;
        loUnit_ = unitsStart_ = hiUnit_ - UnitBytes(size_ / 8 / kUnitSize * 7);
        glueCount_ = 0;
    }
    uint32_t UsedMemory() const
    {
        uint32_t used = size_ - (hiUnit_ - loUnit_) - (unitsStart_ - text_);
        for (unsigned i = 0; i < kIndexCount; ++i)
            used -= UnitBytes(kTables.indexToUnits[i]) * free_[i].count;
        return used;
    }
    // Puts the part of a block beyond its first `newIndex`-sized piece back on the free lists.
    void SplitBlock(uint32_t block, unsigned oldIndex, unsigned newIndex)
    {
        uint32_t diff = kTables.indexToUnits[oldIndex] - kTables.indexToUnits[newIndex];
        uint32_t rest = block + UnitBytes(kTables.indexToUnits[newIndex]);
        unsigned i = kTables.unitsToIndex[diff - 1];
        if (kTables.indexToUnits[i] != diff) {
            const uint32_t k = kTables.indexToUnits[--i];
            InsertBlock(i, rest, k);
            rest += UnitBytes(k);
            diff -= k;
        }
        InsertBlock(kTables.unitsToIndex[diff - 1], rest, diff);
    }
    // Merges free blocks that lie next to each other and sorts them onto the lists again. The pieces
    // are collected list by list, first to last, and each merges with the free blocks that follow
    // it; blocks merged away keep a size of 0 and are skipped.
    void GlueFreeBlocks()
    {
        if (loUnit_ != hiUnit_)
            *At(loUnit_) = 0;  // the unused gap is no free block
        uint32_t collected = 0;  // the chain of merged blocks, in the order found
        uint32_t last = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            while (free_[i].first != 0) {
                const uint32_t block = RemoveBlock(i);
                if (BlockUnits(block) == 0)
                    continue;
                for (;;) {
                    const uint32_t next = block + UnitBytes(BlockUnits(block));
                    if (BlockStamp(next) != kFreeStamp)
                        break;
                    const uint32_t units = BlockUnits(next);
                    if (units == 0) [[unlikely]]
                        ModelBroken();
                    Store32(block + 8, BlockUnits(block) + units);
                    Store32(next + 8, 0);
                }
                Store32(block + 4, last != 0 ? BlockNext(last) : collected);
                if (last != 0)
                    Store32(last + 4, block);
                else
                    collected = block;
                last = block;
            }
        }
        while (collected != 0) {
            uint32_t block = collected;
            collected = BlockNext(block);
            uint32_t units = BlockUnits(block);
            if (units == 0)
                continue;
            for (; units > 128; units -= 128, block += UnitBytes(128))
                InsertBlock(kIndexCount - 1, block, 128);
            unsigned i = kTables.unitsToIndex[units - 1];
            if (kTables.indexToUnits[i] != units) {
                const uint32_t k = units - kTables.indexToUnits[--i];
                InsertBlock(k - 1, block + UnitBytes(units - k), k);
            }
            InsertBlock(i, block, kTables.indexToUnits[i]);
        }
        glueCount_ = 1 << 13;
    }
    // When the list of the size asked for is empty: glue now and then, else split a larger free
    // block, else take units from the top of the text area. 0 when nothing is left.
    uint32_t AllocUnitsRare(unsigned index)
    {
        if (glueCount_ == 0) {
            GlueFreeBlocks();
            if (free_[index].first != 0)
                return RemoveBlock(index);
        }
        unsigned i = index;
        do {
            if (++i == kIndexCount) {
                --glueCount_;
                const uint32_t bytes = UnitBytes(kTables.indexToUnits[index]);
                if (unitsStart_ - text_ > bytes) {
                    unitsStart_ -= bytes;
                    return unitsStart_;
                }
                return 0;
            }
        } while (free_[i].first == 0);
        const uint32_t block = RemoveBlock(i);
        SplitBlock(block, i, index);
        return block;
    }
    uint32_t AllocUnits(uint32_t units)
    {
        const unsigned index = kTables.unitsToIndex[units - 1];
        if (free_[index].first != 0)
            return RemoveBlock(index);
        const uint32_t bytes = UnitBytes(kTables.indexToUnits[index]);
        if (hiUnit_ - loUnit_ >= bytes) {
            const uint32_t block = loUnit_;
            loUnit_ += bytes;
            return block;
        }
        return AllocUnitsRare(index);
    }
    uint32_t AllocContext()
    {
        if (hiUnit_ != loUnit_)
            return hiUnit_ -= kUnitSize;
        if (free_[0].first != 0)
            return RemoveBlock(0);
        return AllocUnitsRare(0);
    }
    // Room for one more unit; 0 when the memory is full.
    uint32_t ExpandUnits(uint32_t old, uint32_t oldUnits)
    {
        const unsigned i0 = kTables.unitsToIndex[oldUnits - 1];
        const unsigned i1 = kTables.unitsToIndex[oldUnits];
        if (i0 == i1)
            return old;
        const uint32_t block = AllocUnits(oldUnits + 1);
        if (block != 0) {
            CopyUnits(block, old, oldUnits);
            InsertBlock(i0, old, oldUnits);
        }
        return block;
    }
    uint32_t ShrinkUnits(uint32_t old, uint32_t oldUnits, uint32_t newUnits)
    {
        const unsigned i0 = kTables.unitsToIndex[oldUnits - 1];
        const unsigned i1 = kTables.unitsToIndex[newUnits - 1];
        if (i0 == i1)
            return old;
        if (free_[i1].first != 0) {
            const uint32_t block = RemoveBlock(i1);
            CopyUnits(block, old, newUnits);
            InsertBlock(i0, old, kTables.indexToUnits[i0]);
            return block;
        }
        SplitBlock(old, i0, i1);
        return old;
    }
    void FreeUnits(uint32_t block, uint32_t units)
    {
        const unsigned index = kTables.unitsToIndex[units - 1];
        InsertBlock(index, block, kTables.indexToUnits[index]);
    }
    // A unit at the bottom of the units goes to the text area instead of a list.
    void FreeOneUnit(uint32_t block)
    {
        if (block != unitsStart_) {
            InsertBlock(0, block, 1);
        } else {
            Store32(block, kFreeStamp);
            unitsStart_ += kUnitSize;
        }
    }
    // Moves a block near the bottom of the units to a free one higher up, so that the bottom can go
    // to the text area.
    uint32_t MoveUnitsUp(uint32_t old, uint32_t units)
    {
        const unsigned index = kTables.unitsToIndex[units - 1];
        if (old > unitsStart_ + 16 * 1024 || old > free_[index].first)
            return old;
        const uint32_t block = RemoveBlock(index);
        CopyUnits(block, old, units);
        const uint32_t blockUnits = kTables.indexToUnits[index];
        if (old != unitsStart_)
            InsertBlock(index, old, blockUnits);
        else
            unitsStart_ += UnitBytes(blockUnits);
        return block;
    }
    // Free blocks at the bottom of the units join the text area; they leave their lists.
    void ExpandTextArea()
    {
        std::array<uint32_t, kIndexCount> taken {};
        while (BlockStamp(unitsStart_) == kFreeStamp) {
            const uint32_t block = unitsStart_;
            const uint32_t units = BlockUnits(block);
            if (units == 0 || units > 128) [[unlikely]]
                ModelBroken();
            unitsStart_ = block + UnitBytes(units);
            ++taken[kTables.unitsToIndex[units - 1]];
            Store32(block, 0);
        }
        for (unsigned i = 0; i < kIndexCount; ++i) {
            // `prev` 0 is the list's head.
            for (uint32_t prev = 0; taken[i] != 0;) {
                for (;;) {
                    const uint32_t next = prev == 0 ? free_[i].first : BlockNext(prev);
                    if (next == 0) [[unlikely]]
                        ModelBroken();
                    if (BlockStamp(next) != 0)
                        break;
                    if (prev == 0)
                        free_[i].first = BlockNext(next);
                    else
                        Store32(prev + 4, BlockNext(next));
                    --free_[i].count;
                    if (--taken[i] == 0)
                        break;
                }
                if (taken[i] == 0)
                    break;
                prev = prev == 0 ? free_[i].first : BlockNext(prev);
            }
        }
    }

    // ---- starting and restoring the model

    void ClearMask()
    {
        escCount_ = 1;
        charMask_.fill(0);
    }

    void RestartModel()
    {
        ClearMask();
        orderFall_ = static_cast<int>(maxOrder_);
        InitAllocator();
        initRunLength_ = 0u - std::min(maxOrder_, 12u) - 1;
        runLength_ = initRunLength_;
        prevSuccess_ = 0;

        const uint32_t root = AllocContext();
        maxContext_ = root;
        SetSuffix(root, 0);
        NumStats(root) = 255;
        Flags(root) = 0;
        SetSummFreq(root, 256 + 1);
        const uint32_t stats = AllocUnits(256 / 2);
        SetStats(root, stats);
        for (unsigned i = 0; i < 256; ++i) {
            const uint32_t s = stats + i * kStateSize;
            Symbol(s) = static_cast<uint8_t>(i);
            Freq(s) = 1;
            SetSuccessor(s, 0);
        }

        for (unsigned i = 0, m = 0; m < 25; ++m) {
            while (kTables.quantized[i] == m)
                ++i;
            for (unsigned k = 0; k < 8; ++k) {
                const auto value = static_cast<uint16_t>(kBinScale - kInitBinEscape[k] / (i + 1));
                for (unsigned r = 0; r < 64; r += 8)
                    binSumm_[m][k + r] = value;
            }
        }
        for (unsigned i = 0, m = 0; m < 24; ++m) {
            while (kTables.quantized[i + 3] == m + 3)
                ++i;
            for (TAbSee& see : see_[m])
                see.Init(2 * i + 5);
        }
    }

    // Brings the frequencies of a context down after symbols left it; `scale` halves them too.
    void Refresh(uint32_t ctx, uint32_t oldUnits, bool scale)
    {
        unsigned i = NumStats(ctx);
        const unsigned shift = (scale || SummFreq(ctx) >= 32768) ? 1 : 0;
        uint32_t s = ShrinkUnits(Stats(ctx), oldUnits, (i + 2) >> 1);
        SetStats(ctx, s);
        unsigned flags = (Flags(ctx) & (0x10 + 0x04 * shift)) + 0x08 * (Symbol(s) >= 0x40);
        int32_t escFreq = static_cast<int32_t>(SummFreq(ctx)) - Freq(s);
        Freq(s) = static_cast<uint8_t>((Freq(s) + shift) >> shift);
        unsigned summ = Freq(s);
        do {
            s += kStateSize;
            escFreq -= Freq(s);
            Freq(s) = static_cast<uint8_t>((Freq(s) + shift) >> shift);
            summ += Freq(s);
            flags |= 0x08 * (Symbol(s) >= 0x40);
        } while (--i != 0);
        escFreq = (escFreq + static_cast<int32_t>(shift)) >> shift;
        SetSummFreq(ctx, summ + static_cast<unsigned>(escFreq));
        Flags(ctx) = static_cast<uint8_t>(flags);
    }

    // Drops the branches built from the text area only, and the deepest ones, walking the whole tree
    // below `ctx`; returns what stays of `ctx` (0 when it went).
    uint32_t CutOff(uint32_t ctx, int order)
    {
        if (NumStats(ctx) == 0) {
            const uint32_t s = OneState(ctx);
            if (Successor(s) >= unitsStart_) {
                if (order < static_cast<int>(maxOrder_))
                    SetSuccessor(s, CutOff(Successor(s), order + 1));
                else
                    SetSuccessor(s, 0);
                if (Successor(s) != 0 || order <= kBinaryKeepOrder)
                    return ctx;
            }
            FreeOneUnit(ctx);
            return 0;
        }
        const uint32_t units = (NumStats(ctx) + 2u) >> 1;
        const uint32_t stats = MoveUnitsUp(Stats(ctx), units);
        SetStats(ctx, stats);
        int last = NumStats(ctx);
        for (int k = last; k >= 0; --k) {
            const uint32_t s = stats + static_cast<uint32_t>(k) * kStateSize;
            if (Successor(s) < unitsStart_) {
                SetSuccessor(s, 0);
                SwapStates(s, stats + static_cast<uint32_t>(last--) * kStateSize);
            } else if (order < static_cast<int>(maxOrder_)) {
                SetSuccessor(s, CutOff(Successor(s), order + 1));
            } else {
                SetSuccessor(s, 0);
            }
        }
        if (last != NumStats(ctx) && order != 0) {
            NumStats(ctx) = static_cast<uint8_t>(last);
            if (last < 0) {
                FreeUnits(stats, units);
                FreeOneUnit(ctx);
                return 0;
            }
            if (last == 0) {
                Flags(ctx) = static_cast<uint8_t>((Flags(ctx) & 0x10) + 0x08 * (Symbol(stats) >= 0x40));
                CopyState(OneState(ctx), stats);
                FreeUnits(stats, units);
                Freq(OneState(ctx)) = static_cast<uint8_t>((Freq(OneState(ctx)) + 11) >> 3);
            } else {
                Refresh(ctx, units, SummFreq(ctx) > 16u * static_cast<unsigned>(last));
            }
        }
        return ctx;
    }

    // The memory ran out while `failed` was being updated: undo the symbol the longer contexts
    // above it just got, then restart the model or cut it down to three quarters of the memory.
    void RestoreModel(uint32_t failed, uint32_t minContext)
    {
        text_ = 0;
        uint32_t ctx = maxContext_;
        unsigned steps = 0;
        for (; ctx != failed; ctx = Suffix(ctx), ++steps) {
            if (steps > kMaxStack) [[unlikely]]
                ModelBroken();
            if (--NumStats(ctx) == 0) {
                const uint32_t stats = Stats(ctx);
                Flags(ctx) = static_cast<uint8_t>((Flags(ctx) & 0x10) + 0x08 * (Symbol(stats) >= 0x40));
                CopyState(OneState(ctx), stats);
                FreeOneUnit(stats);
                Freq(OneState(ctx)) = static_cast<uint8_t>((Freq(OneState(ctx)) + 11) >> 3);
            } else {
                Refresh(ctx, (NumStats(ctx) + 3u) >> 1, false);
            }
        }
        for (; ctx != minContext; ctx = Suffix(ctx), ++steps) {
            if (steps > kMaxStack) [[unlikely]]
                ModelBroken();
            if (NumStats(ctx) == 0) {
                Freq(OneState(ctx)) = static_cast<uint8_t>(Freq(OneState(ctx)) - (Freq(OneState(ctx)) >> 1));
            } else {
                SetSummFreq(ctx, SummFreq(ctx) + 4);
                if (SummFreq(ctx) > 128 + 4u * NumStats(ctx))
                    Refresh(ctx, (NumStats(ctx) + 2u) >> 1, true);
            }
        }
        if (restoration_ == 0 || UsedMemory() < (size_ >> 1)) {
            RestartModel();
            escCount_ = 0;
            return;
        }
        while (Suffix(maxContext_) != 0)
            maxContext_ = Suffix(maxContext_);
        do {
            CutOff(maxContext_, 0);
            ExpandTextArea();
        } while (UsedMemory() > 3 * (size_ >> 2));
        glueCount_ = 0;
        orderFall_ = static_cast<int>(maxOrder_);
    }

    // ---- growing the model

    // Builds the contexts that follow the found symbol, one for each shorter context whose
    // successor still points into the text area; `p` is the found symbol's state in the suffix
    // of `ctx` when the caller has it. Returns the longest, or 0 when the memory is full.
    uint32_t CreateSuccessors(bool skip, uint32_t p, uint32_t ctx)
    {
        const uint32_t upBranch = Successor(foundState_);
        const uint8_t symbol = Symbol(foundState_);
        std::array<uint32_t, kMaxStack> chain;
        unsigned depth = 0;
        bool walk = true;
        if (!skip) {
            chain[depth++] = foundState_;
            walk = Suffix(ctx) != 0;
        }
        if (walk) {
            if (p != 0)
                ctx = Suffix(ctx);
            for (;;) {
                if (p == 0) {
                    ctx = Suffix(ctx);
                    if (NumStats(ctx) != 0) {
                        p = FindState(ctx, symbol);
                        const unsigned add = Freq(p) < kMaxFreq - 9;
                        Freq(p) = static_cast<uint8_t>(Freq(p) + add);
                        SetSummFreq(ctx, SummFreq(ctx) + add);
                    } else {
                        p = OneState(ctx);
                        const bool suffixBinary = NumStats(Suffix(ctx)) == 0;
                        Freq(p) = static_cast<uint8_t>(Freq(p) + (suffixBinary && Freq(p) < 24));
                    }
                }
                if (Successor(p) != upBranch) {
                    ctx = Successor(p);
                    break;
                }
                if (depth == kMaxStack) [[unlikely]]
                    ModelBroken();
                chain[depth++] = p;
                p = 0;
                if (Suffix(ctx) == 0)
                    break;
            }
        }
        if (depth == 0)
            return ctx;

        // The new contexts all hold one symbol: the one that followed in the text.
        const uint8_t next = *At(upBranch);
        const auto flags = static_cast<uint8_t>(0x10 * (symbol >= 0x40) + 0x08 * (next >= 0x40));
        unsigned freq;
        if (NumStats(ctx) != 0) {
            const uint32_t s = FindState(ctx, next);
            const unsigned cf = Freq(s) - 1u;
            const unsigned s0 = SummFreq(ctx) - NumStats(ctx) - cf;
            if (2 * cf <= s0)
                freq = 1 + (5 * cf > s0);
            else if (s0 != 0)
                freq = 1 + (cf + 2 * s0 - 3) / s0;
            else [[unlikely]]
                ModelBroken();
        } else {
            freq = Freq(OneState(ctx));
        }
        do {
            const uint32_t child = AllocContext();
            if (child == 0)
                return 0;
            NumStats(child) = 0;
            Flags(child) = flags;
            Symbol(OneState(child)) = next;
            Freq(OneState(child)) = static_cast<uint8_t>(freq);
            SetSuccessor(OneState(child), upBranch + 1);
            SetSuffix(child, ctx);
            SetSuccessor(chain[--depth], child);
            ctx = child;
        } while (depth != 0);
        return ctx;
    }

    // The found symbol had no successor: the shorter contexts without one point into the text
    // area at the symbol just written, and the first one that has a successor gives the context.
    uint32_t ReduceOrder(uint32_t p, uint32_t ctx)
    {
        const uint32_t start = ctx;
        const uint32_t upBranch = text_;
        const uint8_t symbol = Symbol(foundState_);
        SetSuccessor(foundState_, upBranch);
        ++orderFall_;
        if (p != 0)
            ctx = Suffix(ctx);
        for (unsigned steps = 0;; ++steps) {
            if (steps > kMaxStack) [[unlikely]]
                ModelBroken();
            if (p == 0) {
                if (Suffix(ctx) == 0)
                    return ctx;
                ctx = Suffix(ctx);
                if (NumStats(ctx) != 0) {
                    p = FindState(ctx, symbol);
                    const unsigned add = 2 * (Freq(p) < kMaxFreq - 9);
                    Freq(p) = static_cast<uint8_t>(Freq(p) + add);
                    SetSummFreq(ctx, SummFreq(ctx) + add);
                } else {
                    p = OneState(ctx);
                    Freq(p) = static_cast<uint8_t>(Freq(p) + (Freq(p) < 32));
                }
            }
            if (Successor(p) != 0)
                break;
            SetSuccessor(p, upBranch);
            ++orderFall_;
            p = 0;
        }
        if (Successor(p) <= upBranch) {
            const uint32_t found = foundState_;
            foundState_ = p;
            const uint32_t successor = CreateSuccessors(false, 0, ctx);
            SetSuccessor(p, successor);
            foundState_ = found;
        }
        if (orderFall_ == 1 && start == maxContext_) {
            SetSuccessor(foundState_, Successor(p));
            --text_;
        }
        return Successor(p);
    }

    // Adds the found symbol to the contexts above the one it was found in, and moves to the
    // context that follows it.
    void UpdateModel(uint32_t minContext)
    {
        const uint8_t symbol = Symbol(foundState_);
        const unsigned foundFreq = Freq(foundState_);
        uint32_t foundSuccessor = Successor(foundState_);
        uint32_t p = 0;
        const uint32_t suffix = Suffix(minContext);
        if (foundFreq < kMaxFreq / 4 && suffix != 0) {
            if (NumStats(suffix) != 0) {
                p = FindState(suffix, symbol);
                if (p != Stats(suffix) && Freq(p) >= Freq(p - kStateSize)) {
                    SwapStates(p, p - kStateSize);
                    p -= kStateSize;
                }
                const unsigned add = 2 * (Freq(p) < kMaxFreq - 9);
                Freq(p) = static_cast<uint8_t>(Freq(p) + add);
                SetSummFreq(suffix, SummFreq(suffix) + add);
            } else {
                p = OneState(suffix);
                Freq(p) = static_cast<uint8_t>(Freq(p) + (Freq(p) < 32));
            }
        }

        uint32_t ctx = maxContext_;
        if (orderFall_ == 0 && foundSuccessor != 0) {
            const uint32_t successor = CreateSuccessors(true, p, minContext);
            SetSuccessor(foundState_, successor);
            if (successor == 0)
                return RestoreModel(ctx, minContext);
            maxContext_ = successor;
            return;
        }

        heap_[text_++] = symbol;
        uint32_t successor = text_;
        if (text_ >= unitsStart_)
            return RestoreModel(ctx, minContext);
        if (foundSuccessor != 0) {
            if (foundSuccessor < unitsStart_)
                foundSuccessor = CreateSuccessors(false, p, minContext);
        } else {
            foundSuccessor = ReduceOrder(p, minContext);
        }
        if (foundSuccessor == 0)
            return RestoreModel(ctx, minContext);
        if (--orderFall_ == 0) {
            successor = foundSuccessor;
            text_ -= (maxContext_ != minContext);
        }

        const unsigned ns = NumStats(minContext);
        const unsigned s0 = SummFreq(minContext) - ns - foundFreq;
        const auto flag = static_cast<uint8_t>(0x08 * (symbol >= 0x40));
        for (unsigned steps = 0; ctx != minContext; ctx = Suffix(ctx), ++steps) {
            if (steps > kMaxStack) [[unlikely]]
                ModelBroken();
            const unsigned ns1 = NumStats(ctx);
            if (ns1 != 0) {
                if ((ns1 & 1) != 0) {
                    const uint32_t stats = ExpandUnits(Stats(ctx), (ns1 + 1) >> 1);
                    if (stats == 0)
                        return RestoreModel(ctx, minContext);
                    SetStats(ctx, stats);
                }
                SetSummFreq(ctx, SummFreq(ctx) + (3 * ns1 + 1 < ns));
            } else {
                const uint32_t stats = AllocUnits(1);
                if (stats == 0)
                    return RestoreModel(ctx, minContext);
                CopyState(stats, OneState(ctx));
                SetStats(ctx, stats);
                if (Freq(stats) < kMaxFreq / 4 - 1)
                    Freq(stats) = static_cast<uint8_t>(Freq(stats) * 2);
                else
                    Freq(stats) = kMaxFreq - 4;
                SetSummFreq(ctx, Freq(stats) + initEsc_ + (ns > 2));
            }
            // The new symbol's frequency, from how likely it was where it was found.
            unsigned cf = 2 * foundFreq * (SummFreq(ctx) + 6);
            const unsigned sf = s0 + SummFreq(ctx);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                SetSummFreq(ctx, SummFreq(ctx) + 4);
            } else {
                cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
                SetSummFreq(ctx, SummFreq(ctx) + cf);
            }
            const unsigned index = ++NumStats(ctx);
            const uint32_t s = Stats(ctx) + index * kStateSize;
            SetSuccessor(s, successor);
            Symbol(s) = symbol;
            Freq(s) = static_cast<uint8_t>(cf);
            Flags(ctx) |= flag;
        }
        maxContext_ = foundSuccessor;
    }

    // ---- decoding in one context

    // Halves the frequencies of a context once one grew too large, drops the symbols that reach 0
    // and keeps the array sorted, most frequent first.
    void Rescale(uint32_t ctx)
    {
        const uint32_t stats = Stats(ctx);
        for (uint32_t s = foundState_; s != stats; s -= kStateSize)
            SwapStates(s, s - kStateSize);
        Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
        unsigned summ = (SummFreq(ctx) + 4) & 0xFFFF;
        uint32_t escFreq = summ - Freq(stats);
        const unsigned adder = orderFall_ != 0;
        Freq(stats) = static_cast<uint8_t>((Freq(stats) + adder) >> 1);
        summ = Freq(stats);
        unsigned i = NumStats(ctx);
        uint32_t s = stats;
        do {
            s += kStateSize;
            escFreq -= Freq(s);
            Freq(s) = static_cast<uint8_t>((Freq(s) + adder) >> 1);
            summ += Freq(s);
            if (Freq(s) > Freq(s - kStateSize)) {
                uint8_t moved[kStateSize];
                std::memcpy(moved, At(s), kStateSize);
                uint32_t to = s;
                do {
                    CopyState(to, to - kStateSize);
                    to -= kStateSize;
                } while (to != stats && moved[1] > Freq(to - kStateSize));
                std::memcpy(At(to), moved, kStateSize);
            }
        } while (--i != 0);

        if (Freq(s) == 0) {
            unsigned zeros = 0;
            do {
                ++zeros;
                s -= kStateSize;
            } while (Freq(s) == 0);
            escFreq += zeros;
            const uint32_t oldUnits = (NumStats(ctx) + 2u) >> 1;
            NumStats(ctx) = static_cast<uint8_t>(NumStats(ctx) - zeros);
            if (NumStats(ctx) == 0) {
                uint8_t only[kStateSize];
                std::memcpy(only, At(stats), kStateSize);
                if (escFreq == 0) [[unlikely]]
                    ModelBroken();
                only[1]
                    = static_cast<uint8_t>(std::min<uint32_t>((2u * only[1] + escFreq - 1) / escFreq, kMaxFreq / 3));
                FreeUnits(stats, oldUnits);
                std::memcpy(At(OneState(ctx)), only, kStateSize);
                Flags(ctx) = static_cast<uint8_t>((Flags(ctx) & 0x10) + 0x08 * (only[0] >= 0x40));
                foundState_ = OneState(ctx);
                return;
            }
            const uint32_t shrunk = ShrinkUnits(stats, oldUnits, (NumStats(ctx) + 2u) >> 1);
            SetStats(ctx, shrunk);
            unsigned flags = Flags(ctx) & ~0x08u;
            for (unsigned k = 0; k <= NumStats(ctx); ++k)
                flags |= 0x08 * (Symbol(shrunk + k * kStateSize) >= 0x40);
            Flags(ctx) = static_cast<uint8_t>(flags);
        }
        escFreq -= escFreq >> 1;
        SetSummFreq(ctx, summ + escFreq);
        Flags(ctx) |= 0x04;
        foundState_ = Stats(ctx);
    }

    // A context of one symbol: a binary choice between it and an escape, its probability kept per
    // frequency, suffix size, flags and recent success.
    void DecodeBinSymbol(uint32_t ctx, TAbPpmdRange& rc)
    {
        const uint32_t s = OneState(ctx);
        const unsigned freq = Freq(s);
        if (freq == 0) [[unlikely]]
            ModelBroken();
        const unsigned column
            = kTables.suffixSizeIndex[NumStats(Suffix(ctx))] + prevSuccess_ + Flags(ctx) + ((runLength_ >> 26) & 0x20);
        if (column >= 64) [[unlikely]]
            ModelBroken();
        uint16_t& probability = binSumm_[kTables.quantized[freq - 1]][column];
        const unsigned bs = probability;
        const unsigned mean = (bs + (1u << (kPeriodBits - 2))) >> kPeriodBits;
        if (rc.BinaryCount() < bs) {
            rc.Take(0, bs);
            foundState_ = s;
            Freq(s) = static_cast<uint8_t>(freq + (freq < 196));
            probability = static_cast<uint16_t>(bs + kInterval - mean);
            prevSuccess_ = 1;
            ++runLength_;
        } else {
            rc.Take(bs, kBinScale);
            probability = static_cast<uint16_t>(bs - mean);
            initEsc_ = kExpEscape[probability >> 10];
            charMask_[Symbol(s)] = escCount_;
            numMasked_ = 0;
            prevSuccess_ = 0;
            foundState_ = 0;
        }
    }

    // The longest context, with nothing masked.
    void DecodeSymbol1(uint32_t ctx, TAbPpmdRange& rc)
    {
        uint32_t s = Stats(ctx);
        const unsigned scale = SummFreq(ctx);
        unsigned hiCnt = Freq(s);
        const unsigned count = rc.Count(scale);
        if (count < hiCnt) {
            rc.Take(0, hiCnt);
            prevSuccess_ = 2 * hiCnt >= scale;
            runLength_ += prevSuccess_;
            foundState_ = s;
            Freq(s) = static_cast<uint8_t>(hiCnt + 4);
            SetSummFreq(ctx, scale + 4);
            if (hiCnt + 4 > kMaxFreq)
                Rescale(ctx);
            return;
        }
        prevSuccess_ = 0;
        for (unsigned i = NumStats(ctx); i != 0; --i) {
            s += kStateSize;
            hiCnt += Freq(s);
            if (hiCnt > count) {
                rc.Take(hiCnt - Freq(s), hiCnt);
                Update1(ctx, s);
                return;
            }
        }
        rc.Take(hiCnt, scale);
        numMasked_ = NumStats(ctx);
        for (unsigned k = 0; k <= numMasked_; ++k, s -= kStateSize)
            charMask_[Symbol(s)] = escCount_;
        foundState_ = 0;
    }

    void Update1(uint32_t ctx, uint32_t s)
    {
        foundState_ = s;
        Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
        SetSummFreq(ctx, SummFreq(ctx) + 4);
        if (Freq(s) > Freq(s - kStateSize)) {
            SwapStates(s, s - kStateSize);
            foundState_ = s - kStateSize;
            if (Freq(foundState_) > kMaxFreq)
                Rescale(ctx);
        }
    }

    // A shorter context after escapes: the symbols of the longer ones are masked, and the escape's
    // count comes from the secondary estimator.
    void DecodeSymbol2(uint32_t ctx, TAbPpmdRange& rc)
    {
        const unsigned numStats = NumStats(ctx);
        if (numMasked_ >= numStats) [[unlikely]]
            ModelBroken();
        const unsigned left = numStats - numMasked_;
        TAbSee* see;
        unsigned scale;
        if (numStats != 255) {
            const unsigned column = (SummFreq(ctx) > 11 * (numStats + 1))
                + 2 * (2 * numStats < NumStats(Suffix(ctx)) + numMasked_) + Flags(ctx);
            if (column >= 32) [[unlikely]]
                ModelBroken();
            see = &see_[kTables.quantized[numStats + 2] - 3][column];
            scale = see->Mean();
        } else {
            see = &dummySee_;
            scale = 1;
        }

        std::array<uint32_t, 256> candidates;
        unsigned n = 0;
        unsigned hiCnt = 0;
        uint32_t s = Stats(ctx);
        for (unsigned k = 0; k <= numStats && n < left; ++k, s += kStateSize) {
            if (charMask_[Symbol(s)] != escCount_) {
                hiCnt += Freq(s);
                candidates[n++] = s;
            }
        }
        if (n != left) [[unlikely]]
            ModelBroken();
        scale += hiCnt;
        const unsigned count = rc.Count(scale);
        if (count < hiCnt) {
            unsigned k = 0;
            unsigned acc = Freq(candidates[0]);
            while (acc <= count)
                acc += Freq(candidates[++k]);
            s = candidates[k];
            rc.Take(acc - Freq(s), acc);
            see->Update();
            Update2(ctx, s);
            return;
        }
        rc.Take(hiCnt, scale);
        for (unsigned k = 0; k < n; ++k)
            charMask_[Symbol(candidates[k])] = escCount_;
        numMasked_ = static_cast<uint8_t>(numStats);
        see->summ = static_cast<uint16_t>(see->summ + scale);
    }

    void Update2(uint32_t ctx, uint32_t s)
    {
        foundState_ = s;
        Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
        SetSummFreq(ctx, SummFreq(ctx) + 4);
        if (Freq(s) > kMaxFreq)
            Rescale(ctx);
        ++escCount_;
        runLength_ = initRunLength_;
    }

    const unsigned maxOrder_;
    const unsigned restoration_;
    const uint32_t size_;
    std::unique_ptr<uint8_t[], FreeHeap> heap_;

    // allocator
    std::array<TFreeBlocks, kIndexCount> free_ {};
    uint32_t glueCount_ = 0;
    uint32_t text_ = 0;
    uint32_t unitsStart_ = 0;
    uint32_t loUnit_ = 0;
    uint32_t hiUnit_ = 0;

    // model
    uint32_t maxContext_ = 0;
    uint32_t foundState_ = 0;
    int orderFall_ = 0;
    // Symbols found at once in a row, counted up from minus the order; wraps as 32 bits, and its top
    // bit (a short run) picks the binary estimators.
    uint32_t runLength_ = 0;
    uint32_t initRunLength_ = 0;
    unsigned initEsc_ = 0;
    uint8_t numMasked_ = 0;
    uint8_t escCount_ = 0;
    unsigned prevSuccess_ = 0;
    std::array<uint8_t, 256> charMask_ {};
    uint16_t binSumm_[25][64] = {};
    TAbSee see_[24][32] = {};
    TAbSee dummySee_;
};

}  // namespace

uint32_t DecodePpmdEntry(const TAbCodecEntry& entry)
{
    TAbPpmdInput input(entry);
    const unsigned low = input.Next();
    const unsigned word = low | (unsigned {input.Next()} << 8);
    const unsigned order = (word & 0x0F) + 1;
    const uint32_t memoryMiB = ((word >> 4) & 0xFF) + 1;
    const unsigned restoration = word >> 12;
    if (order < 2)
        DamagedData("PPMd model order " + std::to_string(order) + " is below 2");
    if (restoration > 1)
        DamagedData("unknown PPMd model restoration method " + std::to_string(restoration));

    TAbPpmdOutput output(entry);
    if (entry.fullSize > 0) {
        TAbPpmdModel model(order, memoryMiB << 20, restoration);
        TAbPpmdRange rc(input);
        for (uint64_t left = entry.fullSize; left > 0; --left) {
            const int symbol = model.DecodeSymbol(rc);
            if (symbol < 0) [[unlikely]]
                DamagedData("the PPMd data ends before the entry's size");
            output.Put(static_cast<uint8_t>(symbol));
        }
        output.Flush();
    }
    input.Drain();
    return output.Crc();
}
