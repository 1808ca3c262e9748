#include "frontend/bxu_progress.h"

#include <chrono>
#include <cstdio>

void TBxProgressMeter::Start(uint64_t size, uint8_t percent, double now)
{
    size_ = size;
    startPercent_ = percent;
    start_ = now;
    lastDrawn_ = -1;
}

std::string TBxProgressMeter::Step(uint8_t percent, double now)
{
    const double elapsed = now - start_;
    if (size_ <= kLargeEntry && elapsed < kQuietSeconds)
        return {};
    if (lastDrawn_ >= 0 && now - lastDrawn_ < kRedrawSeconds)
        return {};
    lastDrawn_ = now;
    // The percent comes from the decoder; the bytes behind it are its share of the full size.
    const unsigned moved = percent > startPercent_ ? percent - startPercent_ : 0;
    const uint64_t done = size_ / 100 * moved + size_ % 100 * moved / 100;
    return ProgressText(percent, done, elapsed);
}

std::string ProgressText(uint8_t percent, uint64_t bytesDone, double seconds)
{
    char text[48];
    if (seconds <= 0 || bytesDone == 0) {
        std::snprintf(text, sizeof text, "%3u%%", static_cast<unsigned>(percent));
        return text;
    }
    const double megabytes = static_cast<double>(bytesDone) / 1e6 / seconds;
    // Slow rates keep a decimal, so they do not all read "0" or "1".
    std::snprintf(text, sizeof text, megabytes < 10 ? "%3u%%  %.1f MB/s" : "%3u%%  %.0f MB/s",
                  static_cast<unsigned>(percent), megabytes);
    return text;
}

double MonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
