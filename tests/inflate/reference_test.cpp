// The reference decoder the engine is held to (support/InflateReference.h) held in turn to zlib's
// streams, 7-Zip's Deflate64 entries, hand-made token streams and one stream per failure kind (on
// which the engine is held to it too).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/DeflateSupport.h"
#include "support/InflateReference.h"

namespace {

// Every level and strategy of zlib on data of several kinds and sizes: the original bytes, and
// the stream consumed to its last byte.
TEST(InflateReference, DecodesZlibStreams)
{
    std::mt19937 rng(17);
    for (int i = 0; i < 120; ++i) {
        const size_t size = i % 5 == 0 ? rng() % 300000 : rng() % 3000;
        const Bytes data = i % 2 ? RepetitiveBytes(size, rng()) : RandomBytes(size, rng());
        const int level = i % 10;
        const int strategy = i / 10 % 5;
        const Bytes stream = ZlibDeflateRaw(data, level, strategy);
        for (const bool deflate64 : {false, true}) {
            const ReferenceInflation r = ReferenceInflate(stream, deflate64);
            if (deflate64 && r.failure == ReferenceFailure::InvalidSymbol)
                continue;  // symbol 285 means something else in Deflate64
            ASSERT_TRUE(r.Ok()) << "stream " << i << ": " << ReferenceFailureName(r.failure);
            ASSERT_EQ(r.output, data) << "stream " << i;
            ASSERT_EQ(r.ConsumedBytes(), stream.size()) << "stream " << i;
        }
    }
}

// zlib read as Deflate64 differs only where a stream has symbol 285: without it the same bytes.
TEST(InflateReference, Deflate64ReadsDeflateWithoutSymbol285Alike)
{
    const Bytes data = RepetitiveBytes(50000, 3);  // no run of 258 equal bytes: no symbol 285
    const Bytes stream = ZlibDeflateRaw(data, 9);
    EXPECT_EQ(ReferenceInflate(stream, true).output, data);
    // A run of 1000 equal bytes takes symbol 285 in Deflate; read as Deflate64 it goes wrong.
    const Bytes run(1000, 'q');
    const Bytes runStream = ZlibDeflateRaw(run, 9);
    EXPECT_EQ(ReferenceInflate(runStream, false).output, run);
    EXPECT_NE(ReferenceInflate(runStream, true).output, run);
}

struct Deflate64Entry {
    const char* file;
    const char* entry;
    uint32_t size;
    uint32_t crc;
};

// The fixtures of deflate64_test.cpp, decoded by the reference.
TEST(InflateReference, DecodesSevenZipDeflate64Entries)
{
    const Deflate64Entry entries[] = {
        {"deflate64.zip", "eta-d64.dat", 80000, 0xA2500262},
        {"deflate64.zip", "theta-d64.txt", 3000, 0x9EC01E58},
        {"deflate64-long-matches.zip", "iota-d64-long.bin", 135104, 0xD98AB396},
    };
    for (const Deflate64Entry& c : entries) {
        const Bytes zip = ReadFileBytes(std::string(BX_TEST_DATA) + "/zip/" + c.file);
        bool found = false;
        for (const LocalEntry& e : ReadLocalEntries(zip)) {
            if (e.name != c.entry)
                continue;
            found = true;
            const Bytes stream(zip.begin() + static_cast<std::ptrdiff_t>(e.dataOffset),
                               zip.begin() + static_cast<std::ptrdiff_t>(e.dataOffset + e.packedSize));
            const ReferenceInflation r = ReferenceInflate(stream, true);
            ASSERT_TRUE(r.Ok()) << c.entry << ": " << ReferenceFailureName(r.failure);
            EXPECT_EQ(r.output.size(), c.size) << c.entry;
            EXPECT_EQ(ZlibCrc32(r.output), c.crc) << c.entry;
            EXPECT_EQ(r.ConsumedBytes(), e.packedSize) << c.entry;
        }
        EXPECT_TRUE(found) << c.entry;
    }
}

// Tokens written with the format's own tables: literals, every length symbol with its extra
// bits, every distance code (30 and 31 in Deflate64), over fixed blocks and stored blocks.
TEST(InflateReference, DecodesHandWrittenTokenStreams)
{
    // RFC 1951 3.2.5, and for Deflate64 symbol 285 (3 + 16 bits) and distance codes 30 and 31.
    struct Range {
        int base;
        int extra;
    };
    std::vector<Range> lengths;
    for (int s = 257; s <= 284; ++s) {
        const int k = s - 257;
        const int extra = k < 8 ? 0 : k / 4 - 1;
        lengths.push_back({k < 8 ? 3 + k : ((4 + k % 4) << extra) + 3, extra});
    }
    std::vector<Range> distances;
    for (int c = 0; c < 32; ++c) {
        const int extra = c < 2 ? 0 : c / 2 - 1;
        distances.push_back({c < 2 ? 1 + c : ((2 + c % 2) << extra) + 1, extra});
    }
    ASSERT_EQ(lengths.back().base + (1 << lengths.back().extra) - 1, 258);
    ASSERT_EQ(distances[29].base + (1 << distances[29].extra) - 1, 32768);
    ASSERT_EQ(distances[31].base + (1 << distances[31].extra) - 1, 65536);

    std::mt19937 rng(285);
    for (int i = 0; i < 40; ++i) {
        const bool deflate64 = i % 2 == 1;
        BitWriter w;
        Bytes expected;
        const int blocks = 1 + static_cast<int>(rng() % 4);
        for (int b = 0; b < blocks; ++b) {
            const bool last = b + 1 == blocks;
            if (rng() % 4 == 0) {
                const Bytes raw = RandomBytes(rng() % 300, rng());
                w.Bits(last, 1).Bits(0, 2).AlignToByte();
                w.Bits(static_cast<uint32_t>(raw.size()), 16).Bits(~static_cast<uint32_t>(raw.size()) & 0xFFFF, 16);
                for (const uint8_t byte : raw)
                    w.Bits(byte, 8);
                expected.insert(expected.end(), raw.begin(), raw.end());
                continue;
            }
            w.Bits(last, 1).Bits(1, 2);
            for (int t = static_cast<int>(rng() % 3000); t > 0; --t) {
                if (expected.empty() || rng() % 2 == 0) {
                    const auto literal = static_cast<uint8_t>(rng());
                    w.FixedSymbol(literal);
                    expected.push_back(literal);
                    continue;
                }
                int length;
                if (deflate64 && rng() % 8 == 0) {
                    length = 3 + static_cast<int>(rng() % 65536);
                    w.FixedSymbol(285).Bits(static_cast<uint32_t>(length - 3), 16);
                } else if (!deflate64 && rng() % 8 == 0) {
                    length = 258;
                    w.FixedSymbol(285);
                } else {
                    const int s = static_cast<int>(rng() % 28);
                    const auto extra = static_cast<uint32_t>(rng() % (1u << lengths[static_cast<size_t>(s)].extra));
                    length = lengths[static_cast<size_t>(s)].base + static_cast<int>(extra);
                    w.FixedSymbol(257 + s).Bits(extra, lengths[static_cast<size_t>(s)].extra);
                }
                int c = static_cast<int>(rng() % (deflate64 ? 32 : 30));
                while (distances[static_cast<size_t>(c)].base > static_cast<int>(expected.size()))
                    --c;
                const Range d = distances[static_cast<size_t>(c)];
                const int most = std::min(d.base + (1 << d.extra) - 1, static_cast<int>(expected.size()));
                const int distance = d.base + static_cast<int>(rng() % static_cast<uint32_t>(most - d.base + 1));
                w.FixedDistance(c).Bits(static_cast<uint32_t>(distance - d.base), d.extra);
                for (int k = 0; k < length; ++k)
                    expected.push_back(expected[expected.size() - static_cast<size_t>(distance)]);
            }
            w.FixedSymbol(256);
        }
        const int bits = w.BitCount();
        const Bytes stream = w.Finish();
        const ReferenceInflation r = ReferenceInflate(stream, deflate64);
        ASSERT_TRUE(r.Ok()) << "stream " << i << ": " << ReferenceFailureName(r.failure);
        ASSERT_EQ(r.output, expected) << "stream " << i;
        EXPECT_EQ(r.bits, static_cast<size_t>(bits)) << "stream " << i;
    }
}

// Every cut of a valid stream fails as truncated after a prefix of the output.
TEST(InflateReference, EveryCutIsTruncated)
{
    const Bytes data = RepetitiveBytes(3000, 9);
    for (const Bytes& stream : {ZlibDeflateRaw(data, 9), ZlibDeflateRaw(data, 6, 4), ZlibDeflateRaw(data, 0)}) {
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            const ReferenceInflation r = ReferenceInflate(part, false);
            ASSERT_EQ(r.failure, ReferenceFailure::Truncated) << "cut " << cut;
            ASSERT_LE(r.output.size(), data.size());
            ASSERT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin())) << "cut " << cut;
            ASSERT_EQ(r.bits, cut * 8);
        }
    }
}

