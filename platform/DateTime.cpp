/*
 * Converts between calendar dates and times and TDateTime, a double whose whole part counts days
 * from 30 December 1899 (day 0) and whose fraction is the time of day. Encoding checks each field
 * and counts days on the proleptic Gregorian calendar from 1 January of year 1; decoding rounds to
 * milliseconds, splits off the time, then finds the year by estimate and correction and the month
 * by subtraction.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>

#include "platform/Exceptions.h"

namespace {
// Days from 1 January of year 1 to 30 December 1899.
constexpr int64_t kDateDelta = 693594;

int64_t DaysBeforeYear(int64_t year)
{
    const int64_t y = year - 1;
    // Year 2000: 1999 * 365 + 499 - 19 + 4 = 730119 days before it.
    return y * 365 + y / 4 - y / 100 + y / 400;
}
}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be in 1..12; it indexes the table directly.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    int64_t days = DaysBeforeYear(year);
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    days += day;
    // 1 January 1900: 693595 + 1 - 693594 = 2.0.
    result = static_cast<double>(days - kDateDelta);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
    result = static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        Raise(EConvertError(SDateEncodeError));
    return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, result))
        Raise(EConvertError(STimeEncodeError));
    return result;
}

TDateTimeParts DecodeDateTime(TDateTime value)
{
    // The whole value is rounded to milliseconds first; the day count truncates toward zero and
    // the time of day is the absolute remainder, as the run-time's time stamps hold them.
    const auto total = static_cast<int64_t>(std::llround(value * static_cast<double>(kMSecsPerDay)));
    // A value of -1.25 gives day -1 (29 December 1899) with a quarter day as its time.
    int64_t days = total / kMSecsPerDay + kDateDelta;  // days since 1 January of year 1, from 1
    int64_t ms = (total < 0 ? -total : total) % kMSecsPerDay;

    TDateTimeParts parts;
    parts.Hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    parts.Minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    parts.Second = static_cast<int>(ms / 1000);
    parts.MilliSecond = static_cast<int>(ms % 1000);

    // Zero or fewer days lies before 1 January of year 1.
    if (days <= 0)
        return parts;  // before the calendar: year, month and day stay 0
    // Find the year by estimate and correction, then the month.
    int64_t year = days * 400 / 146097 + 1;
    while (DaysBeforeYear(year) >= days)
        --year;
    while (DaysBeforeYear(year + 1) < days)
        ++year;
    int64_t dayOfYear = days - DaysBeforeYear(year);
    int month = 1;
    while (dayOfYear > DaysInMonth(static_cast<int>(year), month)) {
        dayOfYear -= DaysInMonth(static_cast<int>(year), month);
        ++month;
    }
    parts.Year = static_cast<int>(year);
    parts.Month = month;
    parts.Day = static_cast<int>(dayOfYear);
    return parts;
}

std::string DateTimeToStr(TDateTime value)
{
    const TDateTimeParts p = DecodeDateTime(value);
    char text[40];
    // Milliseconds are dropped; a date before the calendar prints as 00.00.0000.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute,
                  p.Second);
    return text;
}
