// Tar header fields and recognition: octal numbers, the checksum rules, CheckTar.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "support/DeflateSupport.h"
#include "support/TarWriter.h"
#include "tar/AbTarTyp.h"

namespace {

const uint8_t* Bytes8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(TarFields, ParseOctal)
{
    struct Case {
        std::string field;
        int width;
        int32_t value;
        int64_t value64;
    };
    const Case cases[] = {
        {"0000644", 8, 0644, 0644},
        {"    755 ", 8, 0755, 0755},
        {"        ", 8, 0, 0},                       // only spaces
        {std::string("\0" "0000644", 8), 8, 0, 0},   // a leading zero byte is not skipped
        {"12x4", 8, 012, 012},                       // stops at the first other byte
        {"1289", 8, 012, 012},                       // 8 and 9 are no octal digits
        {"7777777", 4, 07777, 07777},                // stops at the field's end
        {"00000001000", 12, 512, 512},
        {"00000001001", 12, 513, 513},
        {"17777777777", 12, 0x7FFFFFFF, 0x7FFFFFFF},
        {"20000000000", 12, INT32_MIN, 0x80000000LL},        // 2 GiB: wraps in 32 bits
        {"77777777777", 12, -1, 0x1FFFFFFFFLL},              // 8 GiB - 1
        {"40000000200", 12, 0x80, 0x100000080LL},            // 4 GiB + 128: the low 32 bits
        {"777777777777", 12, -1, 0xFFFFFFFFFLL},             // twelve digits, no terminator
    };
    for (const Case& c : cases) {
        std::string field = c.field;
        field.resize(16, '\0');
        EXPECT_EQ(ParseOctal(Bytes8(field), c.width), c.value) << c.field;
        EXPECT_EQ(ParseOctal64(Bytes8(field), c.width), c.value64) << c.field;
    }
}

// A base-256 size field: the first byte, zeros, then `tail` in the field's last bytes.
std::array<uint8_t, 12> Base256Field(uint8_t first, std::initializer_list<uint8_t> tail)
{
    std::array<uint8_t, 12> field{};
    field[0] = first;
    std::copy(tail.begin(), tail.end(), field.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return field;
}

// Sizes beyond the octal digits come in GNU's base-256 form; negative and impossible ones are -1.
TEST(TarFields, ParseTarSize)
{
    struct Case {
        std::array<uint8_t, 12> field;
        int64_t value;
    };
    const Case cases[] = {
        {{'0', '0', '0', '0', '0', '0', '0', '1', '7', '5', '0', ' '}, 1000},
        {Base256Field(0x80, {1}), 1},
        {Base256Field(0x80, {2, 0, 0, 0, 0}), 0x200000000LL},                   // 8 GiB
        {Base256Field(0x80, {0x40, 0, 0, 0, 0, 0, 0, 0}), INT64_C(1) << 62},    // the largest taken
        {Base256Field(0x80, {0x40, 0, 0, 0, 0, 0, 0, 1}), -1},
        {Base256Field(0x80, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}), -1},  // 88 bits
        {Base256Field(0xBF, {1}), -1},                                          // bits above 2^62
        {Base256Field(0xFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -1},  // -1
        {Base256Field(0xC0, {}), -1},                                           // negative zero form
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseTarSize(c.field.data(), 12), c.value) << testing::PrintToString(c.field);
    }
}

TEST(TarFields, FormatOctal)
{
    struct Case {
        int width;
        int64_t value;
        std::string text;
    };
    const Case cases[] = {
        {8, 0755, "    755 "},
        {8, 0, "      0 "},
        {12, 513, "       1001 "},
        {12, 0x1FFFFFFFFLL, "77777777777 "},
    };
    for (const Case& c : cases) {
        uint8_t field[16];
        std::memset(field, 'X', sizeof field);
        FormatOctal(field, c.width, c.value);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), static_cast<size_t>(c.width)), c.text);
        EXPECT_EQ(field[c.width], 'X') << "writes nothing past the field";
        EXPECT_EQ(ParseOctal64(field, c.width), c.value);
    }
}

TEST(TarFields, RoundUpToBlock)
{
    EXPECT_EQ(RoundUpToBlock(0), 0);
    EXPECT_EQ(RoundUpToBlock(1), 512);
    EXPECT_EQ(RoundUpToBlock(512), 512);
    EXPECT_EQ(RoundUpToBlock(513), 1024);
    EXPECT_EQ(RoundUpToBlock(0x100000001LL), 0x100000200LL);
}

