// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot from its arguments to its exit status; main() only starts Qt.
#pragma once

#include "logreader.h"
#include "plotpicture.h"
#include "plotrequest.h"
#include "thinning.h"

#include <QSaveFile>
#include <QTimeZone>

#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tqm::plot {

// Needs a QApplication (the chart is a graphics widget). `zone` is the local time of
// the axis and of --from and --to.
int runPlot(const std::vector<std::string> &arguments,
            std::ostream &out,
            std::ostream &err,
            const QTimeZone &zone);

// One picture of one log: the picture's file is opened first, the log read twice
// (to find the rows to draw, then to thin them), and the picture written whole or not
// at all. Failures are said on `err`.
class LogPlotter
{
public:
    LogPlotter(const PlotRequest &request, std::ostream &err, const QTimeZone &zone)
        : m_request(request)
        , m_err(err)
        , m_zone(zone)
        , m_picture(request.size)
    {}

    int run(); // the exit status
    // Where the written picture drew what, for a look at its pixels.
    PlotPicture &picture() { return m_picture; }

private:
    struct Failure
    {
        PlotExit code;
        std::string message;
    };

    // What the first pass finds: the log's stations, and the span of the rows that
    // are to be drawn.
    struct Survey
    {
        std::set<int> stations; // none: the log has no rows
        TimeSpan allRows{std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min()};
        long chosenRows = 0;
        TimeSpan chosen{std::numeric_limits<std::int64_t>::max(),
                        std::numeric_limits<std::int64_t>::min()};
    };

    std::optional<Failure> openPicture();
    std::optional<Failure> openLog();
    std::optional<Failure> survey();
    std::optional<Failure> checkStation();
    std::optional<Failure> thin();
    std::optional<Failure> write();
    bool wanted(const LogRow &row) const;
    TimeSpan axisSpan() const;
    QString title() const;
    std::string logName() const;
    void reportSkippedLines();
    int fail(const Failure &failure);

    const PlotRequest &m_request;
    std::ostream &m_err;
    QTimeZone m_zone;
    LogReader m_log;
    QSaveFile m_file;
    Survey m_survey;
    std::optional<int> m_station;
    PlotPicture m_picture;
};

} // namespace tqm::plot
