// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/timetext.h"

#include "logcsv/logcsv.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tqm::ctl {

namespace {

struct Split
{
    std::tm local{};
    long long micros = 0; // within the second
};

Split split(WallTime time)
{
    const auto sinceEpoch = std::chrono::duration_cast<Micros>(time.time_since_epoch()).count();
    // Integer division truncates toward zero, so before the epoch the remainder is negative and
    // one second is borrowed: -1.5 s gives seconds -2 and micros 500000.
    long long seconds = sinceEpoch / 1'000'000;
    long long micros = sinceEpoch % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    Split parts;
    const std::time_t whole = static_cast<std::time_t>(seconds);
    ::localtime_r(&whole, &parts.local);
    parts.micros = micros;
    return parts;
}

} // namespace

std::string isoTimestamp(WallTime time)
{
    // The same flooring to milliseconds as csvRow, so a row's text time and CSV time agree.
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    return logcsv::timeText(sinceEpoch.count());
}

std::string timeOfDay(WallTime time)
{
    const Split parts = split(time);
    char text[32];
    std::snprintf(text,
                  sizeof text,
                  "%02d:%02d:%02d.%06lld",
                  parts.local.tm_hour,
                  parts.local.tm_min,
                  parts.local.tm_sec,
                  parts.micros);
    return text;
}

std::string gapText(Micros gap)
{
    const long long micros = gap.count();
    // The sign is written apart from the magnitude, because the whole part of -500 µs is 0: it
    // prints "-0.500 ms".
    const long long magnitude = micros < 0 ? -micros : micros;
    char text[48];
    std::snprintf(text,
                  sizeof text,
                  "%c%lld.%03lld ms",
                  micros < 0 ? '-' : '+',
                  magnitude / 1000,
                  magnitude % 1000);
    return text;
}

std::string durationText(Micros duration)
{
    char text[32];
    // Traced: 1.5e6 µs gives 1.5 and "%.3g" writes "1.5 s"; 150 s gives "150 s"; 50 µs gives "50
    // µs"; zero skips the microsecond branch and gives "0 s".
    const double seconds = static_cast<double>(duration.count()) / 1e6;
    // Three digits at most where %g would write an exponent (1e+03 s, 5e-05 s).
    if (std::abs(seconds) >= 100)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (duration.count() != 0 && std::abs(seconds) < 1e-3)
        std::snprintf(text, sizeof text, "%lld µs", static_cast<long long>(duration.count()));
    else
        std::snprintf(text, sizeof text, "%.3g s", seconds);
    return text;
}

} // namespace tqm::ctl
