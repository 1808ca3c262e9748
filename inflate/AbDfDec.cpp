#include "inflate/AbDfDec.h"

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "inflate/AbDfHufD.h"
#include "inflate/AbDfOutW.h"
#include "inflate/AbDfStrm.h"
#include "unzip/AbDfCryS.h"
#include "util/AbBytes.h"

namespace {

constexpr int32_t kStoredPiece = 16384;
// Bits peeked beyond the longest code: the most extra bits a symbol of the alphabet can carry.
constexpr int32_t kLengthExtraDeflate = 5;
constexpr int32_t kLengthExtraDeflate64 = 16;
constexpr int32_t kDistanceExtra = 14;
constexpr int32_t kRepeatExtra = 7;

inline uint32_t Mask(uint32_t n) { return (uint32_t{1} << n) - 1; }

// ---- Data errors: one line per check in the loops, the text out of line ------------------------

[[noreturn]] void InvalidLengthSymbol()
{
    RaiseInternalInflateError("decoded an invalid length symbol: greater than 285 [DecodeData]");
}
[[noreturn]] void InvalidDistanceSymbol(bool deflate64)
{
    RaiseInternalInflateError(deflate64 ? "decoded an invalid distance symbol: no code leads to it [DecodeData]"
                                        : "decoded an invalid distance symbol: greater than 29 [DecodeData]");
}
[[noreturn]] void DistanceTooFar()
{
    RaiseInternalInflateError("distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]");
}

// ---- The plain decoding step ---------------------------------------------------------------------

// Format notes: a literal/length symbol below 256 is a byte, 256 ends the block, 257..285 start a
// match whose length has extra bits after the code, followed by a distance code with its own extra
// bits. Deflate64 gives symbol 285 sixteen extra bits (lengths 3..65538) and adds distance codes 30
// and 31 (up to 65536). One peek covers the longest code plus its extra bits; missing bits at the
// end of the input read as zero, and only the discard notices that they are not there.
//
// Decodes one symbol (and a match's distance); true at the end of the block.
bool DecodeSymbol(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TAbDfDecodeHuffmanTree& literals,
                  bool deflate64, const TAbDfDecodeHuffmanTree& distances)
{
    const int32_t litBits = literals.LookupBitLength();
    const uint32_t peek = bits.PeekBits(litBits + (deflate64 ? kLengthExtraDeflate64 : kLengthExtraDeflate));
    const uint32_t entry = literals.Decode(peek & Mask(static_cast<uint32_t>(litBits)));
    const uint32_t symbol = entry & 0xFFFF;
    const uint32_t codeLength = (entry >> 16) & 0xFF;
    const uint32_t extra = entry >> 24;
    if (symbol < 256) {
        window.PutLiteral(static_cast<uint8_t>(symbol));
        bits.DiscardBits(static_cast<int32_t>(codeLength));
        return false;
    }
    if (symbol == 256) {
        bits.DiscardBits(static_cast<int32_t>(codeLength));
        return true;
    }
    if (symbol > 285) [[unlikely]]
        InvalidLengthSymbol();
    int32_t length;
    if (!deflate64 && symbol == 285) {
        length = 258;
        bits.DiscardBits(static_cast<int32_t>(codeLength));
    } else {
        length = kDfLengthBase[symbol - 257];
        if (extra > 0)
            length += static_cast<int32_t>((peek >> codeLength) & Mask(extra));
        bits.DiscardBits(static_cast<int32_t>(codeLength + extra));
    }

    const int32_t distBits = distances.LookupBitLength();
    const uint32_t dpeek = bits.PeekBits(distBits + kDistanceExtra);
    const uint32_t dentry = distances.Decode(dpeek & Mask(static_cast<uint32_t>(distBits)));
    const uint32_t code = dentry & 0xFFFF;
    if (code > (deflate64 ? 31u : 29u)) [[unlikely]]
        InvalidDistanceSymbol(deflate64);
    const uint32_t dcodeLength = (dentry >> 16) & 0xFF;
    const uint32_t dextra = dentry >> 24;
    int32_t distance = kDfDistanceBase[code];
    if (dextra > 0)
        distance += static_cast<int32_t>((dpeek >> dcodeLength) & Mask(dextra));
    bits.DiscardBits(static_cast<int32_t>(dcodeLength + dextra));
    window.PutMatch(length, distance);
    return false;
}

// ---- The fast loop's tables ------------------------------------------------------------------------

// The fast loop looks codes up in a copy of a tree's two-level table whose entries carry what the
// loop needs without a second table: bits 0-7 the bits the code and its extra bits take together,
// bits 8-11 the code's length (a link: the subtable's index width), bits 12-15 the kind, bits 16-31
// the value: a literal's byte, a length's or distance's base (the extra bits are added to it), a
// link's subtable offset. Codes the plain step refuses are marked invalid and take no bits.
constexpr uint32_t kFastInvalid = 1u << 12;
constexpr uint32_t kFastEnd = 1u << 13;
constexpr uint32_t kFastLink = 1u << 14;
constexpr uint32_t kFastLiteral = 1u << 15;

inline uint32_t FastEntry(uint32_t value, uint32_t codeLength, uint32_t extra, uint32_t kind)
{
    return (value << 16) | kind | (codeLength << 8) | (codeLength + extra);
}

// Root widths of the fast tables: fixed, so the loop masks with constants. A tree whose root is
// narrower has no subtables, and its entries repeat across the wider root.
constexpr uint32_t kFastLiteralBits = TAbDfDecodeHuffmanTree::kRootBitsLarge;
constexpr uint32_t kFastDistanceBits = TAbDfDecodeHuffmanTree::kRootBitsSmall;

// Deflate64 changes two things: length symbol 285 has 16 extra bits instead of standing for 258,
// and distance codes 30 and 31 exist.
class TAbDfFastTable {
public:
    void BuildLiterals(const TAbDfDecodeHuffmanTree& tree, bool deflate64)
    {
        Convert(tree, kFastLiteralBits, [deflate64](uint32_t symbol, uint32_t codeLength, uint32_t extra) {
            if (symbol < 256)
                return FastEntry(symbol, codeLength, 0, kFastLiteral);
            if (symbol == 256)
                return FastEntry(0, codeLength, 0, kFastEnd);
            if (symbol > 285)
                return kFastInvalid;
            if (!deflate64 && symbol == 285)
                return FastEntry(258, codeLength, 0, 0);
            return FastEntry(kDfLengthBase[symbol - 257], codeLength, extra, 0);
        });
    }
    void BuildDistances(const TAbDfDecodeHuffmanTree& tree, bool deflate64)
    {
        Convert(tree, kFastDistanceBits, [deflate64](uint32_t code, uint32_t codeLength, uint32_t extra) {
            if (code > (deflate64 ? 31u : 29u))
                return kFastInvalid;
            return FastEntry(kDfDistanceBase[code], codeLength, extra, 0);
        });
    }

