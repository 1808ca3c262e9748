/*
 * Checks the CRC-32 routines against the standard check value for "123456789", a byte-at-a-time
 * reference and chained updates. The routines take and return the raw register without the initial
 * and final inversion, so callers apply 0xFFFFFFFF themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/References.h"
#include "util/AbUtils.h"

namespace {

// A full CRC-32 of s: start the register at all ones and invert the result.
uint32_t Crc(const std::string& s)
{
    return CrcUpdateBlock(0xFFFFFFFFu, s.data(), s.size()) ^ 0xFFFFFFFFu;
}

TEST(Crc32, CheckValues)
{
    EXPECT_EQ(Crc("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc(""), 0u);
    EXPECT_EQ(CrcTable()[1], 0x77073096u);
    EXPECT_EQ(CrcTable()[255], 0x2D02EF8Du);
    uint32_t reg = 0xFFFFFFFFu;
    // CrcUpdateBuffer changes reg in place and also leaves the final inversion to the caller.
    CrcUpdateBuffer(reg, "123456789", 9);
    EXPECT_EQ(reg ^ 0xFFFFFFFFu, 0xCBF43926u);
    reg = 0x12345678u;
    CrcUpdateBuffer(reg, "x", 0);
    EXPECT_EQ(reg, 0x12345678u) << "a count of 0 changes nothing";
}

// The fast paths must equal the byte-at-a-time definition for every length and alignment, and for
// any starting register (callers chain updates over many buffers).
TEST(Crc32, FastPathsEqualReference)
{
    std::mt19937 rng(12345);
    std::vector<uint8_t> data(300 + 16);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    // Offsets 0 to 15 move the start across alignments, and lengths 0 to 300 include the empty
    // input, each from a random register.
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 300; ++length) {
            const uint32_t start = rng();
            const uint8_t* p = data.data() + offset;
            const uint32_t expected = CrcUpdateBlockReference(start, p, length);
            ASSERT_EQ(CrcUpdateBlock(start, p, length), expected) << "offset " << offset << " length " << length;
            ASSERT_EQ(CrcUpdateBlockSlice8(start, p, length), expected) << "offset " << offset << " length " << length;
        }
    }
}

TEST(Crc32, LargeBufferInPiecesEqualsWhole)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1 << 20);
    for (auto& b : data)
        b = static_cast<uint8_t>(rng());
    const uint32_t whole = CrcUpdateBlock(0xFFFFFFFFu, data.data(), data.size());
    EXPECT_EQ(whole, CrcUpdateBlockReference(0xFFFFFFFFu, data.data(), data.size()));
    uint32_t pieces = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
        // Random pieces of 1 to 70000 bytes must chain to the same register as one call over the
        // whole 1 MiB.
        const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 70000);
        pieces = CrcUpdateBlock(pieces, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(pieces, whole);
}

}  // namespace
