// SPDX-License-Identifier: GPL-3.0-or-later
// Thinning a log to pixel columns, and placing the time axis's ticks.
#include "logfixture.h"
#include "thinning.h"
#include "timeaxis.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

#include <set>

namespace tqm::plot {
namespace {

using namespace fixture;

// Builds a row in which every channel reads the same value. The tests can then list any channels
// and still know the readings, and they knock single channels out with reset().
LogRow rowAt(std::int64_t timeMs, float celsius)
{
    LogRow row;
    row.timeMs = timeMs;
    row.celsius.fill(celsius);
    return row;
}

// Joins the segments in order and drops the splits between them, for checks that only ask which
// points survived.
std::vector<TracePoint> allPoints(const ChannelTrace &trace)
{
    std::vector<TracePoint> points;
    for (const Segment &segment : trace.segments)
        points.insert(points.end(), segment.begin(), segment.end());
    return points;
}

TEST(ColumnThinner, SparseRowsAreKeptAsTheyAre)
{
    // The span runs from the first row to the last, both kept. With 1000 columns over 9 seconds,
    // each column covers only a few milliseconds, far less than the second between rows, so no two
    // rows share a column and nothing is merged.
    const TimeSpan span{kStartMs, kStartMs + 9000};
    // Traces come back in the order the channels are listed, one trace per listed channel.
    ColumnThinner thinner(span, 1000, {1, 2});
    for (int second = 0; second < 10; ++second)
        thinner.add(rowAt(kStartMs + second * 1000, float(second)));
    const auto traces = thinner.traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].channel, 1);
    EXPECT_EQ(traces[1].channel, 2);
    ASSERT_EQ(traces[0].segments.size(), 1u);
    ASSERT_EQ(traces[0].segments[0].size(), 10u);
    for (int second = 0; second < 10; ++second)
        EXPECT_EQ(traces[0].segments[0][second],
                  (TracePoint{kStartMs + second * 1000, float(second)}));
}

TEST(ColumnThinner, ErrorSplitsOnlyItsChannel)
{
    const TimeSpan span{kStartMs, kStartMs + 4000};
    // 500 columns over 4 seconds again give each row a column of its own, so the split seen below
    // comes from the error alone and not from thinning.
    ColumnThinner thinner(span, 500, {1, 3});
    for (int second = 0; second < 5; ++second) {
        LogRow row = rowAt(kStartMs + second * 1000, 20);
        // The celsius array is 0-based, so index 2 is CH3, which is traces[1] here. CH1 in
        // traces[0] reads 20 throughout and stays one segment.
        if (second == 2)
            row.celsius[2].reset(); // CH3 open at the third row
        thinner.add(row);
    }
    const auto traces = thinner.traces();
    EXPECT_EQ(traces[0].segments.size(), 1u);
    ASSERT_EQ(traces[1].segments.size(), 2u);
    EXPECT_EQ(traces[1].segments[0].back().timeMs, kStartMs + 1000);
    EXPECT_EQ(traces[1].segments[1].front().timeMs, kStartMs + 3000);
}

TEST(ColumnThinner, FailedReadingAtTheEdgesLeavesNoEmptyRun)
{
    const TimeSpan span{kStartMs, kStartMs + 2000};
    ColumnThinner thinner(span, 100, {1});
    LogRow failed = rowAt(kStartMs, 0);
    // Every channel fails in this row, and it is reused at both ends of the span. The only good
    // point is at one second, so the expected single segment proves no empty run is opened before
    // it or left after it.
    failed.celsius.fill(std::nullopt);
    thinner.add(failed);
    thinner.add(rowAt(kStartMs + 1000, 5));
    // kStartMs + 2000 is the span's last instant, so this failed row is inside the span and is not
    // dropped as out of range.
    failed.timeMs = kStartMs + 2000;
    thinner.add(failed);
    const auto traces = thinner.traces();
    ASSERT_EQ(traces[0].segments.size(), 1u);
    EXPECT_EQ(traces[0].segments[0], (Segment{{kStartMs + 1000, 5}}));
}

// A day of readings every second in 800 columns: each column keeps its extremes in
// their order, so a single spike survives, and no column costs more than two points.
TEST(ColumnThinner, LongLogKeepsEveryColumnsLowAndHigh)
{
    constexpr int kRows = 86'400;
    constexpr int kColumns = 800;
    constexpr int kSpikeRow = 54'321;
    constexpr int kDipRow = 54'300; // before the spike, in its column
    // 86,400 rows over 800 columns is about 108 rows a column. Rows 54,300 and 54,321 divided by
    // about 108 both give column 502, so the dip and the spike share one column.
    const TimeSpan span{kStartMs, kStartMs + (kRows - 1) * 1000LL};
    ColumnThinner thinner(span, kColumns, {2});
    for (int index = 0; index < kRows; ++index) {
        // The baseline cycles through 20.0 to 20.6, so every column has a low and a high of its
        // own. In column 502 the injected -5 and 85 become those extremes.
        float celsius = 20.0f + float(index % 7) * 0.1f;
        if (index == kSpikeRow)
            celsius = 85.0f;
        if (index == kDipRow)
            celsius = -5.0f;
        thinner.add(rowAt(kStartMs + index * 1000LL, celsius));
    }
    const auto traces = thinner.traces();
    ASSERT_EQ(traces[0].segments.size(), 1u);
    const Segment &points = traces[0].segments[0];
    EXPECT_LE(points.size(), 2u * kColumns);
    // Finds a kept point by its exact time, so a match shows the thinner keeps each extreme at its
    // row's own timestamp.
    const auto at = [&points](int row) {
        return std::find_if(points.begin(), points.end(), [row](const TracePoint &point) {
            return point.timeMs == kStartMs + row * 1000LL;
        });
    };
    const auto spike = at(kSpikeRow);
    const auto dip = at(kDipRow);
    ASSERT_NE(spike, points.end());
    ASSERT_NE(dip, points.end());
    EXPECT_EQ(spike->celsius, 85.0f);
    EXPECT_EQ(dip->celsius, -5.0f);
    // Both are the extremes of one column, so they must sit next to each other with the dip first,
    // because it is the earlier row.
    EXPECT_EQ(std::next(dip), spike); // in time order within their column
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const auto &a, const auto &b) {
        return a.timeMs < b.timeMs;
    }));
}

