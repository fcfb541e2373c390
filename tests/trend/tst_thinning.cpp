// SPDX-License-Identifier: GPL-3.0-or-later
// Thinning rows to pixel columns.
#include "support/logfixture.h"
#include "trend/thinning.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tqm::trend {
namespace {

using namespace fixture;

logcsv::Row rowAt(std::int64_t timeMs, float celsius)
{
    logcsv::Row row;
    row.timeMs = timeMs;
    row.celsius.fill(celsius);
    return row;
}

std::vector<TracePoint> allPoints(const ChannelTrace &trace)
{
    std::vector<TracePoint> points;
    for (const Segment &segment : trace.segments)
        points.insert(points.end(), segment.begin(), segment.end());
    return points;
}

TEST(ColumnThinner, SparseRowsAreKeptAsTheyAre)
{
    const TimeSpan span{kStartMs, kStartMs + 9000};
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
    ColumnThinner thinner(span, 500, {1, 3});
    for (int second = 0; second < 5; ++second) {
        logcsv::Row row = rowAt(kStartMs + second * 1000, 20);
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
    logcsv::Row failed = rowAt(kStartMs, 0);
    failed.celsius.fill(std::nullopt);
    thinner.add(failed);
    thinner.add(rowAt(kStartMs + 1000, 5));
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
    const TimeSpan span{kStartMs, kStartMs + (kRows - 1) * 1000LL};
    ColumnThinner thinner(span, kColumns, {2});
    for (int index = 0; index < kRows; ++index) {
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
    EXPECT_EQ(std::next(dip), spike); // in time order within their column
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const auto &a, const auto &b) {
        return a.timeMs < b.timeMs;
    }));
}

// A hundred rows a second apart in ten columns of ten seconds, CH1 in error on some:
// an error never costs the readings of its column. Where the readings stop for longer
// than a column the line has a gap; a shorter fault is a mark on the line.
struct FaultCase
{
    const char *name;
    std::vector<int> errorRows;
    std::vector<std::pair<int, int>> runs; // first and last row of each segment
    std::vector<int> marks;                // rows of the fault marks
};

class ThinnedFaults : public ::testing::TestWithParam<FaultCase>
{};

