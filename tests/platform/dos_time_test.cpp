// Local DOS stamps as POSIX times: the conversion that avoids mktime gives what mktime gives, in
// zones with and without daylight saving time (and with half-hour changes), at random and around
// every change of offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "platform/Files.h"
#include "support/References.h"
#include "util/AbUtils.h"

namespace {

// Sets TZ for the scope and puts the previous value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

int32_t Stamp(int year, int month, int day, int hour, int minute, int second)
{
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(month) << 5) |
                          static_cast<uint32_t>(day);
    const uint32_t time = (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(minute) << 5) |
                          static_cast<uint32_t>(second / 2);
    return DosStampOf(date, time);
}

TEST(DosStampToPosixTime, EqualsMktimeInEveryZone)
{
    for (const char* zone : {"UTC", "Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe", "Asia/Kolkata",
                             "America/St_Johns"}) {
        ZoneScope scope(zone);
        std::mt19937 rng(3);
        std::uniform_int_distribution<uint32_t> any;
        for (int i = 0; i < 20000; ++i) {
            const auto stamp = static_cast<int32_t>(any(rng));
            ASSERT_EQ(DosStampToPosixTime(stamp), DosStampToPosixTimeReference(stamp)) << zone << " " << stamp;
        }
        // Every ten minutes of the days around each change of offset from 1980 to 2040.
        struct tm previous {};
        for (int64_t t = 315532800; t < 2208988800LL; t += 3600) {
            const auto value = static_cast<time_t>(t);
            struct tm now {};
            ::localtime_r(&value, &now);
            if (t != 315532800 && now.tm_gmtoff != previous.tm_gmtoff) {
                for (int64_t s = t - 2 * 86400; s < t + 2 * 86400; s += 600) {
                    const auto at = static_cast<time_t>(s);
                    struct tm local {};
                    ::localtime_r(&at, &local);
                    const int32_t stamp = Stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                local.tm_min, local.tm_sec);
                    ASSERT_EQ(DosStampToPosixTime(stamp), DosStampToPosixTimeReference(stamp)) << zone << " " << s;
                }
            }
            previous = now;
        }
    }
}

TEST(DosStampToPosixTime, ImpossibleFieldsAndDaysPastTheMonthsEnd)
{
    ZoneScope scope("Europe/Berlin");
    EXPECT_EQ(DosStampToPosixTime(0), -1) << "month 0";
    EXPECT_EQ(DosStampToPosixTime(Stamp(2000, 1, 1, 24, 0, 0)), -1);
    // 31 February is carried into March, as mktime does.
    EXPECT_EQ(DosStampToPosixTime(Stamp(2001, 2, 31, 12, 0, 0)), DosStampToPosixTime(Stamp(2001, 3, 3, 12, 0, 0)));
    EXPECT_EQ(DosStampToPosixTime(Stamp(2019, 12, 31, 23, 59, 58)), 1577833198);  // UTC+1 in winter
}

}  // namespace