// A dynamic block header: counts, the code-length code's lengths (in the format's order), then the
// code-length symbols, each written with the code that `codeLengthLengths` gives it.
struct DynamicHeader {
    int hlit = 257;
    int hdist = 1;
    std::vector<int> codeLengthLengths = std::vector<int>(19, 5);  // 19 codes of 5 bits
    std::vector<std::pair<int, uint32_t>> symbols;                 // symbol, extra bits
};

Bytes WriteDynamic(const DynamicHeader& h, const std::function<void(BitWriter&)>& body)
{
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BitWriter w;
    w.Bits(1, 1).Bits(2, 2);
    w.Bits(static_cast<uint32_t>(h.hlit - 257), 5).Bits(static_cast<uint32_t>(h.hdist - 1), 5).Bits(19 - 4, 4);
    for (const int s : kOrder)
        w.Bits(static_cast<uint32_t>(h.codeLengthLengths[static_cast<size_t>(s)]), 3);
    // 19 codes of 5 bits are the numbers 0..18 in symbol order.
    for (const auto& [symbol, extra] : h.symbols) {
        w.Code(static_cast<uint32_t>(symbol), 5);
        if (symbol >= 16)
            w.Bits(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
    if (body)
        body(w);
    return w.Finish();
}

// Code lengths as code-length symbols 0..15.
std::vector<std::pair<int, uint32_t>> Plain(const std::vector<int>& lengths)
{
    std::vector<std::pair<int, uint32_t>> out;
    for (const int l : lengths)
        out.emplace_back(l, 0);
    return out;
}

struct FailureCase {
    const char* name;
    Bytes stream;
    bool deflate64;
    ReferenceFailure failure;
    Bytes output;  // what comes out before the failure
};

// A small dynamic block header: literal/length code 'A' "0", 256 "10", 257 "11" (length 3), and
// one distance code, 1 (distance 2), "0"; the distance code "1" is no code.
DynamicHeader SmallHeader()
{
    std::vector<int> lengths(258, 0);
    lengths['A'] = 1;
    lengths[256] = 2;
    lengths[257] = 2;
    DynamicHeader h;
    h.hlit = 258;
    h.hdist = 2;
    h.symbols = Plain(lengths);
    h.symbols.emplace_back(0, 0);
    h.symbols.emplace_back(1, 0);
    return h;
}

// The lengths of SmallHeader with a single distance code, 0 "0", written with runs of zeros and
// ended by a run of 3 zeros that reaches `past` codes past the last distance code (HDIST 4 - past).
DynamicHeader RunsHeader(int past)
{
    DynamicHeader h;
    h.hlit = 258;
    h.hdist = 4 - past;
    // 65 zeros, 'A' 1, 138 + 52 zeros, 256 and 257 2, distance code 0 1, 3 zeros.
    h.symbols = {{18, 65 - 11}, {1, 0}, {18, 138 - 11}, {18, 52 - 11}, {2, 0}, {2, 0}, {1, 0}, {17, 0}};
    return h;
}

// 'A', 'A', length 3 at distance 1, the end code.
void RunsBody(BitWriter& w) { w.Code(0, 1).Code(0, 1).Code(3, 2).Code(0, 1).Code(2, 2); }

std::vector<FailureCase> FailureCases()
{
    std::vector<FailureCase> cases;
    const DynamicHeader small = SmallHeader();
    cases.push_back({"Empty", {}, false, ReferenceFailure::Truncated, {}});
    cases.push_back({"BlockType3", {0x07}, false, ReferenceFailure::BlockType, {}});
    cases.push_back({"StoredLengthMismatch", {0x01, 0x05, 0x00, 0xFA, 0xFE}, false, ReferenceFailure::StoredLength, {}});
    cases.push_back({"StoredCutShort", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, false, ReferenceFailure::Truncated,
                     {'a', 'b'}});
    {
        DynamicHeader h;
        h.hlit = 287;
        cases.push_back({"Hlit287", WriteDynamic(h, {}), false, ReferenceFailure::CodeCounts, {}});
        h.hlit = 257;
        h.hdist = 31;
        cases.push_back({"Hdist31InDeflate", WriteDynamic(h, {}), false, ReferenceFailure::CodeCounts, {}});
        // Accepted in Deflate64; the header then runs out of input.
        cases.push_back({"Hdist31InDeflate64", WriteDynamic(h, {}), true, ReferenceFailure::Truncated, {}});
    }
    {
        DynamicHeader h;
        h.codeLengthLengths.assign(19, 1);  // 19 codes of one bit
        cases.push_back({"OverSubscribedCodeLengthCode", WriteDynamic(h, {}), false, ReferenceFailure::OverSubscribed, {}});
        DynamicHeader g = small;
        g.symbols = Plain(std::vector<int>(260, 8));  // 258 literal/length codes of 8 bits
        cases.push_back({"OverSubscribedLiteralCode", WriteDynamic(g, {}), false, ReferenceFailure::OverSubscribed, {}});
    }
    {
        DynamicHeader h;
        h.symbols = {{16, 0}};
        cases.push_back({"RepeatWithoutLength", WriteDynamic(h, {}), false, ReferenceFailure::CodeLengthRepeat, {}});
        h.symbols = {{18, 127}, {18, 127}, {18, 0}};  // 138 + 138 + 11 > 258
        cases.push_back({"RepeatPastTheEnd", WriteDynamic(h, {}), false, ReferenceFailure::CodeLengthRepeat, {}});
        cases.push_back({"RepeatOnePastTheEnd", WriteDynamic(RunsHeader(1), RunsBody), false,
                         ReferenceFailure::CodeLengthRepeat, {}});
    }
    {
        // Without 257 the literal/length code is incomplete: "11" is no code.
        DynamicHeader h = small;
        h.symbols[257].first = 0;
        cases.push_back({"NoLiteralCode", WriteDynamic(h, [](BitWriter& w) { w.Code(0, 1).Code(3, 2); }), false,
                         ReferenceFailure::NoCode, {'A'}});
    }
    // 'A', then length 3 with the distance code "1", which no symbol has, or at distance 2.
    cases.push_back({"NoDistanceCode", WriteDynamic(small, [](BitWriter& w) { w.Code(0, 1).Code(3, 2).Code(1, 1); }),
                     false, ReferenceFailure::NoCode, {'A'}});
    cases.push_back({"DistanceTooFar", WriteDynamic(small, [](BitWriter& w) { w.Code(0, 1).Code(3, 2).Code(0, 1); }),
                     false, ReferenceFailure::DistanceTooFar, {'A'}});
    for (const int symbol : {286, 287}) {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(symbol);
        cases.push_back({symbol == 286 ? "LiteralSymbol286" : "LiteralSymbol287", w.Finish(), true,
                         ReferenceFailure::InvalidSymbol, {'z'}});
    }
    for (const int code : {30, 31}) {
        BitWriter w;
        w.Bits(1, 1).Bits(1, 2).FixedSymbol('z').FixedSymbol(257).FixedDistance(code).Bits(0, 14).FixedSymbol(256);
        const Bytes stream = w.Finish();
        cases.push_back({code == 30 ? "DistanceCode30InDeflate" : "DistanceCode31InDeflate", stream, false,
                         ReferenceFailure::InvalidSymbol, {'z'}});
        // In Deflate64 the codes exist, but reach back past the single byte of output.
        cases.push_back({code == 30 ? "DistanceCode30InDeflate64" : "DistanceCode31InDeflate64", stream, true,
                         ReferenceFailure::DistanceTooFar, {'z'}});
    }
    return cases;
}

class ReferenceFailures : public testing::TestWithParam<FailureCase> {};

// The reference's failure and output, and the engine held to it on the same stream.
TEST_P(ReferenceFailures, FailsWithItsKindAfterTheBytesBefore)
{
    const FailureCase& c = GetParam();
    const ReferenceInflation r = ReferenceInflate(c.stream, c.deflate64);
    EXPECT_EQ(r.failure, c.failure) << ReferenceFailureName(r.failure);
    EXPECT_EQ(r.output, c.output);

    InflateOptions options;
    options.flags = 15u | (c.deflate64 ? ofDeflate64 : 0u);
    const InflateRun run = RunInflate(c.stream, options);
    EXPECT_EQ(DifferenceFromReference(c.stream, c.deflate64, !run.failed, run.output, run.consumedSize), "")
        << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Streams, ReferenceFailures, testing::ValuesIn(FailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// The valid counterparts of the damaged streams above decode, so each failure comes from the one
// thing changed: the small dynamic code's own stream, the runs of zeros that end with the last
// code, and HDIST 31 and 32 in Deflate64.
TEST(InflateReference, ValidCounterpartsDecode)
{
    // 'A', 'A', length 3 at distance 2, the end code.
    const Bytes stream =
        WriteDynamic(SmallHeader(), [](BitWriter& w) { w.Code(0, 1).Code(0, 1).Code(3, 2).Code(0, 1).Code(2, 2); });
    const ReferenceInflation r = ReferenceInflate(stream, false);
    ASSERT_TRUE(r.Ok()) << ReferenceFailureName(r.failure);
    EXPECT_EQ(r.output, Bytes(5, 'A'));
    const ReferenceInflation runs = ReferenceInflate(WriteDynamic(RunsHeader(0), RunsBody), false);
    ASSERT_TRUE(runs.Ok()) << ReferenceFailureName(runs.failure);
    EXPECT_EQ(runs.output, Bytes(5, 'A'));

    for (const int hdist : {31, 32}) {
        std::vector<int> all(257 + static_cast<size_t>(hdist), 0);
        all['A'] = 1;
        all[256] = 1;
        DynamicHeader d;
        d.hdist = hdist;
        d.symbols = Plain(all);
        const Bytes s = WriteDynamic(d, [](BitWriter& w) { w.Bits(0, 1).Bits(1, 1); });
        const ReferenceInflation q = ReferenceInflate(s, true);
        ASSERT_TRUE(q.Ok()) << "HDIST " << hdist << ": " << ReferenceFailureName(q.failure);
        EXPECT_EQ(q.output, Bytes{'A'});
        EXPECT_EQ(ReferenceInflate(s, false).failure, ReferenceFailure::CodeCounts);
    }
}

}  // namespace
