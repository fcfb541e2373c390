// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/liverows.h"

#include "trend/timeaxis.h"

#include <QDateTime>

#include <algorithm>

namespace tqm::trend {

// keepMs below windowMs is raised to windowMs, so rows inside the home span are never dropped.
LiveRows::LiveRows(std::int64_t windowMs,
                   std::int64_t keepMs,
                   const QTimeZone &zone,
                   logcsv::Layout layout)
    : m_windowMs(windowMs)
    , m_keepMs(std::max(keepMs, windowMs))
    , m_zone(zone)
    , m_layout(layout)
{}

void LiveRows::add(const logcsv::Row &row, const std::string &line)
{
    hold(row, line);
    emit rowsChanged();
}

void LiveRows::hold(const logcsv::Row &row, const std::string &line)
{
    // Rows come in time order; one that does not (a clock set back) still finds its
    // place, so that a span is always one stretch of the deque.
    const auto after = std::upper_bound(m_rows.begin(),
                                        m_rows.end(),
                                        row.timeMs,
                                        [](std::int64_t timeMs, const HeldRow &held) {
                                            return timeMs < held.row.timeMs;
                                        });
    // upper_bound puts a row after any rows with the same time, so equal times keep their arrival
    // order; for rows at 10, 20, 20, a new row at 15 goes between 10 and 20.
    m_rows.insert(after, {row, line});
    // The cutoff is measured from the newest row, so a late row older than the cutoff is inserted
    // and dropped at once.
    dropOld();
}

void LiveRows::clear(logcsv::Layout layout)
{
    m_rows.clear();
    m_layout = layout;
    // The dropped count and the name stay as they were.
    m_station.reset();
}

void LiveRows::setKeepMs(std::int64_t keepMs)
{
    m_keepMs = std::max(keepMs, m_windowMs);
    // dropOld reads front() and back(), so it must not run on an empty deque.
    if (!m_rows.empty())
        dropOld();
}

std::optional<std::int64_t> LiveRows::newestMs() const
{
    if (m_rows.empty())
        return std::nullopt;
    return m_rows.back().row.timeMs;
}

void LiveRows::dropOld()
{
    // For a newest row at 100000 and keepMs 60000, rows before 40000 go, and a row at exactly
    // 40000 stays.
    const std::int64_t oldest = m_rows.back().row.timeMs - m_keepMs;
    while (m_rows.front().row.timeMs < oldest) {
        m_rows.pop_front();
        ++m_dropped;
    }
}

QString LiveRows::forEachRow(TimeSpan span, const RowTaker &take, const PassProgress &)
{
    // Rows are held in memory, so progress is not reported and the pass cannot be stopped.
    // lower_bound finds the first row at or after firstMs, and the loop stops past lastMs, so both
    // ends are included.
    auto held = std::lower_bound(m_rows.begin(),
                                 m_rows.end(),
                                 span.firstMs,
                                 [](const HeldRow &held, std::int64_t timeMs) {
                                     return held.row.timeMs < timeMs;
                                 });
    for (; held != m_rows.end() && held->row.timeMs <= span.lastMs; ++held)
        take(held->row, held->line);
    return {};
}

TimeSpan LiveRows::homeSpan() const
{
    // With no rows held, the home span ends at the current wall-clock time.
    const std::int64_t newest = newestMs().value_or(QDateTime::currentMSecsSinceEpoch());
    return {newest - m_windowMs, newest};
}

QString LiveRows::title(TimeSpan) const
{
    QString text = m_name;
    if (m_station)
        text += QStringLiteral(" · station %1").arg(*m_station);
    if (m_rows.empty())
        return text + QStringLiteral(" · waiting for rows");
    return text + QStringLiteral(" · last row %1").arg(localTimeText(*newestMs(), m_zone));
}

} // namespace tqm::trend
