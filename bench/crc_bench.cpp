// CRC-32 throughput: our update, the byte-at-a-time table loop and zlib's crc32() over the same
// 64 MiB buffer, alternating in rounds so machine noise hits all three alike. Prints MB/s and the
// ratios ours/zlib and ours/byte-loop.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "util/AbUtils.h"

namespace {

// The table lookup one byte at a time: what the fast paths are measured against.
uint32_t ByteAtATime(uint32_t crc, const uint8_t* p, size_t count)
{
    // Only the per-byte update runs here; no inversion is applied, so the caller passes the
    // 0xFFFFFFFF start like the other contenders.
    for (size_t i = 0; i < count; ++i)
        crc = CrcUpdateByte(p[i], crc);
    return crc;
}

double Seconds(const std::function<uint32_t()>& run, uint32_t& sink)
{
    const auto start = std::chrono::steady_clock::now();
    // Each result is XORed into sink, which is printed at the end, so no timed run's result goes
    // unused.
    sink ^= run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With the 7 rounds used here, index 3 is the true middle value.
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    // 64 << 20 = 67,108,864 bytes, a multiple of 8, so the fill loop writes whole 8-byte words and
    // never runs past the end.
    constexpr size_t kSize = 64u << 20;
    std::vector<uint8_t> data(kSize);
    // A fixed seed gives the same data on every run.
    std::mt19937_64 rng(2026);
    for (size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = rng();
        std::copy_n(reinterpret_cast<const uint8_t*>(&v), 8, data.data() + i);
    }

    // Starting at 0xFFFFFFFF and XORing the result with 0xFFFFFFFF gives the standard CRC-32 that
    // zlib's crc32(0, ...) returns. The check runs once before any timing, so no speed is printed
    // for a wrong result.
    const uint32_t ours = CrcUpdateBlock(0xFFFFFFFFu, data.data(), kSize) ^ 0xFFFFFFFFu;
    const uint32_t theirs = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(kSize)));
    if (ours != theirs) {
        std::fprintf(stderr, "mismatch: ours %08X, zlib %08X\n", ours, theirs);
        return 1;
    }

    std::vector<double> tOurs, tZlib, tByte, tSlice;
    uint32_t sink = 0;
    // Every round times all four contenders back to back in the same order.
    for (int round = 0; round < 7; ++round) {
        tOurs.push_back(Seconds([&] { return CrcUpdateBlock(0xFFFFFFFFu, data.data(), kSize); }, sink));
        tZlib.push_back(Seconds([&] { return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(kSize))); }, sink));
        tSlice.push_back(Seconds([&] { return CrcUpdateBlockSlice8(0xFFFFFFFFu, data.data(), kSize); }, sink));
        tByte.push_back(Seconds([&] { return ByteAtATime(0xFFFFFFFFu, data.data(), kSize); }, sink));
    }
    // Rates are in decimal megabytes: 67,108,864 bytes is 67.108864 MB.
    const double mb = static_cast<double>(kSize) / 1e6;
    const double ours_s = Median(tOurs), zlib_s = Median(tZlib), byte_s = Median(tByte), slice_s = Median(tSlice);
    std::printf("CRC-32 over 64 MiB, median of 7 rounds (carry-less multiply: %s)\n", CrcUsesClmul() ? "yes" : "no");
    std::printf("  bxunzip       %8.0f MB/s\n", mb / ours_s);
    std::printf("  zlib crc32()  %8.0f MB/s\n", mb / zlib_s);
    std::printf("  slice-by-8    %8.0f MB/s (the path without carry-less multiply)\n", mb / slice_s);
    std::printf("  byte loop     %8.0f MB/s\n", mb / byte_s);
    // Each ratio is the other contender's time over ours, so a value above 1 means ours is faster.
    std::printf("  speed ours/zlib      %.2f (goal >= 1.0)\n", zlib_s / ours_s);
    std::printf("  speed ours/byte-loop %.2f (goal >= 5.0)\n", byte_s / ours_s);
    std::printf("  speed slice-by-8/zlib %.2f\n", zlib_s / slice_s);
    std::printf("(checksum sink %08X)\n", sink);
    return 0;
}