TEST(TarFields, ChecksumCountsTheFieldAsBlanks)
{
    std::string header(512, '\0');
    header[0] = 'a';                    // 97
    std::memcpy(&header[148], "ZZZZZZZZ", 8);  // the field's own bytes do not count
    header[344] = 2;
    header[345] = 100;                  // beyond the 345 bytes
    EXPECT_EQ(TarChecksum(Bytes8(header)), 97u + 8 * 32 + 2);
}

// A header whose bytes sum differently as signed and unsigned bytes, its stored checksum being
// the signed sum.
std::string SignedSumHeader()
{
    std::string block = TarHeader(TarFile("caf\xe9\xe9.txt", "x").Magic(TarMagic::None));
    std::memset(&block[148], ' ', 8);
    int sum = 0;
    for (char c : block)
        sum += static_cast<signed char>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::memcpy(&block[148], text, 7);
    return block;
}

std::string WithChecksumText(std::string block, const char* text)
{
    std::memcpy(&block[148], text, 8);
    return block;
}

TEST(CheckTar, Table)
{
    const std::string v7 = TarHeader(TarFile("v7.txt", "abc").Magic(TarMagic::None));
    const std::string gnu = TarHeader(TarFile("gnu.txt", "abc"));
    std::string gnutar = gnu;
    std::memcpy(&gnutar[257], "GNUtar \0", 8);
    const std::string posixPrefix =
        TarHeader(TarFile("file.txt", "abc").Magic(TarMagic::Posix).Prefix("some/dir"));
    const std::string posixPlain = TarHeader(TarFile("file.txt", "abc").Magic(TarMagic::Posix));
    const Bytes random = RandomBytes(300, 3);
    struct Case {
        const char* what;
        std::string bytes;
        TAbArchiveKind kind;
    };
    const Case cases[] = {
        {"300 bytes, whatever they are", std::string(random.begin(), random.end()), akUnknown},
        {"300 bytes of a good header", v7.substr(0, 300), akUnknown},
        {"344 bytes of a good header", v7.substr(0, 344), akUnknown},
        {"345 bytes of a good header", v7.substr(0, 345), akTar},
        {"v7 header, checksum over its 345 bytes", v7, akTar},
        {"GNU magic, wrong checksum", WithChecksumText(gnu, "0000001\0"), akTar},
        {"GNUtar magic, wrong checksum", WithChecksumText(gnutar, "0000001\0"), akTar},
        {"POSIX header without prefix", posixPlain, akTar},
        {"POSIX header using the prefix field", posixPrefix, akTar},
        {"POSIX header, wrong checksum", WithChecksumText(posixPrefix, "0000001\0"), akUnknown},
        {"v7 header, wrong checksum", WithChecksumText(v7, "0000001\0"), akUnknown},
        {"checksum as a signed-byte sum", SignedSumHeader(), akTar},
        {"a zero block", std::string(512, '\0'), akUnknown},
    };
    for (const Case& c : cases) {
        TMemoryStream stream;
        stream.WriteBuffer("0123456789", 10);  // the check looks where the stream stands
        stream.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        stream.SetPosition(10);
        EXPECT_EQ(CheckTar(stream), c.kind) << c.what;
        EXPECT_EQ(stream.Position(), 10) << c.what;
    }
}

TEST(CheckTar, TheNewRulesAreWhatRecognisesPrefixAndSignedHeaders)
{
    // Without the whole-block sums these two would not be tars: the 345-byte sum differs from the
    // stored checksum and the magic is neither "ustar  " nor "GNUtar ".
    const std::string posixPrefix =
        TarHeader(TarFile("file.txt", "abc").Magic(TarMagic::Posix).Prefix("some/dir"));
    for (const std::string& header : {posixPrefix, SignedSumHeader()}) {
        EXPECT_NE(ParseOctal(Bytes8(header) + 148, 8), static_cast<int32_t>(TarChecksum(Bytes8(header))));
        TAbTarBlock block;
        std::memcpy(block.data(), header.data(), 512);
        EXPECT_TRUE(TarBlockChecksumMatches(block));
    }
}

TEST(CheckTar, Fixtures)
{
    struct Case {
        const char* file;
        TAbArchiveKind kind;
    };
    const Case cases[] = {
        {"tar-gnu.tar", akTar},   {"tar-ustar.tar", akTar},           {"tar-pax.tar", akTar},
        {"tar-v7.tar", akTar},    {"ustar-prefix-first.tar", akTar},  {"not-a-tar.tar", akUnknown},
    };
    for (const Case& c : cases) {
        TMemoryStream stream;
        stream.LoadFromFile(std::string(BX_TEST_DATA) + "/tar/" + c.file);
        EXPECT_EQ(CheckTar(stream), c.kind) << c.file;
    }
}

}  // namespace
