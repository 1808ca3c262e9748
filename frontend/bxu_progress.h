// The progress line of the entry being extracted: when it is drawn and what it shows. Times are
// seconds on a monotonic clock, given by the caller, so the decisions can be followed step by step.
#pragma once

#include <cstdint>
#include <string>

class TBxProgressMeter {
public:
    // Entries larger than this show their progress from the start; smaller ones only once they
    // have taken kQuietSeconds, so a run of small files draws nothing.
    static constexpr uint64_t kLargeEntry = 64ull << 20;
    static constexpr double kQuietSeconds = 1.0;
    // At most ten drawings a second.
    static constexpr double kRedrawSeconds = 0.1;

    // A new entry of `size` bytes made its first report, `percent`, at `now`. The decoder reports
    // only after its first block, so the rate counts the bytes from there.
    void Start(uint64_t size, uint8_t percent, double now);
    // The entry reached `percent` at `now`: returns the text to draw, or "" when nothing is to be
    // drawn yet.
    std::string Step(uint8_t percent, double now);

private:
    uint64_t size_ = 0;
    uint8_t startPercent_ = 0;
    double start_ = 0;
    double lastDrawn_ = -1;  // -1: nothing drawn for this entry yet
};

// The progress text, as " 42%  180 MB/s" (MB of 1,000,000 bytes); without a rate before time has
// passed and bytes have moved.
std::string ProgressText(uint8_t percent, uint64_t bytesDone, double seconds);

// Seconds on the monotonic clock.
double MonotonicSeconds();