    const uint32_t* Entries() const { return entries_.data(); }

private:
    // `entry(symbol, codeLength, extra)` gives the entry of a code; links keep their subtable.
    template <class F>
    void Convert(const TAbDfDecodeHuffmanTree& tree, uint32_t rootBits, F entry)
    {
        const uint32_t treeRoot = tree.RootBits();
        BX_ASSERT(treeRoot <= rootBits, "TAbDfFastTable: the tree's root is wider than the fast table's");
        const size_t rootSize = size_t{1} << rootBits;
        const size_t treeRootSize = size_t{1} << treeRoot;
        const uint32_t* table = tree.Table();
        auto convert = [&](uint32_t e) {
            const uint32_t codeLength = (e >> 16) & 0xFF;
            if (e == kDfUnusedEntry)
                return kFastInvalid;
            if (codeLength == 0)
                return ((e & 0xFFFF) << 16) | kFastLink | ((e >> 24) << 8);
            return entry(e & 0xFFFF, codeLength, e >> 24);
        };
        if (treeRoot < rootBits) {
            entries_.resize(rootSize);
            for (size_t i = 0; i < rootSize; ++i)
                entries_[i] = convert(table[i & (treeRootSize - 1)]);
            return;
        }
        entries_.resize(tree.TableSize());
        for (size_t i = 0; i < entries_.size(); ++i)
            entries_[i] = convert(table[i]);
    }

