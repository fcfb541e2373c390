// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot from its arguments to its exit status; main() only starts Qt.
#pragma once

#include "plotrequest.h"
#include "staticlog.h"

#include "trend/trendpicture.h"

#include <QSaveFile>
#include <QTimeZone>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tqm::plot {

// Needs a QApplication (the chart is a graphics widget). `zone` is the local time of
// the axis and of --from and --to. A window runs until it is closed.
int runPlot(const std::vector<std::string> &arguments,
            std::ostream &out,
            std::ostream &err,
            const QTimeZone &zone);
int runParsed(const ParsedRequest &parsed,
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
        , m_log(request, zone)
        , m_picture(request.size)
    {}

    int run(); // the exit status
    // Where the written picture drew what, for a look at its pixels.
    trend::TrendPicture &picture() { return m_picture; }

private:
    std::optional<Failure> openPicture();
    std::optional<Failure> openLog() { return m_log.open(); }
    std::optional<Failure> thin();
    std::optional<Failure> write();
    int fail(const Failure &failure);

    const PlotRequest &m_request;
    std::ostream &m_err;
    QTimeZone m_zone;
    StaticLog m_log;
    QSaveFile m_file;
    trend::TrendPicture m_picture;
};

} // namespace tqm::plot
