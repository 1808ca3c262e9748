/*
 * Checks how code page 850 bytes become Unicode and UTF-8, how code points are written as UTF-8,
 * how strictly UTF-8 is validated, and how TAbPackedBytes holds raw bytes. Cp850ToUnicode maps one
 * byte to a code point and AppendUtf8 encodes that code point. Cp850ToUtf8 converts a whole
 * string, and IsValidUtf8 judges the result. The tests check each piece on its own and then check
 * them against each other. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/AbUtils.h"

namespace {

// Bytes 0x80..0xFF of code page 850 in UTF-8, one character after the other, as Python's codec
// gives them: bytes(range(0x80, 0x100)).decode("cp850").encode("utf-8").
const std::string kCp850HighUtf8 =
    "\xC3\x87\xC3\xBC\xC3\xA9\xC3\xA2\xC3\xA4\xC3\xA0\xC3\xA5\xC3\xA7"  // 80-87
    "\xC3\xAA\xC3\xAB\xC3\xA8\xC3\xAF\xC3\xAE\xC3\xAC\xC3\x84\xC3\x85"  // 88-8F
    "\xC3\x89\xC3\xA6\xC3\x86\xC3\xB4\xC3\xB6\xC3\xB2\xC3\xBB\xC3\xB9"  // 90-97
    "\xC3\xBF\xC3\x96\xC3\x9C\xC3\xB8\xC2\xA3\xC3\x98\xC3\x97\xC6\x92"  // 98-9F
    "\xC3\xA1\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xB1\xC3\x91\xC2\xAA\xC2\xBA"  // A0-A7
    "\xC2\xBF\xC2\xAE\xC2\xAC\xC2\xBD\xC2\xBC\xC2\xA1\xC2\xAB\xC2\xBB"  // A8-AF
    "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x94\x82\xE2\x94\xA4\xC3\x81\xC3\x82\xC3\x80"  // B0-B7
    "\xC2\xA9\xE2\x95\xA3\xE2\x95\x91\xE2\x95\x97\xE2\x95\x9D\xC2\xA2\xC2\xA5\xE2\x94\x90"  // B8-BF
    "\xE2\x94\x94\xE2\x94\xB4\xE2\x94\xAC\xE2\x94\x9C\xE2\x94\x80\xE2\x94\xBC\xC3\xA3\xC3\x83"  // C0-C7
    "\xE2\x95\x9A\xE2\x95\x94\xE2\x95\xA9\xE2\x95\xA6\xE2\x95\xA0\xE2\x95\x90\xE2\x95\xAC\xC2\xA4"  // C8-CF
    "\xC3\xB0\xC3\x90\xC3\x8A\xC3\x8B\xC3\x88\xC4\xB1\xC3\x8D\xC3\x8E"  // D0-D7
    "\xC3\x8F\xE2\x94\x98\xE2\x94\x8C\xE2\x96\x88\xE2\x96\x84\xC2\xA6\xC3\x8C\xE2\x96\x80"  // D8-DF
    "\xC3\x93\xC3\x9F\xC3\x94\xC3\x92\xC3\xB5\xC3\x95\xC2\xB5\xC3\xBE"  // E0-E7
    "\xC3\x9E\xC3\x9A\xC3\x9B\xC3\x99\xC3\xBD\xC3\x9D\xC2\xAF\xC2\xB4"  // E8-EF
    "\xC2\xAD\xC2\xB1\xE2\x80\x97\xC2\xBE\xC2\xB6\xC2\xA7\xC3\xB7\xC2\xB8"  // F0-F7
    "\xC2\xB0\xC2\xA8\xC2\xB7\xC2\xB9\xC2\xB3\xC2\xB2\xE2\x96\xA0\xC2\xA0"  // F8-FF
    ;

TEST(Cp850, KnownBytes)
{
    // Each row pairs one code page byte with the code point the mapping must return for it.
    struct Case {
        uint8_t byte;
        char16_t unicode;
    };
    const std::vector<Case> cases = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x00C7}, {0x81, 0x00FC}, {0x82, 0x00E9},
        {0x84, 0x00E4}, {0x8E, 0x00C4}, {0x94, 0x00F6}, {0x99, 0x00D6}, {0x9A, 0x00DC}, {0x9B, 0x00F8},
        {0x9D, 0x00D8}, {0x9E, 0x00D7}, {0x9F, 0x0192}, {0xA9, 0x00AE}, {0xB0, 0x2591}, {0xD5, 0x0131},
        {0xE1, 0x00DF}, {0xEE, 0x00AF}, {0xF2, 0x2017}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
    };
    // Both sides are widened to int, so the comparison and any failure message deal in plain
    // integers.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(Cp850ToUnicode(c.byte)), static_cast<int>(c.unicode)) << "byte " << int{c.byte};
}

TEST(Cp850, WholeTableAgreesWithTheReferenceCodec)
{
    std::string low;
    std::string high;
    // The lower half holds bytes 0x00 to 0x7F, including 0x00 itself. Converting it must return
    // exactly the same bytes.
    for (int b = 0; b < 0x80; ++b)
        low += static_cast<char>(b);
    for (int b = 0x80; b < 0x100; ++b)
        high += static_cast<char>(b);
    EXPECT_EQ(Cp850ToUtf8(low), low) << "the lower half is ASCII";
    const std::string converted = Cp850ToUtf8(high);
    // The sizes must match before the per-byte walk. If they differed, every later entry would be
    // sliced from a shifted offset.
    ASSERT_EQ(converted.size(), kCp850HighUtf8.size());
    // Character by character, so a wrong entry names its byte.
    size_t at = 0;
    // The value at advances by the length AppendUtf8 produced for each byte. That slices each
    // byte's expected sequence out of the concatenated reference.
    for (int b = 0x80; b < 0x100; ++b) {
        std::string one;
        AppendUtf8(one, Cp850ToUnicode(static_cast<uint8_t>(b)));
        EXPECT_EQ(one, kCp850HighUtf8.substr(at, one.size())) << "byte " << b;
        at += one.size();
    }
    // The whole-string result must also equal what the per-byte mapping and encoder give one after
    // another.
    EXPECT_EQ(converted, kCp850HighUtf8);
    // The converted high half must pass the strict validator.
    EXPECT_TRUE(IsValidUtf8(converted));
}

TEST(Cp850, NamesConvert)
{
    // ASCII bytes, including the slash, pass through unchanged. Each of 0x81, 0x94 and 0xE1
    // becomes two bytes, so the 14-byte input grows to 17 bytes.
    EXPECT_EQ(Cp850ToUtf8("\x81" "ber/Gr\x94\xE1" "e.txt"), "\xC3\xBC" "ber/Gr\xC3\xB6\xC3\x9F" "e.txt");
    // An empty input gives an empty output.
    EXPECT_EQ(Cp850ToUtf8(""), "");
}

TEST(AppendUtf8, EveryLength)
{
    // Each row pairs a code point with its expected UTF-8 bytes.
    struct Case {
        char32_t cp;
        std::string utf8;
    };
    // The rows sit on both sides of each length boundary (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000)
    // and include the top value 0x10FFFF. For example, 0x20AC splits into 0010, 000010 and 101100,
    // which become E2 82 AC.
    const std::vector<Case> cases = {
        {0x24, "\x24"},           {0x7F, "\x7F"},         {0x80, "\xC2\x80"},          {0xA3, "\xC2\xA3"},
        {0x7FF, "\xDF\xBF"},      {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"},   {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10348, "\xF0\x90\x8D\x88"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // The output starts as "x" to show that AppendUtf8 appends and does not overwrite.
        std::string out = "x";
        AppendUtf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.utf8) << "U+" << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(IsValidUtf8, StrictForms)
{
    // The what field names the case in failure output, since the bytes themselves may not print.
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    // The valid rows pin the lowest and highest value of each length and the edges around the
    // surrogates. The invalid rows include overlong forms, such as C0 AF, which carries 0x2F in
    // two bytes. They also include surrogates such as ED A0 80, which is U+D800, values above
    // U+10FFFF, lead bytes F5 and FF, sequences cut short, and broken continuation bytes.
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"ASCII with controls", "a/b\x01\x7F.txt", true},
        {"two bytes", "Gr\xC3\xBC\xC3\x9F" "e", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"lowest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", true},
        {"highest of each length", "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"lone continuation byte", "\x80", false},
        {"CP850 u-umlaut", "\x81" "ber", false},
        {"Latin-1 e-acute", "caf\xE9", false},
        {"overlong 2 bytes C0", "\xC0\xAF", false},
        {"overlong 2 bytes C1", "\xC1\xBF", false},
        {"overlong 3 bytes", "\xE0\x80\xAF", false},
        {"overlong 3 bytes, highest", "\xE0\x9F\xBF", false},
        {"overlong 4 bytes", "\xF0\x80\x80\xAF", false},
        {"overlong 4 bytes, highest", "\xF0\x8F\xBF\xBF", false},
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lead FF", "\xFF", false},
        {"cut short at the end, 2", "a\xC3", false},
        {"cut short at the end, 3", "a\xE2\x82", false},
        {"cut short at the end, 4", "a\xF0\x9F\x98", false},
        {"ASCII where a continuation belongs", "\xE2\x82" "a", false},
        {"lead where a continuation belongs", "\xC3\xC3\xBC", false},
        {"third byte not a continuation", "\xF0\x9F\x28\x80", false},
        {"fourth byte not a continuation", "\xF0\x9F\x98\x28", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.what;
}

TEST(IsValidUtf8, AgreesWithTheCodeTheAppendWrites)
{
    // Every code point written by AppendUtf8 is read back as valid, save the surrogates.
    for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x30000 ? 1 : 0x1F1)) {
        std::string s;
        AppendUtf8(s, cp);
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        // The loop uses ASSERT, so a systematic fault stops at its first code point instead of
        // flooding the log.
        ASSERT_EQ(IsValidUtf8(s), !surrogate) << "U+" << std::hex << static_cast<uint32_t>(cp);
    }
}

// ---- Text held per entry ----------------------------------------------------------------------

TEST(PackedBytes, HoldsAnyBytesAsGiven)
{
    // The cases are: empty, one byte, a 15-byte name, a path, and embedded zeros. The
    // embedded-zero case needs an explicit length of 13: 12 literal characters plus the literal's
    // own trailing zero. The remaining cases are 70000 bytes (more than 65535) and bytes that are
    // not UTF-8.
    const std::string cases[] = {"", "a", "exactly-fifteen", "d123/f456789.txt", std::string("zero\0inside\0", 13),
                                 std::string(70000, 'x'), "\xC3\xBC" "ber\\Gr\x94\xE1" "e"};
    for (const std::string& bytes : cases) {
        TAbPackedBytes packed(bytes);
        EXPECT_EQ(packed.Str(), bytes);
        EXPECT_EQ(packed.Size(), bytes.size());
        EXPECT_EQ(packed.Empty(), bytes.empty());
        const TAbPackedBytes copy = packed;
        EXPECT_EQ(copy.Str(), bytes) << "a copy holds the same bytes";
        // Assign receives a view of the holder's own bytes. The check requires those bytes to
        // survive the reassignment.
        packed.Assign(packed.View());
        EXPECT_EQ(packed.Str(), bytes) << "assigning its own bytes keeps them";
        // Giving new bytes to a copy must leave the original unchanged.
        TAbPackedBytes other = copy;
        other.Assign("other");
        EXPECT_EQ(copy.Str(), bytes) << "a copy that is given other bytes leaves the first alone";
        TAbPackedBytes first(bytes);
        const TAbPackedBytes kept = first;
        // The source is reset after the copy. The copy must keep its bytes regardless.
        first = TAbPackedBytes();
        EXPECT_EQ(kept.Str(), bytes) << "the bytes outlive the holder they came from";
        TAbPackedBytes zeros;
        // AssignZeros sizes the holder to the given count, fills it with zeros, and returns a
        // pointer for writing. Writes through that pointer must show up in Str.
        char* data = zeros.AssignZeros(bytes.size());
        EXPECT_EQ(zeros.Str(), std::string(bytes.size(), '\0'));
        // The pointer is used only when bytes were requested.
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), data);
        EXPECT_EQ(zeros.Str(), bytes) << "the zeros are the held bytes";
    }
}

}  // namespace