    std::vector<uint32_t> entries_;
};

// The fast tables of the block being decoded, kept across blocks so their storage is reused.
struct TAbDfFastTables {
    TAbDfFastTable literals;
    TAbDfFastTable distances;
};

// Looks `bits` (at least the code's bits) up in a fast table of root width RootBits.
template <uint32_t RootBits>
inline uint32_t FastLookup(const uint32_t* table, uint64_t bits)
{
    uint32_t e = table[bits & ((uint64_t{1} << RootBits) - 1)];
    if (e & kFastLink) [[unlikely]]
        e = table[(e >> 16) + ((bits >> RootBits) & ((uint64_t{1} << ((e >> 8) & 0xF)) - 1))];
    return e;
}

// A literal/length lookup: literals never link, so a literal is known before the link test.
inline uint32_t LiteralLookup(const uint32_t* table, uint64_t bits)
{
    const uint32_t e = table[bits & ((uint64_t{1} << kFastLiteralBits) - 1)];
    if (e & kFastLiteral) [[likely]]
        return e;
    return FastLookup<kFastLiteralBits>(table, bits);
}

// The value of an entry with its extra bits added: the extra bits lie above the code.
inline uint32_t FastValue(uint32_t e, uint64_t bits)
{
    const auto taken = static_cast<uint32_t>(bits & ((uint64_t{1} << (e & 0xFF)) - 1));
    return (e >> 16) + (taken >> ((e >> 8) & 0xF));
}

// ---- The fast loop ---------------------------------------------------------------------------------

// With GCC on x86-64 Linux the fast loop is compiled twice, as is and for processors with BMI2
// (shifts that take their count from any register, masks to a bit count in one step: the loop's
// shifts and masks by an entry's fields), and the loader picks one for the processor. The same
// source, so the same results. Its helper lambdas must then be inlined into each copy, or the bit
// state they share would live in memory.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define BX_FAST_LOOP_CLONES __attribute__((target_clones("default", "bmi2")))
#else
#define BX_FAST_LOOP_CLONES
#endif
#define BX_ALWAYS_INLINE __attribute__((always_inline))

// Entry assumptions: at the top of each round there is room below the bit stream's refill limit for
// every 8-byte load the round may make, so the loads stay inside the buffered input and the bit
// stream would not have refilled anywhere in the round. A Deflate round loads twice (before the
// symbol, and after a run of literals), a Deflate64 round a third time after the length's 16 extra
// bits; each load advances at most 7 bytes, so the last one ends below next + 7 * (loads - 1) + 8.
// A load fills the whole 64-bit buffer with stream bits (`count` says fewer, so the next load
// stays within its bytes), so after one load there are 64 bits for the symbols that follow it, and
// at least 15 (a longest code) are left at the end of a round: 64 - 3 * 15 after three literals,
// 64 - 20 - 29 after a Deflate length and distance, 64 - 29 after a Deflate64 distance. One more
// load before the first round reads from the same place as that round's first load.
//
// Output: a round starts only with at least 4 bytes left below the window's check mark, so its
// literals (at most 3) never reach it and only a match can; the window's checks follow a match
// that does, as they follow every addition in the plain step. The window has room for one longest
// match at any position below the mark. The order of effects on error and at a stop is that of
// DecodeSymbol: a length is consumed before the distance is decoded. Returns true at the end of the
// block, false when the input runs low or the output comes near the check mark.
template <bool Deflate64>
BX_FAST_LOOP_CLONES bool DecodeFast(TAbDfInBitStream& stream, TAbDfOutputWindow& window, const TAbDfFastTables& tables)
{
    TAbDfInBitStream::Cursor cursor = stream.SaveCursor();
    constexpr int kLoads = Deflate64 ? 3 : 2;
    constexpr int kRoundInput = 7 * (kLoads - 1) + 8;
    constexpr int32_t kRoundLiterals = 3;
    if (cursor.limit - cursor.next < kRoundInput)
        return false;
    const uint8_t* const inEnd = cursor.limit - kRoundInput;
    uint64_t bits = cursor.bits;
    uint32_t count = cursor.count;
    const uint8_t* in = cursor.next;
    uint8_t* const out = window.Buffer();
    int32_t cur = window.Current();
    const int32_t outEnd = window.CheckMark() - kRoundLiterals;
    const uint32_t* const litTable = tables.literals.Entries();
    const uint32_t* const distTable = tables.distances.Entries();

    auto save = [&]() BX_ALWAYS_INLINE {
        cursor.bits = bits;
        cursor.count = count;
        cursor.next = in;
        stream.RestoreCursor(cursor);
        window.SetCurrent(cur);
    };
    auto refill = [&]() BX_ALWAYS_INLINE {
        bits |= LoadLe64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };
    auto consume = [&](uint32_t e) BX_ALWAYS_INLINE {
        bits >>= e & 0xFF;
        count -= e & 0xFF;
    };

    // Each round's first code is looked up before the round's load: the bits left by the round
    // before hold it (see above), so the lookup need not wait for the load.
    refill();
    uint32_t entry = LiteralLookup(litTable, bits);
    while (in <= inEnd && cur < outEnd) {
        refill();
        if (entry & kFastLiteral) {
            // Up to two more literals from the same load: three codes take at most 45 bits.
            consume(entry);
            out[cur++] = static_cast<uint8_t>(entry >> 16);
            entry = LiteralLookup(litTable, bits);
            if (entry & kFastLiteral) {
                consume(entry);
                out[cur++] = static_cast<uint8_t>(entry >> 16);
                entry = LiteralLookup(litTable, bits);
                if (entry & kFastLiteral) {
                    consume(entry);
                    out[cur++] = static_cast<uint8_t>(entry >> 16);
                    entry = LiteralLookup(litTable, bits);
                    continue;
                }
            }
            // The length and distance after the literals may need up to 49 more bits.
            refill();
        }
        if (entry & (kFastEnd | kFastInvalid)) [[unlikely]] {
            if (entry & kFastInvalid) {
                save();
                InvalidLengthSymbol();
            }
            consume(entry);
            save();
            return true;
        }
        const auto length = static_cast<int32_t>(FastValue(entry, bits));
        consume(entry);
        if (Deflate64)
            refill();

        const uint32_t dentry = FastLookup<kFastDistanceBits>(distTable, bits);
        if (dentry & kFastInvalid) [[unlikely]] {
            save();
            InvalidDistanceSymbol(Deflate64);
        }
        const auto distance = static_cast<int32_t>(FastValue(dentry, bits));
        consume(dentry);
        if (distance > cur) [[unlikely]] {
            save();
            DistanceTooFar();
        }
        DfCopyMatch(out + cur, length, distance);
        cur += length;
        if (cur >= outEnd + kRoundLiterals) [[unlikely]] {
            save();
            window.AfterAddition();
            cur = window.Current();
        }
        entry = LiteralLookup(litTable, bits);
    }
    save();
    return false;
}

// How the blocks of one stream are decoded.
struct TAbDfBlockMode {
    bool deflate64;
    TAbDfFastTables* fastTables;
};

// The fast loop runs while the input and output are far enough from their ends; the plain step
// decodes the symbol at which it stops, and the fast loop tries again after it.
void DecodeData(TAbDfInBitStream& bits, TAbDfOutputWindow& window, const TAbDfDecodeHuffmanTree& literals,
                TAbDfBlockMode mode, const TAbDfDecodeHuffmanTree& distances)
{
    const bool deflate64 = mode.deflate64;
    TAbDfFastTables& tables = *mode.fastTables;
    tables.literals.BuildLiterals(literals, deflate64);
    tables.distances.BuildDistances(distances, deflate64);
    for (;;) {
        const bool done = deflate64 ? DecodeFast<true>(bits, window, tables) : DecodeFast<false>(bits, window, tables);
        if (done)
            return;
        if (DecodeSymbol(bits, window, literals, deflate64, distances))
            return;
    }
}

// ---- Blocks ------------------------------------------------------------------------------------------

void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, uint8_t* scratch)
{
    bits.ByteAlign();
    uint8_t header[4];
    bits.ReadBuffer(header, 4);
    int32_t length = header[0] | (header[1] << 8);
    const int32_t notLength = header[2] | (header[3] << 8);
    if (notLength != (~length & 0xFFFF)) [[unlikely]]
        RaiseInternalInflateError("invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
    while (length > 0) {
        const int32_t step = std::min(length, kStoredPiece);
        bits.ReadBuffer(scratch, step);
        window.PutBlock(scratch, step);
        length -= step;
    }
}

// Format notes: the code lengths of both alphabets come as one sequence coded with the code-length
// code: 0..15 are lengths, 16 repeats the previous length 3..6 times, 17 and 18 give runs of zeros
// (3..10, 11..138). A run may cross from the literal/length lengths into the distance lengths, but
// not past the last of them, and 16 needs a length before it.
void ReadLitDistCodeLengths(TAbDfInBitStream& bits, const TAbDfDecodeHuffmanTree& tree, int32_t* lengths, int32_t count)
{
    std::fill(lengths, lengths + kDfCodeLengthArraySize, 0);
    const int32_t treeBits = tree.LookupBitLength();
    int32_t i = 0;
    while (i < count) {
        const uint32_t peek = bits.PeekBits(treeBits + kRepeatExtra);
        const uint32_t entry = tree.Decode(peek & Mask(static_cast<uint32_t>(treeBits)));
        const uint32_t symbol = entry & 0xFFFF;
        const uint32_t codeLength = (entry >> 16) & 0xFF;
        if (symbol > 18) [[unlikely]]
            RaiseInternalInflateError("decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}");
        if (codeLength == 0 || codeLength > static_cast<uint32_t>(treeBits)) [[unlikely]]
            RaiseInternalInflateError("decoded a code length out of range {ReadLitDistCodeLengths}");
        if (symbol <= 15) {
            lengths[i++] = static_cast<int32_t>(symbol);
            bits.DiscardBits(static_cast<int32_t>(codeLength));
            continue;
        }
        const uint32_t repeatBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        const int32_t repeat = (symbol == 18 ? 11 : 3) + static_cast<int32_t>((peek >> codeLength) & Mask(repeatBits));
        if (symbol == 16 && i == 0) [[unlikely]]
            RaiseInternalInflateError("repeat of the previous code length, but there is none {ReadLitDistCodeLengths}");
        if (repeat > count - i) [[unlikely]]
            RaiseInternalInflateError("code length repeat runs past the count of codes {ReadLitDistCodeLengths}");
        const int32_t value = symbol == 16 ? lengths[i - 1] : 0;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
        bits.DiscardBits(static_cast<int32_t>(codeLength + repeatBits));
    }
}

void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, TAbDfBlockMode mode)
{
    const bool deflate64 = mode.deflate64;
    const int32_t literalCount = static_cast<int32_t>(bits.ReadBits(5)) + 257;
    const int32_t distanceCount = static_cast<int32_t>(bits.ReadBits(5)) + 1;
    const int32_t codeLengthCount = static_cast<int32_t>(bits.ReadBits(4)) + 4;
    if (literalCount > kDfMaxLiteralCodes) [[unlikely]]
        RaiseInternalInflateError("count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
    if (!deflate64 && distanceCount > 30) [[unlikely]]
        RaiseInternalInflateError("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");

    std::array<int32_t, kDfCodeLengthArraySize> lengths{};
    for (int32_t k = 0; k < codeLengthCount; ++k)
        lengths[kDfCodeLengthOrder[static_cast<size_t>(k)]] = static_cast<int32_t>(bits.ReadBits(3));
    TAbDfDecodeHuffmanTree codeLengthTree(kDfCodeLengthCodes, 7, tuDecode);
    codeLengthTree.Build(lengths.data(), 0, kDfCodeLengthCodes, {}, kDfCodeLengthCodes);

    ReadLitDistCodeLengths(bits, codeLengthTree, lengths.data(), literalCount + distanceCount);

    TAbDfDecodeHuffmanTree literalTree(kDfMaxLiteralCodes, 15, tuDecode);
    literalTree.Build(lengths.data(), 0, literalCount, kDfLengthExtraBits, 257);
    TAbDfDecodeHuffmanTree distanceTree(deflate64 ? 32 : 30, 15, tuDecode);
    distanceTree.Build(lengths.data(), literalCount, distanceCount, kDfDistanceExtraBits, 0);
    DecodeData(bits, window, literalTree, mode, distanceTree);
}

void InflateBlocks(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64)
{
    auto scratch = std::make_unique_for_overwrite<uint8_t[]>(kStoredPiece);
    TAbDfFastTables fastTables;
    const TAbDfBlockMode mode{deflate64, &fastTables};
    bool last;
    do {
        last = bits.ReadBit();
        switch (bits.ReadBits(2)) {
        case 0: InflateStoredBlock(bits, window, scratch.get()); break;
        case 1: DecodeData(bits, window, FixedLiteralTree(), mode, FixedDistanceTree()); break;
        case 2: InflateDynamicBlock(bits, window, mode); break;
        default: RaiseInternalInflateError("starting new block, but invalid block type [Inflate]");
        }
    } while (!last);
}

// Runs `step` and keeps the first exception any cleanup step raises.
template <class F>
void CleanupStep(std::exception_ptr& failure, F&& step)
{
    try {
        step();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
}

}  // namespace

uint32_t Inflate(TStream* aSource, TStream* aDest, TAbDeflateHelper* aHelper)
{
    BX_ASSERT(aSource != nullptr, "Deflate: aSource stream cannot be nil");
    BX_ASSERT(aDest != nullptr, "Deflate: aDest stream cannot be nil");

    uint32_t result = 0;
    std::unique_ptr<TAbDeflateHelper> helper;
    std::unique_ptr<TAbLogger> log;
    std::unique_ptr<TAbDfDecryptStream> decrypt;
    std::unique_ptr<TAbDfInBitStream> bits;
    std::unique_ptr<TAbDfOutputWindow> window;
    int64_t sourceStart = 0;
    int64_t destStart = 0;
    bool testOnly = false;
    std::exception_ptr failure;

    try {
        helper = std::make_unique<TAbDeflateHelper>();
        if (aHelper != nullptr)
            helper->CopySettings(*aHelper);
        sourceStart = aSource->Position();
        destStart = aDest->Position();
        if (!helper->OnPercentDone()) {
            helper->SetOnPercentDone(nullptr);
            helper->SetSourceSize(0);
        } else if (helper->SourceSize() == -1) {
            helper->SetSourceSize(aSource->Size());
        }
        if (!helper->LogFile().empty()) {
            log = std::make_unique<TAbLogger>(helper->LogFile());
            log->WriteLine("INFLATING STREAM...");
            log->WriteLine("Need to recompile the app with UseLogging turned on");
        }
        TStream* input = aSource;
        if (!helper->Passphrase().empty()) {
            decrypt = std::make_unique<TAbDfDecryptStream>(aSource, helper->PasswordCheck(), helper->Passphrase());
            if (!decrypt->CheckHeader())
                Raise(EAbInflatePasswordError("Inflate: stream is encrypted but passphrase is wrong"));
            input = decrypt.get();
        }
        bits = std::make_unique<TAbDfInBitStream>(input, helper->OnPercentDone(), helper->SourceSize());
        const uint32_t flags = helper->OptionFlags();
        const bool deflate64 = (flags & ofDeflate64) != 0;
        testOnly = (flags & ofTestOnly) != 0;
        window = std::make_unique<TAbDfOutputWindow>(aDest, deflate64, (flags & ofAdler32) == 0, helper->OutputLimit(),
                                                     testOnly);
        InflateBlocks(*bits, *window, deflate64);
        result = window->FinalChecksum();
        if (testOnly && aHelper != nullptr)
            aHelper->SetProducedSize(static_cast<int32_t>(window->OutputCount()));
    } catch (const EAbPartSizedInflate&) {
        result = 0;
    } catch (const EAbAbortProgress&) {
        result = 0;
    } catch (const EAbInternalInflateError& e) {
        try {
            if (log)
                log->WriteLine("Internal exception raised: " + e.Message());
            Raise(EAbInflateError(e.Message()));
        } catch (...) {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Cleanup in a fixed order: the window writes out what it holds, then the bit stream puts the
    // source behind the consumed bytes. A failure here replaces the one being propagated.
    std::exception_ptr cleanupFailure;
    helper.reset();
    CleanupStep(cleanupFailure, [&] {
        if (window)
            window->Finish();
    });
    window.reset();
    CleanupStep(cleanupFailure, [&] {
        if (bits)
            bits->Finish();
    });
    bits.reset();
    decrypt.reset();
    log.reset();
    if (cleanupFailure)
        std::rethrow_exception(cleanupFailure);
    if (failure)
        std::rethrow_exception(failure);

    if (aHelper != nullptr) {
        if (!testOnly)
            aHelper->SetProducedSize(static_cast<int32_t>(aDest->Position() - destStart));
        aHelper->SetConsumedSize(static_cast<int32_t>(aSource->Position() - sourceStart));
    }
    return result;
}
