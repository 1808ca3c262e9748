// Calendar conversions of the host run-time. A TDateTime counts days since 30 December 1899 00:00;
// the fraction is the time of day.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

inline constexpr double kUnixDateDelta = 25569.0;  // 1 January 1970
inline constexpr int64_t kMSecsPerDay = 86400000;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Raise EConvertError ("Invalid argument to date encode" / "... time encode") on impossible fields.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);

struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
// Splits a date-time after rounding it to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time.
TDateTime Now();
// The run-time's default text of a date and time: "dd.mm.yyyy hh:nn:ss".
std::string DateTimeToStr(TDateTime value);
