// SPDX-License-Identifier: GPL-3.0-or-later
// Where the time axis puts its ticks, and how it labels them.
#include "support/logfixture.h"
#include "support/qtprint.h"
#include "trend/timeaxis.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <set>

namespace tqm::trend {
namespace {

using namespace fixture;

// Tests planTimeAxis. A parameterized table fixes each case's labels and title for spans from
// seconds to weeks in a fixed +02:00 zone, and checks that every tick falls on whole ten seconds
// of that zone's clock. A sweep over span lengths and tick limits checks general rules for any
// span: ticks inside it, rising, within the limit, with distinct labels. Two spans across the
// Europe/Berlin clock changes check that ticks keep to round local hours and that the title gives
// both offsets.
const QTimeZone kZone(2 * 3600); // the fixture's +02:00

// One span to plan. `labels` are the exact tick labels in order, and `title` is the axis title.
// The date moves into the title only while every tick falls on one local day.
struct TicksCase
{
    const char *name;
    std::int64_t fromMs;
    std::int64_t toMs;
    int maxTicks;
    std::vector<QString> labels;
    QString title;
};

class TimeAxisTicks : public ::testing::TestWithParam<TicksCase>
{};

TEST_P(TimeAxisTicks, FallOnRoundLocalTimes)
{
    const TicksCase &c = GetParam();
    // In "seconds" the span runs from 3.5 s to 41 s past the fixture's 14:00:00 start. The first
    // round tick inside it is therefore 14:00:10, and four ticks stay within the limit of five.
    const TimeAxisPlan plan = planTimeAxis({c.fromMs, c.toMs}, c.maxTicks, kZone);
    std::vector<QString> labels;
    for (const TimeTick &tick : plan.ticks) {
        labels.push_back(tick.label);
        // On whole tens of seconds of the local clock, which labels may not show.
        EXPECT_EQ((tick.timeMs + kZone.offsetFromUtc({}) * 1000LL) % 10'000, 0)
            << tick.label.toStdString();
    }
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(plan.title, c.title);
}

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

INSTANTIATE_TEST_SUITE_P(
    Spans,
    TimeAxisTicks,
    ::testing::Values(
        TicksCase{"seconds",
                  kStartMs + 3'500,
                  kStartMs + 41'000,
                  5,
                  {"14:00:10", "14:00:20", "14:00:30", "14:00:40"},
                  "local time (UTC+02:00), 2024-05-01"},
        TicksCase{"minutes",
                  kStartMs + 200'000,
                  kStartMs + 31 * kMinuteMs,
                  8,
                  {"14:05", "14:10", "14:15", "14:20", "14:25", "14:30"},
                  "local time (UTC+02:00), 2024-05-01"},
        TicksCase{"hours",
                  kStartMs - 30 * kMinuteMs,
                  kStartMs + 9 * kHourMs,
                  4,
                  {"15:00", "18:00", "21:00"},
                  "local time (UTC+02:00), 2024-05-01"},
        TicksCase{"overMidnight",
                  kStartMs + 9 * kHourMs,
                  kStartMs + 13 * kHourMs,
                  5,
                  {"05-01 23:00", "05-02 00:00", "05-02 01:00", "05-02 02:00", "05-02 03:00"},
                  "local time (UTC+02:00)"},
        TicksCase{"days",
                  kStartMs,
                  kStartMs + 5 * kDayMs,
                  6,
                  {"2024-05-02", "2024-05-03", "2024-05-04", "2024-05-05", "2024-05-06"},
                  "local time (UTC+02:00)"},
        TicksCase{"weeks",
                  kStartMs,
                  kStartMs + 30 * kDayMs,
                  5,
                  {"2024-05-02", "2024-05-09", "2024-05-16", "2024-05-23", "2024-05-30"},
                  "local time (UTC+02:00)"}),
    [](const auto &info) { return info.param.name; });

// However long or short the span and whatever the room, the ticks stay inside it,
// within the number asked for, in order and with labels that differ.
TEST(TimeAxis, TicksFitAnySpan)
{
    // Lengths go from one second to thirty years, so every tick size the planner has is tried,
    // each with both tight and loose tick limits.
    for (const std::int64_t length : std::initializer_list<std::int64_t>{
             1'000, 59'000, 3'599'000, kDayMs, 7 * kDayMs, 400 * kDayMs, 30 * 365 * kDayMs}) {
        for (const int maxTicks : {2, 5, 11, 30}) {
            // The 1234 ms offset keeps the span from starting on a round time, so a tick can't
            // simply sit on its first millisecond.
            const TimeSpan span{kStartMs + 1234, kStartMs + 1234 + length};
            const TimeAxisPlan plan = planTimeAxis(span, maxTicks, kZone);
            const std::string where = std::to_string(length) + " ms, " + std::to_string(maxTicks);
            std::set<QString> labels;
            // Starting one below firstMs lets a tick at exactly firstMs pass the strictly-greater
            // check.
            std::int64_t previous = span.firstMs - 1;
            for (const TimeTick &tick : plan.ticks) {
                EXPECT_TRUE(span.contains(tick.timeMs)) << where;
                EXPECT_GT(tick.timeMs, previous) << where;
                previous = tick.timeMs;
                labels.insert(tick.label);
            }
            EXPECT_LE(int(plan.ticks.size()), maxTicks) << where;
            // A set drops duplicates, so equal sizes mean no two ticks share a label.
            EXPECT_EQ(labels.size(), plan.ticks.size()) << where;
        }
    }
}

// Across a clock change the ticks stay on the same round hours of the local clock (not
// 07:00/13:00/19:00 after it), and the title names the offsets before and after.
TEST(TimeAxis, TicksKeepToTheLocalClockAcrossAChange)
{
    const QTimeZone berlin("Europe/Berlin");
    // The named zone needs the system time-zone database. Without it every check below would be
    // meaningless, so the test stops here.
    ASSERT_TRUE(berlin.isValid());
    const auto at = [&](int month, int day, int hour) {
        // Builds the instant of a Berlin wall-clock hour in 2024. Its UTC offset is whichever
        // applies on that date.
        return QDateTime(QDate(2024, month, day), QTime(hour, 0), berlin).toMSecsSinceEpoch();
    };
    struct Change
    {
        TimeSpan span;
        int maxTicks;
        // The local hour of every tick must be a multiple of this. With 6, the October ticks may
        // fall only at 00, 06, 12 or 18.
        std::int64_t expectedStepHours;
        QString title;
    };
    // The first span crosses the autumn change, when clocks go back. The second crosses the spring
    // change, when clocks go forward.
    for (const Change &change :
         {Change{{at(10, 26, 10), at(10, 28, 14)}, 10, 6, "local time (UTC+02:00, then UTC+01:00)"},
          Change{{at(3, 30, 22), at(3, 31, 8)}, 12, 1, "local time (UTC+01:00, then UTC+02:00)"}}) {
        const TimeAxisPlan plan = planTimeAxis(change.span, change.maxTicks, berlin);
        ASSERT_GE(plan.ticks.size(), 3u);
        for (const TimeTick &tick : plan.ticks) {
            // Reads the tick back as Berlin wall time, so the checks see the offset in force at
            // that instant.
            const QTime wall = QDateTime::fromMSecsSinceEpoch(tick.timeMs, berlin).time();
            EXPECT_EQ(wall.minute(), 0) << tick.label.toStdString();
            EXPECT_EQ(wall.hour() % change.expectedStepHours, 0) << tick.label.toStdString();
        }
        EXPECT_EQ(plan.title, change.title);
    }
}

} // namespace
} // namespace tqm::trend
