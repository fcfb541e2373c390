// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of a log that a request asks for: the station, the times, and the span
// they cover. The log is read again for each pass and never held, so that a log of
// any length costs only the points drawn.
#pragma once

#include "logreader.h"
#include "plotrequest.h"
#include "strayrows.h"

#include "trend/thinning.h"

#include <QString>
#include <QTimeZone>

#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace tqm::plot {

struct Failure
{
    PlotExit code;
    std::string message;
};

class LogSelection
{
public:
    LogSelection(const PlotRequest &request, const QTimeZone &zone);

    // Opens the log and reads it once for its stations and span; says why not.
    std::optional<Failure> open();
    // The rows asked for, in the order of the file, each with its line as it stands;
    // `progress` (may be empty) is told the share of the file read, and stops the pass
    // when it says false. The file is read by a reader of the pass's own, so that
    // passes may be made at once from several threads.
    std::optional<Failure> forEachRow(
        const std::function<void(const logcsv::Row &row, const std::string &line)> &take,
        const std::function<bool(double done)> &progress) const;

    logcsv::Layout layout() const { return m_log.layout(); }
    std::optional<int> station() const { return m_station; }
    // The span of the rows asked for.
    trend::TimeSpan rowsSpan() const { return m_survey.chosen; }
    // The rows' own span, or the times asked for where given; a single instant gets a
    // minute around it.
    trend::TimeSpan axisSpan() const;
    // The file, the station and the span of `span`.
    QString title(trend::TimeSpan span) const;
    // Empty, or that the log has no header and which layout its rows were read in.
    std::string headerNote() const;
    // Empty, or how many lines were not rows and where the first was.
    std::string skippedLinesNote() const;
    // Empty, or how many rows were left out for being stamped far from the rows
    // around them, and where the first was.
    std::string strayRowsNote() const;
    const std::string &logPath() const { return m_request.logPath; }

private:
    struct Survey
    {
        std::set<int> stations; // none: the log has no rows
        trend::TimeSpan allRows{std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
        long chosenRows = 0;
        trend::TimeSpan chosen{std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
    };

    std::optional<Failure> openLog();
    std::optional<Failure> survey();
    std::optional<Failure> checkStation();
    bool wanted(const logcsv::Row &row) const;
    Failure unreadable(const char *again, const LogReader &log) const;

    const PlotRequest &m_request;
    QTimeZone m_zone;
    LogReader m_log;
    StrayRows m_strays;
    Survey m_survey;
    std::optional<int> m_station;
};

// The file name of `path`, for titles.
QString fileNameOf(const std::string &path);
// "a, b, c"
std::string stationsText(const std::set<int> &stations);

} // namespace tqm::plot
