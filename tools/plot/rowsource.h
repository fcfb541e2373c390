// SPDX-License-Identifier: GPL-3.0-or-later
// Where a window's rows come from: a log that is done, read again for each view and
// never held (StaticLog), or the last stretch of a log still being written, held in
// memory as it grows (FollowedLog).
#pragma once

#include "logselection.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace tqm::plot {

using RowTaker = std::function<void(const LogRow &row, const std::string &line)>;

class RowSource
{
public:
    virtual ~RowSource() = default;
    // Says why the rows cannot be shown.
    virtual std::optional<Failure> open() = 0;
    // The rows of the station shown, in time order, each with its line as it stands.
    virtual std::optional<Failure> forEachRow(const RowTaker &take) = 0;
    // What the time axis shows when nobody has zoomed.
    virtual TimeSpan homeSpan() const = 0;
    virtual QString title(TimeSpan span) const = 0;
    virtual logcsv::Layout layout() const = 0;
    virtual std::optional<int> station() const = 0;
};

class StaticLog final : public RowSource
{
public:
    StaticLog(const PlotRequest &request, const QTimeZone &zone)
        : m_log(request, zone)
    {}
    std::optional<Failure> open() override { return m_log.open(); }
    std::optional<Failure> forEachRow(const RowTaker &take) override
    {
        return m_log.forEachRow(take);
    }
    TimeSpan homeSpan() const override { return m_log.axisSpan(); }
    QString title(TimeSpan span) const override { return m_log.title(span); }
    logcsv::Layout layout() const override { return m_log.layout(); }
    std::optional<int> station() const override { return m_log.station(); }
    std::string skippedLinesNote() const { return m_log.skippedLinesNote(); }

private:
    LogSelection m_log;
};

} // namespace tqm::plot
