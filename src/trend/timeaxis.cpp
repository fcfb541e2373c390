// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/timeaxis.h"

#include <QDateTime>

#include <array>

namespace tqm::trend {

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Steps that divide a minute, an hour or a day, so that ticks fall on round times.
constexpr std::array kSteps{kSecond,      2 * kSecond,  5 * kSecond, 10 * kSecond, 15 * kSecond,
                            30 * kSecond, kMinute,      2 * kMinute, 5 * kMinute,  10 * kMinute,
                            15 * kMinute, 30 * kMinute, kHour,       2 * kHour,    3 * kHour,
                            6 * kHour,    12 * kHour,   kDay,        2 * kDay,     7 * kDay,
                            14 * kDay,    28 * kDay,    91 * kDay,   364 * kDay};

QDateTime inZone(std::int64_t timeMs, const QTimeZone &zone)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs, zone);
}

// The first tick at or after `firstMs`: a whole number of steps after local midnight,
// or for steps of days, a local midnight.
QDateTime firstTick(std::int64_t firstMs, std::int64_t step, const QTimeZone &zone)
{
    const QDateTime first = inZone(firstMs, zone);
    const QDateTime midnight(first.date(), QTime(0, 0), zone);
    if (step >= kDay)
        return midnight.toMSecsSinceEpoch() >= firstMs ? midnight : midnight.addDays(1);
    const std::int64_t sinceMidnight = firstMs - midnight.toMSecsSinceEpoch();
    const std::int64_t steps = (sinceMidnight + step - 1) / step;
    return midnight.addMSecs(steps * step);
}

QDateTime nextTick(const QDateTime &tick, std::int64_t step)
{
    return step >= kDay ? tick.addDays(step / kDay) : tick.addMSecs(step);
}

// Steps of hours fall on the same hours of the local clock every day, also on a day
// whose clock was put forward or back: each is placed by its wall time, and an hour
// the clock skipped has no tick.
std::vector<QDateTime> wallClockTicksAt(TimeSpan span, std::int64_t step, const QTimeZone &zone)
{
    std::vector<QDateTime> ticks;
    const QDate last = inZone(span.lastMs, zone).date();
    for (QDate day = inZone(span.firstMs, zone).date(); day <= last; day = day.addDays(1)) {
        for (std::int64_t sinceMidnight = 0; sinceMidnight < kDay; sinceMidnight += step) {
            const QTime wall = QTime::fromMSecsSinceStartOfDay(int(sinceMidnight));
            const QDateTime tick(day, wall, zone);
            if (tick.time() == wall && span.contains(tick.toMSecsSinceEpoch()))
                ticks.push_back(tick);
        }
    }
    return ticks;
}

std::vector<QDateTime> ticksAt(TimeSpan span, std::int64_t step, const QTimeZone &zone)
{
    if (step >= kHour && step < kDay)
        return wallClockTicksAt(span, step, zone);
    std::vector<QDateTime> ticks;
    for (QDateTime tick = firstTick(span.firstMs, step, zone);
         tick.toMSecsSinceEpoch() <= span.lastMs;
         tick = nextTick(tick, step))
        ticks.push_back(tick);
    return ticks;
}

QString offsetText(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? '-' : '+')
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString labelFormat(std::int64_t step, bool oneDay)
{
    if (step >= kDay)
        return QStringLiteral("yyyy-MM-dd");
    if (step < kMinute)
        return oneDay ? QStringLiteral("HH:mm:ss") : QStringLiteral("MM-dd HH:mm:ss");
    return oneDay ? QStringLiteral("HH:mm") : QStringLiteral("MM-dd HH:mm");
}

struct Ticks
{
    std::int64_t step;
    std::vector<QDateTime> at;
};

Ticks chooseTicks(TimeSpan span, int maxTicks, const QTimeZone &zone)
{
    const std::int64_t length = span.lastMs - span.firstMs;
    for (const std::int64_t step : kSteps) {
        if (length / step > maxTicks + 1)
            continue; // far too many: not worth placing them
        std::vector<QDateTime> ticks = ticksAt(span, step, zone);
        if (int(ticks.size()) <= maxTicks)
            return {step, std::move(ticks)};
    }
    // Decades of log: whole days, as many as make the ticks fit.
    const std::int64_t days = (length / (maxTicks - 1) + kDay - 1) / kDay;
    return {days * kDay, ticksAt(span, days * kDay, zone)};
}

} // namespace

TimeAxisPlan planTimeAxis(TimeSpan span, int maxTicks, const QTimeZone &zone)
{
    maxTicks = std::max(maxTicks, 2);
    const auto [step, ticks] = chooseTicks(span, maxTicks, zone);
    const QDateTime first = inZone(span.firstMs, zone);
    const QDateTime last = inZone(span.lastMs, zone);
    const bool oneDay = first.date() == last.date();
    const QString format = labelFormat(step, oneDay);

    TimeAxisPlan plan;
    for (const QDateTime &tick : ticks)
        plan.ticks.push_back({tick.toMSecsSinceEpoch(), tick.toString(format)});
    // Each offset from UTC the span's clock had, in turn: a clock change shows.
    QStringList offsets{offsetText(first)};
    const auto takeOffset = [&offsets](const QDateTime &time) {
        if (offsetText(time) != offsets.back())
            offsets << offsetText(time);
    };
    for (const QDateTime &tick : ticks)
        takeOffset(tick);
    takeOffset(last);
    plan.title = QStringLiteral("local time (%1)").arg(offsets.join(QStringLiteral(", then ")));
    if (oneDay)
        plan.title += QStringLiteral(", ") + first.toString(QStringLiteral("yyyy-MM-dd"));
    return plan;
}

QString localTimeText(std::int64_t timeMs, const QTimeZone &zone)
{
    return inZone(timeMs, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace tqm::trend