// In a long log a column holds many rows; one error among them empties the column for
// that channel, so a short fault is never hidden under the readings around it.
TEST(ColumnThinner, ColumnWithAnErrorIsAGap)
{
    // 100 rows one second apart in 10 columns of about 10 seconds each. Row 55 falls in the column
    // that holds rows 50 to 59, and the check below expects that whole stretch to be missing.
    const TimeSpan span{kStartMs, kStartMs + 99'999};
    ColumnThinner thinner(span, 10, {1});
    for (int index = 0; index < 100; ++index) {
        LogRow row = rowAt(kStartMs + index * 1000LL, 20);
        // Index 0 is CH1, the only channel traced here.
        if (index == 55)
            row.celsius[0].reset();
        thinner.add(row);
    }
    const auto traces = thinner.traces();
    // The emptied column splits the trace into the part before it and the part after it.
    ASSERT_EQ(traces[0].segments.size(), 2u);
    for (const TracePoint &point : allPoints(traces[0]))
        EXPECT_TRUE(point.timeMs < kStartMs + 50'000 || point.timeMs >= kStartMs + 60'000)
            << point.timeMs - kStartMs;
}

TEST(ColumnThinner, RowsOutsideTheSpanAreLeftOut)
{
    // Both ends of the span are inclusive. Rows one millisecond outside it, on either side, are
    // dropped.
    ColumnThinner thinner({kStartMs, kStartMs + 1000}, 50, {1});
    thinner.add(rowAt(kStartMs - 1, 99));
    thinner.add(rowAt(kStartMs, 1));
    thinner.add(rowAt(kStartMs + 1000, 2));
    thinner.add(rowAt(kStartMs + 1001, 99));
    const auto points = allPoints(thinner.traces()[0]);
    EXPECT_EQ(points, (std::vector<TracePoint>{{kStartMs, 1}, {kStartMs + 1000, 2}}));
}

// --- The time axis ---------------------------------------------------------------------

const QTimeZone kZone(2 * 3600); // the fixture's +02:00

// One span for the axis, the most ticks allowed, the labels expected in order, and the axis title
// expected.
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
    const TimeAxisPlan plan = planTimeAxis({c.fromMs, c.toMs}, c.maxTicks, kZone);
    std::vector<QString> labels;
    // Adding the zone's offset, 7,200,000 ms for +02:00, turns UTC milliseconds into local-clock
    // milliseconds before the whole-ten-seconds check.
    for (const TimeTick &tick : plan.ticks) {
        labels.push_back(tick.label);
        // On whole tens of seconds of the local clock, which labels may not show.
        EXPECT_EQ((tick.timeMs + kZone.offsetFromUtc({}) * 1000LL) % 10'000, 0)
            << tick.label.toStdString();
    }
    EXPECT_EQ(labels, c.labels);
    // As the cases show, the title names the date only while every tick falls on one local day.
    // Otherwise the labels carry the date and the title shows just the zone.
    EXPECT_EQ(plan.title, c.title);
}

// These constants are local to this file, separate from the ones in the stray-rows test.
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// kStartMs reads 14:00:00 local. In "minutes", the span runs from 14:03:20 to 14:31 with room for
// 8 ticks, and 5-minute steps give the six labels 14:05 to 14:30. In "hours", the span runs from
// 13:30 to 23:00 with room for 4 ticks, and 3-hour steps give 15:00, 18:00 and 21:00. In "days"
// and "weeks", the first tick is the first local midnight after the start.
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
    // Lengths run from one second to about thirty years. The span starts 1234 ms after kStartMs so
    // that it never begins on a round value.
    for (const std::int64_t length : std::initializer_list<std::int64_t>{
             1'000, 59'000, 3'599'000, kDayMs, 7 * kDayMs, 400 * kDayMs, 30 * 365 * kDayMs}) {
        for (const int maxTicks : {2, 5, 11, 30}) {
            const TimeSpan span{kStartMs + 1234, kStartMs + 1234 + length};
            const TimeAxisPlan plan = planTimeAxis(span, maxTicks, kZone);
            const std::string where = std::to_string(length) + " ms, " + std::to_string(maxTicks);
            std::set<QString> labels;
            // Starting one below firstMs lets a tick fall exactly on the span's first instant and
            // still pass the strictly-increasing check.
            std::int64_t previous = span.firstMs - 1;
            for (const TimeTick &tick : plan.ticks) {
                EXPECT_TRUE(span.contains(tick.timeMs)) << where;
                EXPECT_GT(tick.timeMs, previous) << where;
                previous = tick.timeMs;
                labels.insert(tick.label);
            }
            EXPECT_LE(int(plan.ticks.size()), maxTicks) << where;
            // The set drops duplicates, so equal sizes mean no two ticks share a label.
            EXPECT_EQ(labels.size(), plan.ticks.size()) << where;
        }
    }
}

} // namespace
} // namespace tqm::plot
