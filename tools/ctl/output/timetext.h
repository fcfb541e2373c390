// SPDX-License-Identifier: GPL-3.0-or-later
// Times as the tool prints them, in local time.
#pragma once

#include "line/clock.h"

#include <string>

namespace tqm::ctl {

// ISO 8601 with milliseconds and the offset from UTC: 2024-05-01T14:03:22.517+02:00
std::string isoTimestamp(WallTime time);
// Time of day with microseconds, for frame traces: 14:03:22.517412
std::string timeOfDay(WallTime time);
// A gap in milliseconds with three decimals: "+4.012 ms"
std::string gapText(Micros gap);
// A duration in seconds, three digits below 100 s, whole seconds above: "0.5 s",
// "2.31 s", "30 s", "1000 s"; below a millisecond in microseconds: "50 µs"
std::string durationText(Micros duration);

} // namespace tqm::ctl
