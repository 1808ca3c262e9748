// Unreduce (methods 2 to 5): follower sets, escapes per factor, copies, and invalid data.
#include <gtest/gtest.h>

#include <string>

#include "archive/AbExcept.h"
#include "support/LegacyZip.h"
#include "support/ReduceWriter.h"

namespace {

LegacyRun Unreduced(const std::string& data, int factor, int32_t size, bool reference = false)
{
    RawSettings settings;
    settings.method = static_cast<uint8_t>(factor + 1);
    settings.uncompressedSize = size;
    settings.reference = reference;
    return DecodeRaw(data, settings);
}

// `count` distinct-looking bytes, none of them 144.
std::string Filler(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        auto b = static_cast<uint8_t>((i * 37 + i / 251) & 0xFF);
        s += static_cast<char>(b == 144 ? 145 : b);
    }
    return s;
}

// The copy as the method defines it: each byte from `distance` back, 0 before the start.
void AppendCopy(std::string& out, int distance, int length)
{
    for (int i = 0; i < length; ++i) {
        const auto source = static_cast<int64_t>(out.size()) - distance;
        out += source < 0 ? '\0' : out[static_cast<size_t>(source)];
    }
}

TEST(Unreduce, Factor1EscapedZeroIsALiteral144)
{
    ReduceWriter r;
    r.Begin().Byte(144).Byte(0);
    for (bool reference : {false, true}) {
        const LegacyRun run = Unreduced(r.Data(), 1, 1, reference);
        EXPECT_EQ(run.output, "\x90");
    }
}

struct EscapeCase {
    int factor;
    uint8_t v;
    int extra;     // the length byte after V when V's low bits are all ones, else -1
    uint8_t d;
    int length;    // expected copy length
    int distance;  // expected distance
};

TEST(Unreduce, EscapesPerFactor)
{
    const EscapeCase cases[] = {
        {1, 0x85, -1, 0x20, 5 + 3, 1 * 256 + 0x20 + 1},
        {1, 0x7F, 200, 0x00, 127 + 200 + 3, 1},
        {2, 0x45, -1, 0x10, 8, 273},  // 0x45 and 0x3F = 5; (0x45 >> 6) × 256 + 0x10 + 1
        {2, 0xFF, 255, 0xFF, 63 + 255 + 3, 3 * 256 + 256},
        {3, 0xA3, -1, 0x07, 3 + 3, 5 * 256 + 8},
        {3, 0x1F, 0, 0x01, 31 + 0 + 3, 2},
        {4, 0xFF, 9, 0x00, 15 + 9 + 3, 15 * 256 + 1},  // V = 0xFF: 15 is the mask, a length byte follows
        {4, 0x3E, -1, 0xFF, 14 + 3, 3 * 256 + 256},
    };
    for (const EscapeCase& c : cases) {
        const std::string before = Filler(4200);
        ReduceWriter r;
        r.Begin().Bytes(before).Byte(144).Byte(c.v);
        if (c.extra >= 0)
            r.Byte(static_cast<uint8_t>(c.extra));
        r.Byte(c.d).Bytes("tail");
        std::string expected = before;
        AppendCopy(expected, c.distance, c.length);
        expected += "tail";
        for (bool reference : {false, true}) {
            const LegacyRun run = Unreduced(r.Data(), c.factor, static_cast<int32_t>(expected.size()), reference);
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(run.output, expected) << "factor " << c.factor << " V " << int(c.v) << " " << reference;
        }
    }
}

TEST(Unreduce, CopiesReachingBeforeTheStartGiveZeros)
{
    ReduceWriter r;
    // After "abc": V = 2 (length 5), D = 3 (distance 4): one byte before the start, then "abc",
    // then the 0 just produced.
    r.Begin().Bytes("abc").Byte(144).Byte(0x02).Byte(3);
    for (bool reference : {false, true}) {
        const LegacyRun run = Unreduced(r.Data(), 1, 8, reference);
        EXPECT_EQ(run.output, std::string("abc\0abc\0", 8));
    }
}

TEST(Unreduce, FollowerSetsCodeBytesByIndex)
{
    ReduceWriter r;
    r.Set('a') = {'b', 'c', 'd'};  // three followers: 2 index bits
    r.Set('c') = {'a'};            // one follower: 1 index bit
    r.Begin().Bytes("acab").Byte('z');  // 'c' and 'a' by index, 'b' by index, 'z' plain
    r.Byte('a').Index(3, 0);            // index 3 lies past the count: the set's unused slot, 0
    const std::string expected("acabza\0", 7);
    for (bool reference : {false, true}) {
        const LegacyRun run = Unreduced(r.Data(), 2, static_cast<int32_t>(expected.size()), reference);
        EXPECT_EQ(run.output, expected);
    }
}

TEST(Unreduce, EscapesCutByTheSizeOrTheInputProduceNothingMore)
{
    ReduceWriter full;
    full.Begin().Bytes("ab").Byte(144).Byte(0);
    ReduceWriter cut;
    cut.Begin().Bytes("ab").Byte(144);
    for (bool reference : {false, true}) {
        EXPECT_EQ(Unreduced(full.Data(), 1, 2, reference).output, "ab");      // size reached before 144
        EXPECT_EQ(Unreduced(full.Data(), 1, 3, reference).output, "ab\x90");
        EXPECT_EQ(Unreduced(cut.Data(), 1, 10, reference).output, "ab");      // input ends in the escape
    }
}

TEST(Unreduce, ACopyIsNotCutAtTheUncompressedSize)
{
    ReduceWriter r;
    r.Begin().Bytes("xyz").Byte(144).Byte(0x05).Byte(2);  // 8 bytes from 3 back
    for (bool reference : {false, true})
        EXPECT_EQ(Unreduced(r.Data(), 1, 4, reference).output, "xyzxyzxyzxy") << reference;
}

TEST(Unreduce, AFollowerCountAbove32StopsDecoding)
{
    ReduceWriter r;
    r.Begin(33).Bytes("abc");
    for (bool reference : {false, true}) {
        const LegacyRun run = Unreduced(r.Data(), 3, 3, reference);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.crc, 0u);
    }
}

template <class Helper>
void ExpectInvalidFactorRaised(void (*unreduce)(Helper&))
{
    TMemoryStream in;
    in.WriteBuffer("\0\0\0\0", 4);
    in.SetPosition(0);
    TMemoryStream out;
    Helper helper(&in, nullptr, &out);
    for (uint8_t method : {1, 6, 7}) {
        helper.SetCompressionMethod(method);
        try {
            unreduce(helper);
            ADD_FAILURE() << int(method);
        } catch (const EAbZipInvalidFactor& e) {
            EXPECT_EQ(e.ErrorCode(), AbInvalidFactor);
            EXPECT_EQ(e.Message(), "Invalid Reduce Factor");
        }
    }
}

TEST(Unreduce, AFactorOutside1To4Raises)
{
    ExpectInvalidFactorRaised<TAbUnzipHelper>(Unreduce);
    ExpectInvalidFactorRaised<legacy_reference::Helper>(legacy_reference::Unreduce);
}

}  // namespace
