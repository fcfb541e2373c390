// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time axis puts its ticks: at round times of the local clock (every 10 s,
// 5 min, 6 h, a day, a week…), as many as fit, labelled as the span needs.
#pragma once

#include "trend/thinning.h"

#include <QString>
#include <QTimeZone>

#include <vector>

namespace tqm::trend {

// The room a tick's label such as "05-01 14:00" takes on the axis.
constexpr int kPixelsPerTick = 110;

struct TimeTick
{
    std::int64_t timeMs = 0;
    QString label;
};

struct TimeAxisPlan
{
    std::vector<TimeTick> ticks; // inside the span, in order, labels all different
    QString title;               // "local time (UTC+02:00), 2024-05-01"
};

// At most `maxTicks` ticks (2 or more) between the span's ends.
TimeAxisPlan planTimeAxis(TimeSpan span, int maxTicks, const QTimeZone &zone);

// "2024-05-01 14:03:22" in `zone`.
QString localTimeText(std::int64_t timeMs, const QTimeZone &zone);

} // namespace tqm::trend
