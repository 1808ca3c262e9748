// The clock of the host.
#include <ctime>
#include <sys/time.h>

#include "platform/DateTime.h"

TDateTime Now()
{
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    struct tm local {};
    ::localtime_r(&seconds, &local);
    TDateTime date = 0;
    TDateTime time = 0;
    TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000), time);
    return date + time;
}
