// SPDX-License-Identifier: GPL-3.0-or-later
#include "readingtrend.h"

#include "protocol/continuousreading.h"
#include "readingrecord.h"

#include <QCoreApplication>

#include <algorithm>

namespace tqm {

namespace {

const char *const kName = QT_TRANSLATE_NOOP("ReadingTrend", "连续读取");
const char *const kDropped = QT_TRANSLATE_NOOP("ReadingTrend",
                                               "曲线只保留最近 %1 小时的读数, 更早的已删除");

QString translated(const char *source)
{
    return QCoreApplication::translate("ReadingTrend", source);
}

} // namespace

ReadingTrend::ReadingTrend(const QTimeZone &zone)
    : trend::LiveRows(kWindowMs, kLongestKeepMs, zone)
{
    setName(translated(kName));
}

std::int64_t ReadingTrend::keepMsFor(int intervalMs)
{
    // Example: 100 ms gives 8,640,000 ms (2.4 h); 5 ms gives 432,000 ms, raised to 10 minutes;
    // 2000 ms gives two days, cut to one. Zero or negative intervals also give 10 minutes.
    return std::clamp<std::int64_t>(kMostReadings * intervalMs, kWindowMs, kLongestKeepMs);
}

void ReadingTrend::restart(int intervalMs)
{
    clear(logcsv::Layout::OneStation);
    // Drops counted before this run are set aside, so that only this run's drops raise the note.
    m_droppedBefore = droppedRows();
    m_keepMs = keepMsFor(intervalMs);
    setKeepMs(m_keepMs);
    // Clears the previous run's note.
    note({});
    emit rowsChanged();
}

void ReadingTrend::addReading(const Reading &reading)
{
    logcsv::Row row;
    row.timeMs = reading.timeMs;
    if (reading.ok()) {
        for (int channel = 0; channel < reg::ChannelCount; ++channel) {
            // An error value leaves its channel without a value; a failed reading keeps only its
            // time.
            if (reading.tenths[channel] != reg::TemperatureError)
                row.celsius[channel] = static_cast<float>(reading.tenths[channel] / 10.0);
        }
    }
    // The same text as the CSV row of the record.
    std::string line = ReadingRecord::rowOf(reading);
    line.pop_back(); // the newline
    const bool droppedYet = droppedRows() > m_droppedBefore;
    add(row, line);
    // The note is given once per run, at the first add that drops rows. Hours are shown by integer
    // division, so 8,640,000 ms shows as 2.
    if (!droppedYet && droppedRows() > m_droppedBefore)
        note(translated(kDropped).arg(m_keepMs / (60 * 60 * 1000)));
}

} // namespace tqm
