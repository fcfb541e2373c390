// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous reading's readings as the rows of a trend window, from its start:
// the last ten minutes in view unless zoomed, a failed reading a row without values
// (a gap, or a marker when short), and no more than a day's readings at one a second
// in memory; older ones are dropped from the window, which says so.
#pragma once

#include "trend/liverows.h"

#include <cstdint>

namespace tqm {

struct Reading;

class ReadingTrend final : public trend::LiveRows
{
public:
    static constexpr std::int64_t kWindowMs = 10 * 60 * 1000;
    static constexpr std::int64_t kLongestKeepMs = 24 * 60 * 60 * 1000;
    static constexpr std::int64_t kMostReadings = 24 * 60 * 60; // a day at one a second

    explicit ReadingTrend(const QTimeZone &zone);

    // A run that reads every `intervalMs` starts: the readings before it go.
    void restart(int intervalMs);
    void addReading(const Reading &reading);

    // How long a run at `intervalMs` keeps its readings.
    static std::int64_t keepMsFor(int intervalMs);

private:
    std::int64_t m_keepMs = kLongestKeepMs;
    std::uint64_t m_droppedBefore = 0; // by runs before this one
};

} // namespace tqm
