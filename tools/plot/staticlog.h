// SPDX-License-Identifier: GPL-3.0-or-later
// A log that is done, as the rows of a trend: read again from its file for each
// view, never held.
#pragma once

#include "logselection.h"

#include "trend/rowsource.h"

#include <string>
#include <vector>

namespace tqm::plot {

class StaticLog final : public trend::RowSource
{
    Q_OBJECT

public:
    StaticLog(const PlotRequest &request, const QTimeZone &zone)
        : m_log(request, zone)
    {}

    // Reads the log once for its stations and span; says why it cannot be shown.
    std::optional<Failure> open() { return m_log.open(); }
    QString forEachRow(trend::TimeSpan span,
                       const trend::RowTaker &take,
                       const trend::PassProgress &progress) override;
    // Read from the file again each time: a pass of a million rows takes a second.
    bool passesAreSlow() const override { return true; }
    trend::TimeSpan homeSpan() const override { return m_log.axisSpan(); }
    bool follows() const override { return false; }
    QString title(trend::TimeSpan span) const override { return m_log.title(span); }
    logcsv::Layout layout() const override { return m_log.layout(); }
    std::optional<int> station() const override { return m_log.station(); }

    // The span of the rows asked for.
    trend::TimeSpan rowsSpan() const { return m_log.rowsSpan(); }
    // What the user should know of the lines read: those that were not rows, the
    // rows left out.
    std::vector<std::string> notes() const;

private:
    LogSelection m_log;
};

} // namespace tqm::plot
