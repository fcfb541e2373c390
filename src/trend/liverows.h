// SPDX-License-Identifier: GPL-3.0-or-later
// Rows that come one at a time (readings as they are taken, a log as it grows), held
// in memory for a while: the source of a trend window that follows them. The home
// span is the last `windowMs` up to the newest row; rows more than `keepMs` older
// than the newest are dropped, so memory stays bounded however long the rows come.
#pragma once

#include "trend/rowsource.h"

#include <QTimeZone>

#include <cstdint>
#include <deque>

namespace tqm::trend {

class LiveRows : public RowSource
{
    Q_OBJECT

public:
    // `keepMs` is at least `windowMs`.
    LiveRows(std::int64_t windowMs,
             std::int64_t keepMs,
             const QTimeZone &zone,
             logcsv::Layout layout = logcsv::Layout::OneStation);

    // What the title names first: the log's file, the module.
    void setName(const QString &name) { m_name = name; }
    void setStation(std::optional<int> station) { m_station = station; }
    // A row as it comes; the window is told.
    void add(const logcsv::Row &row, const std::string &line);
    // Forgets every row: rows of another layout take their place.
    void clear(logcsv::Layout layout);
    // How long rows are kept from now on (at least `windowMs`); older ones go at once.
    void setKeepMs(std::int64_t keepMs);

    std::size_t heldRows() const { return m_rows.size(); }
    // Rows dropped for being more than `keepMs` older than the newest.
    std::uint64_t droppedRows() const { return m_dropped; }
    std::optional<std::int64_t> newestMs() const;

    QString forEachRow(TimeSpan span, const RowTaker &take, const PassProgress &) override;
    TimeSpan homeSpan() const override;
    bool follows() const override { return true; }
    QString title(TimeSpan span) const override;
    logcsv::Layout layout() const override { return m_layout; }
    std::optional<int> station() const override { return m_station; }

protected:
    // As add(), without telling the window: for a burst, told once at its end.
    void hold(const logcsv::Row &row, const std::string &line);
    QString name() const { return m_name; }

private:
    struct HeldRow
    {
        logcsv::Row row;
        std::string line;
    };

    void dropOld();

    std::int64_t m_windowMs;
    std::int64_t m_keepMs;
    QTimeZone m_zone;
    logcsv::Layout m_layout;
    QString m_name;
    std::optional<int> m_station;
    std::deque<HeldRow> m_rows; // in time order
    std::uint64_t m_dropped = 0;
};

} // namespace tqm::trend
