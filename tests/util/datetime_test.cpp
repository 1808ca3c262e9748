/*
 * Tests conversions between DOS date/time stamps, Unix seconds and TDateTime, the repair of
 * impossible DOS fields, the mapping of Unix modes to DOS attributes, PercentOf's limits and the
 * pad lock's count. DOS stamps pack a date word (years since 1980, month, day) and a time word
 * (hour, minute, two-second units). Conversion raises EConvertError on impossible fields, while
 * ClampedDosStamp moves each one to a valid value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "util/AbUtils.h"

namespace {

// TDateTime holds days in its whole part and the time of day as the fraction, so a date and a time
// add.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

TEST(DosStamps, ToDateTime)
{
    // 0x2821 splits into year 0x2821 >> 9 = 20 (2000), month (0x2821 >> 5) & 15 = 1 and day 0x2821
    // & 31 = 1; 0x6000 >> 11 is hour 12.
    EXPECT_DOUBLE_EQ(DosStampToDateTime(0x2821, 0x6000), At(2000, 1, 1, 12));
    EXPECT_DOUBLE_EQ(DosStampToDateTime(0x0021, 0x0000), At(1980, 1, 1));
    EXPECT_DOUBLE_EQ(DosStampToDateTime(0xFF9F, 0xBF7D), At(2107, 12, 31, 23, 59, 58));
    EXPECT_DOUBLE_EQ(DosStampToDateTime(0x2821, 0x001D), At(2000, 1, 1, 0, 0, 58));  // seconds field 29
    EXPECT_DOUBLE_EQ(DosStampToDateTime(0x1059, 0), At(1988, 2, 25));
    EXPECT_DOUBLE_EQ(DosStampToDateTime((20 << 9) | (2 << 5) | 29, 0), At(2000, 2, 29));  // leap year
}

TEST(DosStamps, ImpossibleFieldsRaiseConversionError)
{
    struct Case {
        uint16_t date, time;
    };
    // Each of these must raise EConvertError rather than yield a date.
    const Case cases[] = {
        {0, 0},                                  // month 0, day 0
        {0x2821, 0x001E},                        // seconds field 30
        {0x2821, 0x001F},                        // seconds field 31
        {0x2821, 24 << 11},                      // hour 24
        {0x2821, 60 << 5},                       // minute 60
        {(20 << 9) | (13 << 5) | 1, 0},          // month 13
        {(21 << 9) | (2 << 5) | 29, 0},          // 29 February 2001
        {(120 << 9) | (2 << 5) | 29, 0},         // 2100 is no leap year
        {(20 << 9) | (4 << 5) | 31, 0},          // 31 April
    };
    for (const Case& c : cases) {
        try {
            DosStampToDateTime(c.date, c.time);
            ADD_FAILURE() << std::hex << c.date << " " << c.time;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.ClassName(), std::string("EConvertError"));
        }
    }
}

// Each impossible field goes to its nearest valid value; the others, and valid stamps, stay.
TEST(DosStamps, ClampedFieldByField)
{
    struct Case {
        uint16_t date, time;
        uint32_t clamped;
    };
    // Packs a whole stamp with the date word in the high 16 bits: year - 1980 at bit 25, month at
    // 21, day at 16, hour at 11, minute at 5, two-second units at 0.
    auto stamp = [](uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t halfSeconds) {
        return (y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | halfSeconds;
    };
    const Case cases[] = {
        {0, 0, stamp(1980, 1, 1, 0, 0, 0)},                                        // zero date
        {0x2821, 0x001E, stamp(2000, 1, 1, 0, 0, 29)},                             // seconds field 30
        {0x2821, 0x001F, stamp(2000, 1, 1, 0, 0, 29)},                             // seconds field 31
        {0x2821, 24 << 11, stamp(2000, 1, 1, 23, 0, 0)},                           // hour 24
        {0x2821, 31 << 11 | 63 << 5, stamp(2000, 1, 1, 23, 59, 0)},                // hour 31, minute 63
        {0x2821, 60 << 5 | 7, stamp(2000, 1, 1, 0, 59, 7)},                        // minute 60
        {(20 << 9) | (13 << 5) | 1, 0, stamp(2000, 12, 1, 0, 0, 0)},               // month 13
        {(20 << 9) | (15 << 5) | 31, 0, stamp(2000, 12, 31, 0, 0, 0)},             // month 15
        {(20 << 9) | (0 << 5) | 9, 0, stamp(2000, 1, 9, 0, 0, 0)},                 // month 0
        {(20 << 9) | (6 << 5) | 0, 0, stamp(2000, 6, 1, 0, 0, 0)},                 // day 0
        {(21 << 9) | (2 << 5) | 29, 0, stamp(2001, 2, 28, 0, 0, 0)},               // 29 February 2001
        {(20 << 9) | (2 << 5) | 31, 0, stamp(2000, 2, 29, 0, 0, 0)},               // 31 February 2000
        {(120 << 9) | (2 << 5) | 29, 0, stamp(2100, 2, 28, 0, 0, 0)},              // 2100 is no leap year
        {(20 << 9) | (4 << 5) | 31, 0, stamp(2000, 4, 30, 0, 0, 0)},               // 31 April
        {(20 << 9) | (2 << 5) | 29, 0xBF7D, stamp(2000, 2, 29, 23, 59, 29)},       // valid: unchanged
        {0xFF9F, 0xBF7D, 0xFF9FBF7Du},                                             // the last valid stamp
        {0x0021, 0x0000, 0x00210000u},                                             // the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        // The result is the date word shifted left 16 and ORed with the time word, split again
        // below.
        const auto clamped = static_cast<uint32_t>(ClampedDosStamp(c.date, c.time));
        EXPECT_EQ(clamped, c.clamped);
        // Whatever went in, the result converts.
        EXPECT_NO_THROW(DosStampToDateTime(static_cast<uint16_t>(clamped >> 16), static_cast<uint16_t>(clamped)));
    }
}

TEST(DosStamps, FromDateTime)
{
    // Times before 1980 and from 2100 on cannot be stored and give 0.
    EXPECT_EQ(DateTimeToDosStamp(At(1979, 12, 31, 23, 59, 59)), 0);
    EXPECT_EQ(DateTimeToDosStamp(At(2100, 1, 1)), 0);
    EXPECT_EQ(DateTimeToDosStamp(At(2000, 1, 1, 12)), static_cast<int32_t>(0x28216000));
    // 59 seconds truncates to 29 two-second units, which is 58 seconds.
    EXPECT_EQ(DateTimeToDosStamp(At(2099, 12, 31, 23, 59, 59)),
              static_cast<int32_t>((119u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u));
    // Rounded to the millisecond first: 0.9996 s below midnight is midnight.
    EXPECT_EQ(DateTimeToDosStamp(At(2000, 1, 2) - 0.0004 / 86400.0), static_cast<int32_t>(0x28220000));
}

TEST(UnixSeconds, ToDateTime)
{
    // 25569 is the TDateTime day number of 1 January 1970.
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(0), 25569.0);
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(86399), At(1970, 1, 1, 23, 59, 59));
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(946728000), At(2000, 1, 1, 12));
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(-86400), At(1969, 12, 31));
    // Whole negative days convert, but -1 second raises EConvertError.
    EXPECT_THROW(UnixSecondsToDateTime(-1), EConvertError);
    EXPECT_DOUBLE_EQ(UnixSecondsToDateTime(2147483647), At(2038, 1, 19, 3, 14, 7));
}

TEST(UnixSeconds, FromDateTime)
{
    EXPECT_EQ(DateTimeToUnixSeconds(25569.0), 0);
    EXPECT_EQ(DateTimeToUnixSeconds(At(2000, 1, 1, 12)), 946728000);
    // Before 1970 only the time of day counts.
    EXPECT_EQ(DateTimeToUnixSeconds(At(1969, 12, 31, 1, 2, 3)), 3723);
    EXPECT_EQ(DateTimeToUnixSeconds(At(1900, 6, 1)), 0);
    // The day product wraps in 32 bits.
    EXPECT_EQ(DateTimeToUnixSeconds(At(2038, 1, 20)), static_cast<int32_t>(24856u * 86400u));
    // Round trips through TDateTime must return exactly the whole seconds put in.
    for (int32_t s : {1, 59, 3600, 86400, 1000000000, 2000000000})
        EXPECT_EQ(DateTimeToUnixSeconds(UnixSecondsToDateTime(s)), s);
}

TEST(Attributes, UnixModes)
{
    struct Case {
        uint32_t mode, attributes;
    };
    // In octal, type 004 gives directory 0x10, and types 001, 002, 006, 012 and 014 give the DOS
    // system bit 0x04. Regular files and types 000 and 007 give 0. A mode without owner write
    // (0200) adds read-only 0x01.
    const Case cases[] = {
        {0100644, 0x00}, {0100444, 0x01}, {0040755, 0x10}, {0040555, 0x11}, {0120777, 0x04},
        {0010644, 0x04}, {0020644, 0x04}, {0060644, 0x04}, {0140644, 0x04}, {0000644, 0x00},
        {0070644, 0x00}, {0000000, 0x01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnixModeToDosAttributes(c.mode), c.attributes) << std::oct << c.mode;
}

TEST(PercentOf, Rule)
{
    struct Case {
        int32_t done, total;
        uint8_t percent;
    };
    // Results truncate toward zero, a total of zero or less gives 0, and done above total caps at
    // 100.
    const Case cases[] = {
        {50, 200, 25},
        {300, 200, 100},
        {5, 0, 0},
        {5, -3, 0},
        {8192000, 32768000, 25},
        {0, 16384000, 0},
        {16383999, 16384000, 99},
        {2147483000, 2147483647, 99},  // scaled down: done * 100 stays inside 32 bits
        {2147483647, 2147483647, 100},
        {1, 3, 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(PadLock, CountsOnlyWhenThreadsRun)
{
    TAbPadLock lock;
    // Releasing a lock that is not held leaves the count at 0.
    lock.SetHolding(false);
    EXPECT_EQ(lock.Count(), 0);
    lock.SetHolding(true);
    EXPECT_EQ(lock.Count(), 0) << "a single-threaded process takes no lock";
    // IsMultiThread is process-wide; the checks above ran with it false, and it is set back to
    // false at the end.
    IsMultiThread = true;
    lock.SetHolding(true);
    lock.SetHolding(true);
    EXPECT_EQ(lock.Count(), 2);
    lock.SetHolding(false);
    // Three releases after two holds end at 0, so the count does not go below zero.
    lock.SetHolding(false);
    lock.SetHolding(false);
    EXPECT_EQ(lock.Count(), 0);
    IsMultiThread = false;
}

}  // namespace
