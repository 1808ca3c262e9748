// Inflate on hand-made streams: each block kind and its corner cases, the error texts, the
// differences between Deflate and Deflate64, the partial size, progress and abort, passwords and
// the log file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "inflate/AbDfDec.h"
#include "platform/Streams.h"
#include "support/DeflateSupport.h"
#include "support/TempDir.h"
#include "unzip/AbZipCry.h"

namespace {

const std::string kPrefix = "Belvox inflate error, possibly a corrupted compressed stream. (Internal cause: ";

// Builds the full message an EAbInflateError carries for a given internal cause.
std::string InflateErrorText(const std::string& internal) { return kPrefix + internal + ")"; }

// Runs RunInflate over the bytes with only the flags set; every other option keeps its default.
InflateRun Decode(const Bytes& stream, uint32_t flags = 15)
{
    InflateOptions options;
    options.flags = flags;
    return RunInflate(stream, options);
}

// Canonical codes (RFC 1951 3.2.2), first bit most significant, for the writer.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    // Counts the codes of each length. counts[0] is cleared so that unused symbols do not shift
    // the codes.
    int counts[16] = {};
    for (int l : lengths)
        counts[l]++;
    counts[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    // The first code of each length is the previous length's first code plus that length's count,
    // shifted left. For lengths {2, 1, 3, 3} this gives next[1] = 0, next[2] = 10 and next[3] =
    // 110.
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + static_cast<uint32_t>(counts[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block: the code-length code gives each of its 19 symbols a 5-bit code (its own number),
// and `lengthSymbols` (code-length symbols with their extra bits) follow.
struct LengthSymbol {
    // A code-length symbol, 0..18.
    int symbol;
    // The repeat-count bits for symbols 16, 17 and 18; for all other symbols this value is
    // ignored.
    uint32_t extra = 0;
};

void DynamicHeader(BitWriter& w, bool last, int hlit, int hdist, const std::vector<LengthSymbol>& lengthSymbols)
{
    // BFINAL, block type 2 (dynamic), then HLIT - 257 and HDIST - 1 in 5 bits each.
    w.Bits(last ? 1 : 0, 1).Bits(2, 2).Bits(static_cast<uint32_t>(hlit - 257), 5).Bits(static_cast<uint32_t>(hdist - 1), 5);
    // An HCLEN of 15 sends the lengths of all 19 code-length symbols.
    w.Bits(19 - 4, 4);
    // All 19 lengths are 5. With equal lengths, each symbol's canonical code is its own number,
    // whatever order the lengths arrive in, which is why Code(symbol, 5) writes it.
    for (int k = 0; k < 19; ++k)
        w.Bits(5, 3);
    for (const LengthSymbol& ls : lengthSymbols) {
        w.Code(static_cast<uint32_t>(ls.symbol), 5);
        // Extra bits as RFC 1951 defines them: 16 repeats the previous length 3..6 times (2 bits),
        // 17 writes 3..10 zeros (3 bits) and 18 writes 11..138 zeros (7 bits).
        if (ls.symbol == 16)
            w.Bits(ls.extra, 2);
        else if (ls.symbol == 17)
            w.Bits(ls.extra, 3);
        else if (ls.symbol == 18)
            w.Bits(ls.extra, 7);
    }
}

// Writes each length as its own symbol with no repeats, so every length must be 0..15.
std::vector<LengthSymbol> AsSymbols(const std::vector<int>& lengths)
{
    std::vector<LengthSymbol> out;
    for (int l : lengths)
        out.push_back({l});
    return out;
}

// Literal/length lengths shaped like the fixed code, for 286 symbols.
std::vector<int> FixedLikeLiteralLengths()
{
    // These are the fixed code's lengths for symbols 0..285, so CanonicalCodes returns the fixed
    // codes.
    std::vector<int> l(286);
    for (int s = 0; s < 286; ++s)
        l[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

// ---- Empty blocks and block headers ------------------------------------------------------------

TEST(Inflate, EmptyFixedBlock)
{
    // 0x03 gives BFINAL 1 and type 1. The 7-bit end-of-block code 0000000 ends inside the second
    // byte, so both bytes are consumed.
    const InflateRun run = Decode({0x03, 0x00});
    ASSERT_FALSE(run.failed) << Describe(run);
    // The result is the CRC-32 of the output, which is 0 for no bytes.
    EXPECT_EQ(run.result, 0u);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(run.consumedSize, 2);
    EXPECT_EQ(run.producedSize, 0);
}

TEST(Inflate, EmptyStoredBlock)
{
    // A final stored block: after the header byte come LEN 0 and NLEN 0xFFFF.
    const InflateRun run = Decode({0x01, 0x00, 0x00, 0xFF, 0xFF});
    ASSERT_FALSE(run.failed) << Describe(run);
    EXPECT_TRUE(run.output.empty());
    EXPECT_EQ(run.consumedSize, 5);
}

TEST(Inflate, EmptyStreamWithAdlerGivesOne)
{
    // Adler-32 starts at 1, so empty output gives 1.
    EXPECT_EQ(Decode({0x03, 0x00}, 15u | ofAdler32).result, 1u);
}

struct ErrorCase {
    const char* name;
    Bytes stream;
    uint32_t flags;
    const char* internal;
};

class InflateErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(InflateErrors, RaiseInflateErrorWithInternalText)
{
    const ErrorCase& c = GetParam();
    const InflateRun run = Decode(c.stream, c.flags);
    ASSERT_TRUE(run.failed) << Describe(run);
    EXPECT_EQ(run.errorClass, "EAbInflateError");
    EXPECT_EQ(run.errorText, InflateErrorText(c.internal));
    EXPECT_EQ(run.consumedSize, 0) << "sizes are written only on success";
}

// Collects what the lambda writes into finished bytes.
Bytes Stream(const std::function<void(BitWriter&)>& write)
{
    BitWriter w;
    write(w);
    return w.Finish();
}

std::vector<ErrorCase> ErrorCases()
{
    // Flags for the cases that fail only under Deflate64.
    const uint32_t d64 = 15u | ofDeflate64;
    // Each case writes just enough to reach its error. The HLIT fields of 30 give 287 codes, and
    // the HDIST fields of 30 and 31 give 31 and 32. Two 18-repeats of 138 zeros make 276 lengths
    // against 257 + 1. HCLEN 0 sends four zero lengths, which leaves the code-length code empty.
    return {
        {"BlockType3", {0x07}, 15, "starting new block, but invalid block type [Inflate]"},
        {"StoredLengthMismatch", {0x01, 0x05, 0x00, 0x00, 0x00}, 15,
         "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"},
        {"Hlit287", Stream([](BitWriter& w) { w.Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4); }), 15,
         "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"},
        {"Hdist31Deflate", Stream([](BitWriter& w) { w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4); }),
         15, "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"},
        {"Hdist32Deflate", Stream([](BitWriter& w) { w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(31, 5).Bits(0, 4); }),
         15, "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"},
        {"FixedSymbol286", Stream([](BitWriter& w) { w.Bits(1, 1).Bits(1, 2).FixedSymbol(286).Bits(0, 16); }), 15,
         "decoded an invalid length symbol: greater than 285 [DecodeData]"},
        {"DistanceCode30Deflate",
         Stream([](BitWriter& w) {
             // After one literal, symbol 257 (length 3) takes distance code 30, which Deflate does
             // not have. The 16 zero bits give the reader data past that code.
             w.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol(257).FixedDistance(30).Bits(0, 16);
         }),
         15, "decoded an invalid distance symbol: greater than 29 [DecodeData]"},
        {"DistanceBeyondOutput",
         Stream([](BitWriter& w) { w.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol(257).FixedDistance(1); }), 15,
         "distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]"},
        {"MatchBeforeAnyOutputDeflate64",
         Stream([](BitWriter& w) { w.Bits(1, 1).Bits(1, 2).FixedSymbol(257).FixedDistance(0); }), d64,
         "distance is greater than the count of bytes produced [TAbDfOutputWindow.PutMatch]"},
        // Four bytes, the last code (9 bits) runs past them; no zero bytes are appended to a source
        // of whole words.
        {"TruncatedFixedBlock",
         [] {
             Bytes s = Stream([](BitWriter& w) {
                 w.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol('a').FixedSymbol('a').FixedSymbol(200);
             });
             // Cuts the stream to its first 4 bytes, which ends it inside the last code.
             s.resize(4);
             return s;
         }(),
         15, "no more compressed data in stream [TAbDfInBitStream.DiscardBits]"},
        {"TruncatedStoredBlock", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, 15,
         "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]"},
        {"NoData", {}, 15, "no more compressed data in stream [TAbDfInBitStream.ReadBit]"},
        {"RepeatWithoutPreviousLength",
         Stream([](BitWriter& w) { DynamicHeader(w, true, 257, 1, {{16, 0}}); }), 15,
         "repeat of the previous code length, but there is none {ReadLitDistCodeLengths}"},
        {"RepeatPastTheCount",
         Stream([](BitWriter& w) { DynamicHeader(w, true, 257, 1, {{18, 127}, {18, 127}}); }), 15,
         "code length repeat runs past the count of codes {ReadLitDistCodeLengths}"},
        {"RepeatOfLengthPastTheCount",
         Stream([](BitWriter& w) {
             std::vector<LengthSymbol> s = {{18, 127}, {18, 105}, {8}, {16, 3}};  // 138 + 116 + 1 + 6 > 258
             DynamicHeader(w, true, 257, 1, s);
         }),
         15, "code length repeat runs past the count of codes {ReadLitDistCodeLengths}"},
        {"CodeLengthCodeAllZero",
         Stream([](BitWriter& w) { w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 12); }), 15,
         "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}"},
    };
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Cases, InflateErrors, testing::ValuesIn(ErrorCases()),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

// A dynamic block whose distance code has one code of length 1 ("0"): the code "1" reaches no
// entry. Deflate reports the lookup as a symbol above 29, Deflate64 as a symbol no code leads to.
TEST(Inflate, UnreachableDistanceEntry)
{
    std::vector<int> lit = FixedLikeLiteralLengths();
    const auto codes = CanonicalCodes(lit);
    BitWriter w;
    std::vector<LengthSymbol> symbols = AsSymbols(lit);
    // HDIST 1 with a single length-1 distance code: bit 0 gives distance code 0, and bit 1 gives
    // nothing.
    symbols.push_back({1});
    DynamicHeader(w, true, 286, 1, symbols);
    // Writes 'x', then symbol 257 (length 3), then the unassigned distance bit 1.
    w.Code(codes['x'], lit['x']).Code(codes[257], lit[257]).Bits(1, 1).Bits(0, 16);
    const Bytes stream = w.Finish();
    const InflateRun deflate = Decode(stream);
    EXPECT_EQ(deflate.errorText, InflateErrorText("decoded an invalid distance symbol: greater than 29 [DecodeData]"));
    const InflateRun deflate64 = Decode(stream, 15u | ofDeflate64);
    EXPECT_EQ(deflate64.errorText,
              InflateErrorText("decoded an invalid distance symbol: no code leads to it [DecodeData]"));
    EXPECT_EQ(deflate64.output, Bytes{'x'}) << "the window writes out what it holds";
}

// HDIST 31 and 32 are Deflate64 counts: the block decodes there.
TEST(Inflate, Hdist31And32AcceptedForDeflate64)
{
    for (const int hdist : {31, 32}) {
        std::vector<int> lit = FixedLikeLiteralLengths();
        const auto codes = CanonicalCodes(lit);
        // 31 or 32 distance codes, all 5 bits long; distance code 1 means distance 2.
        std::vector<int> dist(static_cast<size_t>(hdist), 5);
        const auto distCodes = CanonicalCodes(dist);
        BitWriter w;
        std::vector<int> all = lit;
        all.insert(all.end(), dist.begin(), dist.end());
        DynamicHeader(w, true, 286, hdist, AsSymbols(all));
        // "ab", then a match of 4 at distance 2 through distance code 1.
        w.Code(codes['a'], 8).Code(codes['b'], 8).Code(codes[258], 7).Code(distCodes[1], 5).Code(codes[256], 7);
        const Bytes stream = w.Finish();
        const InflateRun run = Decode(stream, 15u | ofDeflate64);
        ASSERT_FALSE(run.failed) << "HDIST " << hdist << ": " << Describe(run);
        EXPECT_EQ(run.output, (Bytes{'a', 'b', 'a', 'b', 'a', 'b'}));
        EXPECT_EQ(run.consumedSize, static_cast<int32_t>(stream.size()));
        // Under plain Deflate the same stream stops at the HDIST count.
        EXPECT_EQ(Decode(stream).errorText,
                  InflateErrorText("count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"));
    }
}

// ---- Symbol 285, distance codes 30/31 and overlapping matches ---------------------------------

TEST(Inflate, Symbol285InDeflateIs258WithoutExtraBits)
{
    BitWriter w;
    // Symbol 285, then distance code 0 (distance 1), gives 258 copies of 'z' after the literal,
    // 259 bytes in all.
    w.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(285).FixedDistance(0).FixedSymbol(256);
    const Bytes stream = w.Finish();
    const InflateRun run = Decode(stream);
    ASSERT_FALSE(run.failed) << Describe(run);
    EXPECT_EQ(run.output, Bytes(259, 'z'));
    EXPECT_EQ(run.consumedSize, static_cast<int32_t>(stream.size()));
}

TEST(Inflate, Symbol285InDeflate64TakesSixteenExtraBits)
{
    BitWriter w;
    // In Deflate64, 285 is base 3 plus 16 extra bits, so 0xFFFF gives 65538; with the literal that
    // makes 65539 bytes.
    w.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(285).Bits(0xFFFF, 16).FixedDistance(0).FixedSymbol(256);
    const InflateRun run = Decode(w.Finish(), 15u | ofDeflate64);
    ASSERT_FALSE(run.failed) << Describe(run);
    EXPECT_EQ(run.output, Bytes(65539, 'z'));
    EXPECT_EQ(run.result, ZlibCrc32(Bytes(65539, 'z')));
}

// Long Deflate64 matches one after the other, starting right at the window's slide mark: the
// window never writes past its buffer and keeps the output order.
TEST(Inflate, Deflate64LongMatchesInARow)
{
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    for (int i = 0; i < 16; ++i)
        w.FixedSymbol('a' + i);
    // Distance code 6 has base 9 and 2 extra bits, and each match here is 0xFFFF + 3 = 65538 bytes
    // long.
    for (int i = 0; i < 6; ++i)
        w.FixedSymbol(285).Bits(0xFFFF, 16).FixedDistance(6).Bits(i % 2, 2);  // distance 9 or 10
    w.FixedSymbol(256);
    const InflateRun run = Decode(w.Finish(), 15u | ofDeflate64);
    ASSERT_FALSE(run.failed) << Describe(run);
    Bytes expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(static_cast<uint8_t>('a' + i));
    for (int i = 0; i < 6; ++i) {
        // Copying one byte at a time from the growing output gives the overlapping-match result
        // the decoder must reproduce.
        const size_t distance = 9 + static_cast<size_t>(i % 2);
        for (int k = 0; k < 65538; ++k)
            expected.push_back(expected[expected.size() - distance]);
    }
    ASSERT_EQ(run.output.size(), expected.size());
    EXPECT_EQ(run.output, expected);
}

// Distance code 30 reaches 32769..49152 in Deflate64: after 40000 stored bytes, a match at
// 32769 + 5 copies the bytes from there.
TEST(Inflate, DistanceCode30InDeflate64)
{
    Bytes pattern(40000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + i / 251);
    BitWriter w;
    // Two non-final stored blocks of 20000 bytes each, with NLEN the complement of LEN.
    for (size_t start = 0; start < pattern.size(); start += 20000) {
        w.Bits(0, 1).Bits(0, 2).AlignToByte().Bits(20000, 16).Bits(~20000u & 0xFFFF, 16);
        for (size_t i = start; i < start + 20000; ++i)
            w.Bits(pattern[i], 8);
    }
    // Symbol 257 is length 3, and the 14 extra bits holding 5 give distance 32769 + 5 = 32774.
    w.Bits(1, 1).Bits(1, 2).FixedSymbol(257).FixedDistance(30).Bits(5, 14).FixedSymbol(256);
    const InflateRun run = Decode(w.Finish(), 15u | ofDeflate64);
    ASSERT_FALSE(run.failed) << Describe(run);
    Bytes expected = pattern;
    for (int k = 0; k < 3; ++k)
        expected.push_back(expected[expected.size() - 32774]);
    EXPECT_EQ(run.output, expected);
}

TEST(Inflate, OverlappingMatchRepeatsTheLastBytes)
{
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2).FixedSymbol('a').FixedSymbol('b').FixedSymbol('c');
    w.FixedSymbol(264).FixedDistance(2).FixedSymbol(256);  // length 10, distance 3
    const InflateRun run = Decode(w.Finish());
    ASSERT_FALSE(run.failed) << Describe(run);
    // Three literals, then ten bytes copied from three back.
    const std::string expected = "abcabcabcabca";
    EXPECT_EQ(run.output, Bytes(expected.begin(), expected.end()));
}

// ---- Partial size, progress and abort ----------------------------------------------------------

TEST(Inflate, PartialSizeStopsAfterTheAdditionThatReachesIt)
{
    // Repetitive input compresses into matches, so the limit is reached part way through decoding.
    const Bytes data = RepetitiveBytes(100000, 3);
    const Bytes packed = ZlibDeflateRaw(data, 6);
    for (const uint32_t flags : {15u, 15u | ofDeflate64}) {
        InflateOptions options;
        options.flags = flags;
        // Decoding stops once the output reaches 512 bytes.
        options.outputLimit = 512;
        const InflateRun run = RunInflate(packed, options);
        ASSERT_FALSE(run.failed) << Describe(run);
        // A run that the limit stops reports result 0.
        EXPECT_EQ(run.result, 0u);
        EXPECT_GE(run.output.size(), 512u);
        // The addition that reaches 512 starts from at most 511 bytes and adds at most a 258-byte
        // match, so the output is at most 769 = 512 + 257.
        EXPECT_LE(run.output.size(), 512u + 257u);
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
        EXPECT_EQ(run.producedSize, static_cast<int32_t>(run.output.size()));
        // Stopping early leaves part of the source unread.
        EXPECT_LT(run.consumedSize, static_cast<int32_t>(packed.size()));
    }
}

TEST(Inflate, PartialSizeDoesNotStopStoredBlocks)
{
    const Bytes data = RandomBytes(3000, 8);
    // Level 0 produces only stored blocks, which the limit does not cut, so the whole data comes
    // out with its CRC.
    const Bytes packed = ZlibDeflateRaw(data, 0);
    InflateOptions options;
    options.outputLimit = 512;
    const InflateRun run = RunInflate(packed, options);
    ASSERT_FALSE(run.failed);
    EXPECT_EQ(run.output, data);
    EXPECT_EQ(run.result, ZlibCrc32(data));
}

TEST(Inflate, ProgressReportsPercentOfSourceSize)
{
    const Bytes data = RandomBytes(40000, 4);
    const Bytes packed = ZlibDeflateRaw(data, 1);
    InflateOptions options;
    options.progress = true;
    // Percentages are taken against this size.
    options.sourceSize = static_cast<int32_t>(packed.size());
    const InflateRun run = RunInflate(packed, options);
    ASSERT_FALSE(run.failed);
    ASSERT_GE(run.progress.size(), 3u);  // 16384 + about 16384 + the rest
    // The first report comes after 16384 source bytes, rounded to a whole percent.
    EXPECT_EQ(run.progress[0], static_cast<int32_t>(std::nearbyint(16384.0 * 100 / static_cast<double>(packed.size()))));
    // Reports never go down, and they end at 100.
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_EQ(run.progress.back(), 100);
}

TEST(Inflate, AbortFromProgressEndsWithResultZero)
{
    const Bytes data = RepetitiveBytes(1000000, 4);
    const Bytes packed = ZlibDeflateRaw(data, 1);
    TMemoryStream in, out;
    in.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    in.SetPosition(0);
    TAbDeflateHelper helper;
    helper.SetSourceSize(-1);
    int calls = 0;
    // The second report raises EAbAbortProgress. Inflate returns 0 instead of passing the
    // exception on.
    helper.SetOnPercentDone([&](int32_t) {
        if (++calls == 2)
            Raise(EAbAbortProgress("Process aborted by user"));
    });
    EXPECT_EQ(Inflate(&in, &out, &helper), 0u);
    // No report follows the abort.
    EXPECT_EQ(calls, 2);
    // The window wrote out what it held when the abort came during the second read.
    EXPECT_GT(out.Size(), 0);
    EXPECT_LT(out.Size(), 1000000);
    // Whatever was written is a prefix of the data.
    EXPECT_TRUE(std::equal(out.Data().begin(), out.Data().end(), data.begin()));
}

// ---- Errors of the streams pass through unchanged ---------------------------------------------

class RefusingStream : public TMemoryStream {
public:
    // Accepts no bytes, which the write path turns into EWriteError.
    int32_t Write(const void*, int32_t) override { return 0; }
};

TEST(Inflate, DestinationWriteErrorPassesThrough)
{
    const Bytes packed = ZlibDeflateRaw(RandomBytes(1000, 1), 6);
    TMemoryStream in;
    in.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    in.SetPosition(0);
    RefusingStream out;
    try {
        Inflate(&in, &out, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The stream's own exception arrives, not an EAbInflateError.
        EXPECT_STREQ(e.ClassName(), "EWriteError");
        EXPECT_EQ(e.Message(), "Stream write error");
    }
    EXPECT_EQ(in.Position(), static_cast<int64_t>(packed.size())) << "the source is repositioned anyway";
}

// ---- Passwords -------------------------------------------------------------------------------

Bytes Encrypt(const Bytes& plain, const std::string& password, uint8_t checkByte)
{
    // Encrypts the way the decrypting side undoes it: each byte is XORed with the next keystream
    // byte, and the keys are then updated with the plain byte.
    TAbZipKeys keys;
    keys.InitKeys(password);
    Bytes out;
    // A 12-byte random header goes first, and its last byte is the check byte.
    Bytes header = RandomBytes(12, 77);
    header[11] = checkByte;
    for (const Bytes* part : {static_cast<const Bytes*>(&header), &plain})
        for (uint8_t p : *part) {
            out.push_back(p ^ keys.DecryptByte());
            keys.UpdateKeys(p);
        }
    return out;
}

TEST(Inflate, EncryptedStreamWithRightAndWrongPassphrase)
{
    const Bytes data = RepetitiveBytes(30000, 2);
    const Bytes packed = ZlibDeflateRaw(data, 6);
    // Seven bytes come before the entry, so the entry starts at position 7.
    Bytes source = RandomBytes(7, 1);  // something before the entry
    const Bytes encrypted = Encrypt(packed, "secret", 0x5A);
    source.insert(source.end(), encrypted.begin(), encrypted.end());

    TMemoryStream in, out;
    in.WriteBuffer(source.data(), static_cast<int64_t>(source.size()));
    in.SetPosition(7);
    TAbDeflateHelper helper;
    // -5 marks the consumed size as not yet written.
    helper.SetConsumedSize(-5);
    helper.SetPassphrase("wrong");
    // The check byte sits in the top byte of the password check.
    helper.SetPasswordCheck(0x5A000000);
    bool refused = false;
    try {
        Inflate(&in, &out, &helper);
    } catch (const EAbInflatePasswordError& e) {
        refused = true;
        EXPECT_EQ(e.Message(), "Inflate: stream is encrypted but passphrase is wrong");
    }
    // One wrong password in 256 passes the check byte; "wrong" does not for this header.
    ASSERT_TRUE(refused);
    EXPECT_EQ(in.Position(), 7) << "back on the header for the next attempt";
    EXPECT_EQ(helper.ConsumedSize(), -5) << "sizes are not written";

    // The same helper and stream are reused, and the retry starts again at position 7.
    helper.SetPassphrase("secret");
    EXPECT_EQ(Inflate(&in, &out, &helper), ZlibCrc32(data));
    EXPECT_EQ(out.Data(), data);
    // The consumed size counts every encrypted byte, the 12-byte header included.
    EXPECT_EQ(helper.ConsumedSize(), static_cast<int32_t>(encrypted.size()));
    EXPECT_EQ(in.Position(), static_cast<int64_t>(source.size()));
}

// ---- Log file ----------------------------------------------------------------------------------

TEST(Inflate, LogFileGetsTheStartLinesAndTheInternalCause)
{
    TempDir dir;
    const std::string log = dir.Path() + "/inflate.log";
    TMemoryStream in, out;
    // Block type 3 fails on the first block.
    in.WriteBuffer("\x07", 1);
    in.SetPosition(0);
    TAbDeflateHelper helper;
    helper.SetLogFile(log);
    EXPECT_THROW(Inflate(&in, &out, &helper), EAbInflateError);
    const Bytes text = ReadFileBytes(log);
    // Each log line ends with CRLF, and the last line carries the same internal cause the
    // exception text holds.
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n"
              "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

}  // namespace
