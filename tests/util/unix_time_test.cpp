// Unix times of tar and gzip entries as DOS stamps: inside the DOS range as the plain conversion
// gives them, outside it clamped to the nearest end.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "util/AbUtils.h"

namespace {

constexpr int32_t kFirstStamp = 0x00210000;                           // 1980-01-01 00:00:00
constexpr int32_t kLastStamp = static_cast<int32_t>(0xEF9FBF7Du);      // 2099-12-31 23:59:58

TEST(ClampedDosStamp, EndsAndOutsideTheRange)
{
    struct Case {
        int64_t seconds;
        int32_t stamp;
    };
    const Case cases[] = {
        {0, kFirstStamp},                                   // gzip -n, tar -czf: MTIME 0
        {-1, kFirstStamp},
        {-86400LL * 365 * 100, kFirstStamp},
        {315532799, kFirstStamp},                           // 1979-12-31 23:59:59
        {315532800, kFirstStamp},                           // 1980-01-01 00:00:00 itself
        {315532801, kFirstStamp},                           // 00:00:01 shows as 00:00:00
        {315532802, kFirstStamp | 1},                       // 00:00:02
        {1577836798, static_cast<int32_t>(0x4F9FBF7Du)},    // 2019-12-31 23:59:58
        {2147483647, static_cast<int32_t>(0x743319C3u)},    // 2038-01-19 03:14:07, the last signed second
        {2147483648LL, static_cast<int32_t>(0x743319C4u)},  // one second later still converts
        {4102444798LL, kLastStamp},
        {4102444799LL, kLastStamp},                         // 23:59:59 shows as 23:59:58
        {4102444800LL, kLastStamp},                         // 2100-01-01 00:00:00
        {8589934591LL, kLastStamp},                         // the largest 11-digit octal time
        {INT64_MAX, kLastStamp},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnixTimeToClampedDosStamp(c.seconds), c.stamp) << c.seconds;
}

TEST(ClampedDosStamp, InsideTheRangeEqualsThePlainConversion)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> seconds(315532800, INT32_MAX);
    for (int i = 0; i < 20000; ++i) {
        const int32_t s = seconds(rng);
        ASSERT_EQ(UnixTimeToClampedDosStamp(s), DateTimeToDosStamp(UnixSecondsToDateTime(s))) << s;
    }
}

}  // namespace
