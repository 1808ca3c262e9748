// CRC-32 update steps. The reference is the byte-at-a-time table definition; the fast path folds
// 64-byte blocks with carry-less multiplication where the CPU has it and runs slice-by-8
// elsewhere and on the tails. Tests hold both equal to the reference.
#include <array>

#include "util/AbBytes.h"
#include "util/AbUtils.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BX_CRC_X86 1
#endif

namespace {

// Table k maps a byte to its CRC contribution after k further zero bytes (k = 0 is the classic
// table); slice-by-8 consumes eight bytes per step with them.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables MakeTables()
{
    SliceTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr SliceTables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

uint32_t Slice8(uint32_t crc, const uint8_t* p, size_t n)
{
    // Head: reach 8-byte alignment so the word loads below are aligned.
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        --n;
    }
    while (n >= 8) {
        const uint32_t lo = LoadLe32(p) ^ crc;
        const uint32_t hi = LoadLe32(p + 4);
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
              kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#ifdef BX_CRC_X86
// Folding with carry-less multiplication over the bit-reflected polynomial. Needs count >= 64 and
// a multiple of 16; returns the register after those bytes. The constants are x^(k) mod P(x) for
// the fold distances 512+64, 512, 128+64, 128 and 64 bits, then the Barrett pair (P, mu).
#define BX_CLMUL __attribute__((target("pclmul,sse4.1")))

BX_CLMUL inline __m128i load(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// acc * k folded forward and added to the next 16 data bytes.
BX_CLMUL inline __m128i fold(__m128i acc, __m128i k, __m128i data)
{
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), data);
}

BX_CLMUL uint32_t FoldClmul(uint32_t crc, const uint8_t* p, size_t n)
{
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0};
    alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    n -= 64;

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    while (n >= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
        p += 64;
        n -= 64;
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (n >= 16) {
        x1 = fold(x1, k, load(p));
        p += 16;
        n -= 16;
    }

    // 128 -> 64 bits.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask32);
    x1 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(x1, x2b);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2b = _mm_and_si128(x1, mask32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x10);
    x2b = _mm_and_si128(x2b, mask32);
    x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectClmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

const bool kHaveClmul = DetectClmul();
#endif

}  // namespace

const uint32_t* CrcTable() { return kTables[0].data(); }

uint32_t CrcUpdateByte(uint8_t b, uint32_t crc) { return kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

void CrcUpdateBuffer(uint32_t& crc, const void* buffer, uint16_t count) { crc = CrcUpdateBlock(crc, buffer, count); }

uint32_t CrcUpdateBlockSlice8(uint32_t crc, const void* buffer, size_t count)
{
    return Slice8(crc, static_cast<const uint8_t*>(buffer), count);
}

bool CrcUsesClmul()
{
#ifdef BX_CRC_X86
    return kHaveClmul;
#else
    return false;
#endif
}

uint32_t CrcUpdateBlock(uint32_t crc, const void* buffer, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef BX_CRC_X86
    if (count >= 64 && kHaveClmul) {
        const size_t folded = count & ~static_cast<size_t>(15);
        crc = FoldClmul(crc, p, folded);
        p += folded;
        count -= folded;
    }
#endif
    return Slice8(crc, p, count);
}
