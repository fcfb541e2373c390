// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/clock.h"

#include <ctime>

namespace tqm::ctl {

void SystemClock::sleepUntil(SteadyTime until)
{
    // steady_clock is CLOCK_MONOTONIC; an absolute sleep does not drift when a signal
    // wakes it, and it is never restarted after one, so Ctrl-C ends the wait at once.
    const auto sinceEpoch = until.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec wake{};
    wake.tv_sec = static_cast<time_t>(seconds.count());
    wake.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
}

} // namespace tqm::ctl