TEST_P(ThinnedFaults, KeepEveryReadingAndShowEachFault)
{
    const FaultCase &c = GetParam();
    const TimeSpan span{kStartMs, kStartMs + 99'999};
    ColumnThinner thinner(span, 10, {1});
    for (int index = 0; index < 100; ++index) {
        logcsv::Row row = rowAt(kStartMs + index * 1000LL, float(index));
        if (std::count(c.errorRows.begin(), c.errorRows.end(), index))
            row.celsius.fill(std::nullopt); // a failed reading: every channel
        thinner.add(row);
    }
    const ChannelTrace trace = thinner.traces()[0];
    std::vector<std::pair<int, int>> runs;
    for (const Segment &segment : trace.segments)
        runs.emplace_back(int(segment.front().celsius), int(segment.back().celsius));
    EXPECT_EQ(runs, c.runs);
    std::vector<int> marks;
    for (const TracePoint &mark : trace.faults) {
        marks.push_back(int((mark.timeMs - kStartMs) / 1000));
        // On the line, which rises a degree a row.
        EXPECT_NEAR(mark.celsius, float(marks.back()), 0.01) << marks.back();
    }
    EXPECT_EQ(marks, c.marks);
}

INSTANTIATE_TEST_SUITE_P(Columns,
                         ThinnedFaults,
                         ::testing::Values(FaultCase{"none", {}, {{0, 99}}, {}},
                                           FaultCase{"oneInEveryColumn",
                                                     {7, 17, 27, 37, 47, 57, 67, 77, 87, 97},
                                                     {{0, 99}},
                                                     {7, 17, 27, 37, 47, 57, 67, 77, 87, 97}},
                                           FaultCase{"acrossTwoColumns", {49, 50}, {{0, 99}}, {49}},
                                           FaultCase{"longerThanAColumn",
                                                     {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51},
                                                     {{0, 39}, {52, 99}},
                                                     {}},
                                           FaultCase{"atTheStart", {0, 1}, {{2, 99}}, {}},
                                           FaultCase{"atTheEnd", {98, 99}, {{0, 97}}, {}}),
                         [](const auto &info) { return info.param.name; });

// A spike of one row right after a failed reading, among many rows in its column: the
// column keeps it, so the line and the °C axis reach it.
TEST(ColumnThinner, SpikeBesideAFailedReadingIsKept)
{
    const TimeSpan span{kStartMs, kStartMs + 86'399'000};
    ColumnThinner thinner(span, 150, {1, 2});
    for (int second = 0; second < 86'400; ++second) {
        logcsv::Row row = rowAt(kStartMs + second * 1000LL, 20);
        if (second == 43'200)
            row.celsius.fill(std::nullopt); // no answer
        if (second == 43'201)
            row.celsius[0] = 95;
        thinner.add(row);
    }
    const auto traces = thinner.traces();
    const auto points = allPoints(traces[0]);
    EXPECT_NE(std::find(points.begin(), points.end(), TracePoint{kStartMs + 43'201'000, 95}),
              points.end());
    for (const ChannelTrace &trace : traces) {
        EXPECT_EQ(trace.segments.size(), 1u) << "CH" << trace.channel;
        ASSERT_EQ(trace.faults.size(), 1u) << "CH" << trace.channel;
        EXPECT_EQ(trace.faults[0].timeMs, kStartMs + 43'200'000);
    }
}

// A logger stopped for a day between 20 °C and 60 °C: the lines break where the rows
// stop, instead of a ramp across the day; a pause of a few rows' time does not.
struct SilenceCase
{
    const char *name;
    std::int64_t pauseMs; // between the two stretches of rows a second apart
    std::size_t runs;
};

class ThinnedSilence : public ::testing::TestWithParam<SilenceCase>
{};

TEST_P(ThinnedSilence, BreaksTheLinesWhereTheRowsStop)
{
    constexpr int kStretch = 600;
    const std::int64_t secondStart = kStartMs + (kStretch - 1) * 1000LL + GetParam().pauseMs;
    const TimeSpan span{kStartMs, secondStart + (kStretch - 1) * 1000LL};
    ColumnThinner thinner(span, 1000, {1, 2});
    for (int row = 0; row < kStretch; ++row)
        thinner.add(rowAt(kStartMs + row * 1000LL, 20));
    for (int row = 0; row < kStretch; ++row)
        thinner.add(rowAt(secondStart + row * 1000LL, 60));
    for (const ChannelTrace &trace : thinner.traces()) {
        ASSERT_EQ(trace.segments.size(), GetParam().runs) << "CH" << trace.channel;
        EXPECT_EQ(trace.segments.front().front(), (TracePoint{kStartMs, 20}));
        EXPECT_EQ(trace.segments.back().back().celsius, 60);
        if (GetParam().runs == 2) {
            EXPECT_EQ(trace.segments[0].back().celsius, 20);
            EXPECT_EQ(trace.segments[1].front(), (TracePoint{secondStart, 60}));
        }
        EXPECT_TRUE(trace.faults.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Pauses,
                         ThinnedSilence,
                         ::testing::Values(SilenceCase{"aDay", 24 * 3600 * 1000LL, 2},
                                           SilenceCase{"tenMinutes", 600'000, 2},
                                           SilenceCase{"threeSeconds", 3000, 1}),
                         [](const auto &info) { return info.param.name; });

TEST(ColumnThinner, RowsOutsideTheSpanAreLeftOut)
{
    ColumnThinner thinner({kStartMs, kStartMs + 1000}, 50, {1});
    thinner.add(rowAt(kStartMs - 1, 99));
    thinner.add(rowAt(kStartMs, 1));
    thinner.add(rowAt(kStartMs + 1000, 2));
    thinner.add(rowAt(kStartMs + 1001, 99));
    const auto points = allPoints(thinner.traces()[0]);
    EXPECT_EQ(points, (std::vector<TracePoint>{{kStartMs, 1}, {kStartMs + 1000, 2}}));
}

} // namespace
} // namespace tqm::trend
