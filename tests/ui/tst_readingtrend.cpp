// SPDX-License-Identifier: GPL-3.0-or-later
// The continuous reading's rows for the trend window: what a reading becomes, the last
// ten minutes in view, and the bound on what is held, said once a run.
#include "ui/readingtrend.h"

#include "logcsv/logcsv.h"
#include "protocol/continuousreading.h"
#include "support/qtprint.h"
#include "ui/readingrecord.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tqm {
namespace {

constexpr std::int64_t kStart = 1714564800000; // 2024-05-01T12:00:00Z

// Fills every channel with 200 plus its index in tenths, so channel 0 reads 20.0 °C and channel 9
// reads 20.9 °C, the values the tests check.
Reading goodReading(std::int64_t timeMs)
{
    Reading reading;
    reading.timeMs = timeMs;
    for (int channel = 0; channel < reg::ChannelCount; ++channel)
        reading.tenths[channel] = static_cast<std::int16_t>(200 + channel);
    return reading;
}

// Pairs the parsed row with the text line handed over with it, so a test can check both the values
// and the saved form of one row.
struct Held
{
    logcsv::Row row;
    std::string line;
};

// Gathers every row of the span through forEachRow, and fails the calling test if the call's
// result is not empty.
std::vector<Held> rowsOf(ReadingTrend &trend, trend::TimeSpan span)
{
    std::vector<Held> rows;
    EXPECT_TRUE(trend
                    .forEachRow(span,
                                [&](const logcsv::Row &row, const std::string &line) {
                                    rows.push_back({row, line});
                                },
                                {})
                    .isEmpty());
    return rows;
}

TEST(ReadingTrend, ReadingsBecomeRowsAndFailuresRowsWithoutValues)
{
    ReadingTrend trend(QTimeZone::utc());
    trend.restart(1000);
    Reading inError = goodReading(kStart + 1000);
    inError.tenths[6] = reg::TemperatureError;
    Reading failed;
    failed.timeMs = kStart + 2000;
    failed.fault = ReadingFault::NoAnswer;
    // Each added reading emits rowsChanged once, so the three readings below make three signals.
    QSignalSpy changed(&trend, &trend::RowSource::rowsChanged);
    trend.addReading(goodReading(kStart));
    trend.addReading(inError);
    trend.addReading(failed);
    EXPECT_EQ(changed.count(), 3);

    // The span ends at the failed reading's own time, kStart + 2000, and still takes it, so both
    // ends are included.
    const auto rows = rowsOf(trend, {kStart, kStart + 2000});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].row.timeMs, kStart);
    EXPECT_FLOAT_EQ(*rows[0].row.celsius[0], 20.0f);
    EXPECT_FLOAT_EQ(*rows[0].row.celsius[9], 20.9f);
    // The error value on channel 6 blanks only that channel; channel 7 keeps 207 tenths, that is
    // 20.7 °C.
    EXPECT_FALSE(rows[1].row.celsius[6]);
    EXPECT_FLOAT_EQ(*rows[1].row.celsius[7], 20.7f);
    for (const auto &celsius : rows[2].row.celsius)
        EXPECT_FALSE(celsius) << "a failed reading is a gap";
    // Saved rows are the record's.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].line + '\n',
                  ReadingRecord::rowOf(i == 0   ? goodReading(kStart)
                                       : i == 1 ? inError
                                                : failed));
    EXPECT_TRUE(trend.follows());
    // The home span is the ten minutes up to the newest reading: kStart + 2000 − 600000 to kStart
    // + 2000.
    EXPECT_EQ(trend.homeSpan().firstMs, kStart + 2000 - 10 * 60 * 1000);
    EXPECT_EQ(trend.homeSpan().lastMs, kStart + 2000);
}

TEST(ReadingTrend, HoldsADayAtOneASecondAtMost)
{
    // Both bounds come to the same count: 12 h at 0.5 s and 24 h at 1 s are each 86400 readings.
    EXPECT_EQ(ReadingTrend::keepMsFor(500), 12 * 3600 * 1000);
    EXPECT_EQ(ReadingTrend::keepMsFor(1000), 24 * 3600 * 1000);
    EXPECT_EQ(ReadingTrend::keepMsFor(60000), 24 * 3600 * 1000);

    ReadingTrend trend(QTimeZone::utc());
    trend.restart(500);
    QSignalSpy noted(&trend, &trend::RowSource::noted);
    // 93600 readings, 7200 more than twelve hours at this interval holds, so the oldest must go.
    const int readings = 13 * 3600 * 2; // 13 hours at 0.5 s
    for (int i = 0; i < readings; ++i)
        trend.addReading(goodReading(kStart + 500 * std::int64_t(i)));
    EXPECT_LE(trend.heldRows(), std::size_t(ReadingTrend::kMostReadings) + 1);
    EXPECT_GE(trend.heldRows(), std::size_t(ReadingTrend::kMostReadings));
    // Every reading added is either still held or counted as dropped; none is lost from both
    // counts.
    EXPECT_EQ(trend.heldRows() + trend.droppedRows(), std::size_t(readings));
    ASSERT_EQ(noted.count(), 1) << "said once";
    EXPECT_EQ(noted[0][0].toString(), "曲线只保留最近 12 小时的读数, 更早的已删除");
    EXPECT_EQ(trend.lastNote(), noted[0][0].toString());
}

TEST(ReadingTrend, ANewStartForgetsTheLastRun)
{
    ReadingTrend trend(QTimeZone::utc());
    trend.restart(60000);
    // 1442 readings a minute apart reach one minute beyond the 24 h kept at this interval, enough
    // to drop a row and leave a note.
    for (int i = 0; i <= 24 * 60 + 1; ++i)
        trend.addReading(goodReading(kStart + 60000 * std::int64_t(i)));
    EXPECT_FALSE(trend.lastNote().isEmpty());

    QSignalSpy noted(&trend, &trend::RowSource::noted);
    trend.restart(1000);
    EXPECT_EQ(trend.heldRows(), 0u);
    EXPECT_TRUE(trend.lastNote().isEmpty());
    trend.addReading(goodReading(kStart + 100'000'000));
    EXPECT_EQ(trend.heldRows(), 1u);
    // The one signal is the restart clearing the note; the single reading after it is far from any
    // bound and adds none.
    EXPECT_EQ(noted.count(), 1) << "only the note cleared";
}

} // namespace
} // namespace tqm
