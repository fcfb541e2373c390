// SPDX-License-Identifier: GPL-3.0-or-later
// Rows pushed one at a time, as the console takes readings: held for a while in time
// order, dropped when older than that, and followed by a window that knows no file.
#include "windowdriver.h"

#include "support/logfixture.h"
#include "trend/liverows.h"

#include <gtest/gtest.h>

namespace tqm::trend {
namespace {

using namespace fixture;

const QTimeZone kZone(2 * 3600);
constexpr std::int64_t kSecondMs = 1000;
constexpr std::int64_t kHourMs = 3600 * kSecondMs;

logcsv::Row rowAt(std::int64_t timeMs, float celsius)
{
    logcsv::Row row;
    row.timeMs = timeMs;
    row.celsius.fill(celsius);
    return row;
}

std::vector<std::int64_t> timesIn(LiveRows &rows, TimeSpan span)
{
    std::vector<std::int64_t> times;
    EXPECT_EQ(rows.forEachRow(span,
                              [&](const logcsv::Row &row, const std::string &line) {
                                  times.push_back(row.timeMs);
                                  EXPECT_EQ(line,
                                            rowText(row.timeMs, allAt(row.celsius[0].value_or(0)))
                                                .substr(0, line.size()));
                              },
                              {}),
              QString());
    return times;
}

void add(LiveRows &rows, std::int64_t timeMs, float celsius)
{
    std::string line = rowText(timeMs, allAt(celsius));
    line.pop_back(); // its newline
    rows.add(rowAt(timeMs, celsius), line);
}

// A working day of a reading a second, with an hour kept: memory holds an hour, and
// the rows of any span come in time order.
TEST(LiveRows, KeepsOnlyTheLastStretch)
{
    LiveRows rows(10 * 60 * kSecondMs, kHourMs, kZone);
    constexpr int kSeconds = 3 * 3600;
    for (int second = 0; second < kSeconds; ++second)
        add(rows, kStartMs + second * kSecondMs, 20);
    const std::int64_t newest = kStartMs + (kSeconds - 1) * kSecondMs;
    EXPECT_EQ(rows.heldRows(), std::size_t(3601));
    EXPECT_EQ(rows.droppedRows(), std::uint64_t(kSeconds - 3601));
    const auto times = timesIn(rows, {kStartMs, newest});
    ASSERT_EQ(times.size(), 3601u);
    EXPECT_EQ(times.front(), newest - kHourMs);
    EXPECT_EQ(times.back(), newest);
    EXPECT_EQ(rows.homeSpan().lastMs, newest);
    EXPECT_EQ(rows.homeSpan().firstMs, newest - 10 * 60 * kSecondMs);
}

TEST(LiveRows, RowOutOfOrderTakesItsPlace)
{
    LiveRows rows(60 * kSecondMs, kHourMs, kZone);
    for (const std::int64_t second : {0, 1, 3, 2, 4})
        add(rows, kStartMs + second * kSecondMs, float(second));
    EXPECT_EQ(timesIn(rows, {kStartMs + 1 * kSecondMs, kStartMs + 3 * kSecondMs}),
              (std::vector<std::int64_t>{kStartMs + 1000, kStartMs + 2000, kStartMs + 3000}));
}

// The window follows rows as they are pushed, a reading at a time, and says what it
// waits for before the first.
TEST(LiveRows, WindowFollowsRowsAsTheyCome)
{
    auto source = std::make_unique<LiveRows>(60 * kSecondMs, kHourMs, kZone);
    LiveRows &rows = *source;
    rows.setName(QStringLiteral("module"));
    TrendSettings settings;
    settings.zone = kZone;
    TrendWindow window(std::move(source), settings);
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.settle();
    EXPECT_TRUE(window.isFollowing());
    EXPECT_EQ(window.chart().chart()->title(), QStringLiteral("module · waiting for rows"));

    for (int second = 0; second < 5; ++second) {
        add(rows, kStartMs + second * kSecondMs, 20.0f + float(second));
        window.settle();
        EXPECT_EQ(window.chart().timeRange().lastMs, kStartMs + second * kSecondMs);
        const auto &segments = window.chart().traces().front().segments;
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments.back().back(),
                  (TracePoint{kStartMs + second * kSecondMs, 20.0f + float(second)}));
    }
    EXPECT_TRUE(window.chart().chart()->title().startsWith(QStringLiteral("module · last row ")));
}

} // namespace
} // namespace tqm::trend
