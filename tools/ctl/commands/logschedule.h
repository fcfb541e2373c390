// SPDX-License-Identifier: GPL-3.0-or-later
// When log's next round of readings starts. Rounds keep to marks one interval
// apart from the first; a round that runs past the next mark (too many stations
// that do not answer for the interval) makes the following one start at the next
// mark still ahead, so that rows stay on the schedule and never pile up.
#pragma once

#include "line/clock.h"

namespace tqm::ctl {

struct NextRound
{
    SteadyTime at;
    long long skipped = 0; // marks passed without a round
};

// `due`: the mark the round that just ended was due at; `now`: when it ended.
inline NextRound nextRound(SteadyTime due, Micros interval, SteadyTime now)
{
    if (interval.count() == 0)
        return {now, 0}; // back to back
    const SteadyTime next = due + interval;
    if (next >= now)
        return {next, 0};
    const SteadyTime::duration late = now - next;
    const long long behind = (late + interval - SteadyTime::duration(1)) / interval; // rounded up
    return {next + behind * interval, behind};
}

} // namespace tqm::ctl
