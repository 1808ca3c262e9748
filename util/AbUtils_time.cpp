// Date/time and attribute conversions, the progress percentage and the archive lock.
#include <algorithm>
#include <cmath>

#include "platform/Files.h"
#include "util/AbUtils.h"

TDateTime DosStampToDateTime(uint16_t dosDate, uint16_t dosTime)
{
    const TDateTime date = EncodeDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31);
    const TDateTime time = EncodeTime((dosTime >> 11) & 31, (dosTime >> 5) & 63, (dosTime & 31) * 2, 0);
    return date + time;
}

int32_t ClampedDosStamp(uint16_t dosDate, uint16_t dosTime)
{
    // Writers put date 0 (Android, some Java tools) or other impossible fields into real archives;
    // each field goes to its nearest valid value so that such an entry still lists and extracts.
    static constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = 1980 + (dosDate >> 9);
    const int month = std::clamp((dosDate >> 5) & 15, 1, 12);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int monthEnd = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    const int day = std::clamp(dosDate & 31, 1, monthEnd);
    const int hour = std::min((dosTime >> 11) & 31, 23);
    const int minute = std::min((dosTime >> 5) & 63, 59);
    const int halfSeconds = std::min(dosTime & 31, 29);
    const uint32_t date = (dosDate & 0xFE00u) | (static_cast<uint32_t>(month) << 5) | static_cast<uint32_t>(day);
    const uint32_t time = (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(minute) << 5) |
                          static_cast<uint32_t>(halfSeconds);
    return DosStampOf(date, time);
}

int32_t DateTimeToDosStamp(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    if (p.Year < 1980 || p.Year >= 2100)
        return 0;
    const uint32_t date = (static_cast<uint32_t>(p.Year - 1980) << 9) | (static_cast<uint32_t>(p.Month) << 5) |
                          static_cast<uint32_t>(p.Day);
    const uint32_t time = (static_cast<uint32_t>(p.Hour) << 11) | (static_cast<uint32_t>(p.Minute) << 5) |
                          static_cast<uint32_t>(p.Second / 2);
    return DosStampOf(date, time);
}

TDateTime UnixSecondsToDateTime(int32_t seconds)
{
    // Remainders keep the sign of `seconds`: a negative value that is not a whole number of days
    // gives negative time fields, which the time encoding refuses.
    const int32_t r = seconds % 86400;
    const int32_t hour = r / 3600;
    const int32_t minute = (r - hour * 3600) / 60;
    const int32_t second = r - hour * 3600 - minute * 60;
    return static_cast<double>(seconds / 86400) + kUnixDateDelta + EncodeTime(hour, minute, second, 0);
}

int32_t DateTimeToUnixSeconds(TDateTime value)
{
    const double d = std::trunc(value);
    const double f = value - d;
    int32_t days = 0;
    if (d >= kUnixDateDelta) {
        // The product is kept in 32 bits, wrapping as the stored seconds do.
        const auto wholeDays = static_cast<int64_t>(d - kUnixDateDelta);
        days = static_cast<int32_t>(static_cast<uint32_t>(wholeDays) * 86400u);
    }
    const TDateTimeParts p = DecodeDateTime(f);
    return static_cast<int32_t>(static_cast<uint32_t>(days) +
                                static_cast<uint32_t>(p.Hour * 3600 + p.Minute * 60 + p.Second));
}

int32_t UnixTimeToClampedDosStamp(int64_t seconds)
{
    // The first and last second that DateTimeToDosStamp turns into a stamp other than 0.
    constexpr int64_t kFirstDosSecond = 315532800;   // 1 January 1980 00:00:00
    constexpr int64_t kLastDosSecond = 4102444799;   // 31 December 2099 23:59:59
    constexpr int32_t kFirstDosStamp = 0x00210000;   // date 1980-01-01, time 00:00:00
    constexpr int32_t kLastDosStamp = static_cast<int32_t>(0xEF9FBF7Du);  // 2099-12-31 23:59:58
    if (seconds < kFirstDosSecond)
        return kFirstDosStamp;
    if (seconds > kLastDosSecond)
        return kLastDosStamp;
    // Inside the range the seconds are never negative, so this is UnixSecondsToDateTime's rule
    // carried on past the 32-bit limit of 2038.
    const int64_t r = seconds % 86400;
    const TDateTime time = EncodeTime(static_cast<int>(r / 3600), static_cast<int>(r % 3600 / 60),
                                      static_cast<int>(r % 60), 0);
    return DateTimeToDosStamp(static_cast<double>(seconds / 86400) + kUnixDateDelta + time);
}

uint32_t UnixModeToDosAttributes(uint32_t mode)
{
    uint32_t attributes = 0;
    switch (mode & 0xF000) {
    case 0x4000: attributes |= faDirectory; break;
    case 0x1000:
    case 0x2000:
    case 0x6000:
    case 0xA000:
    case 0xC000: attributes |= faSysFile; break;
    default: break;
    }
    if ((mode & 0x80) == 0)
        attributes |= faReadOnly;
    return attributes;
}

uint32_t ReadFileAttributes(const std::string& fileName) { return GetFileAttributes(fileName); }

int WriteFileAttributes(const std::string& fileName, uint32_t attributes)
{
    return SetFileAttributes(fileName, attributes);
}

uint8_t PercentOf(int32_t done, int32_t total)
{
    if (total > 16384000) {
        done = static_cast<int32_t>((static_cast<uint32_t>(done) + 128u) >> 8);
        total = static_cast<int32_t>((static_cast<uint32_t>(total) + 128u) >> 8);
    }
    if (total <= 0)
        return 0;
    if (done >= total)
        return 100;
    const auto scaled = static_cast<int32_t>(static_cast<uint32_t>(done) * 100u);
    return static_cast<uint8_t>(scaled / total);
}

bool IsMultiThread = false;

void TAbPadLock::SetHolding(bool value)
{
    if (value) {
        if (IsMultiThread) {
            section_.lock();
            ++count_;
        }
    } else if (count_ > 0) {
        --count_;
        section_.unlock();
    }
}
