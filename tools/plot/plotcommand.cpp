// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotcommand.h"

#include "plotwindow.h"

namespace tqm::plot {

int LogPlotter::run()
{
    // The picture's file first: a log of days is not read only to find the folder
    // read-only.
    for (const auto step :
         {&LogPlotter::openPicture, &LogPlotter::openLog, &LogPlotter::thin, &LogPlotter::write}) {
        // The first step that fails ends the run through fail(), which drops the picture opened.
        if (const auto failure = (this->*step)())
            return fail(*failure);
    }
    // Notes are written only after a picture was written; a failed run prints its failure alone.
    for (const std::string &note : m_log.notes())
        m_err << "tqm7205-plot: " << note << '\n';
    return int(PlotExit::Plotted);
}

std::optional<Failure> LogPlotter::openPicture()
{
    m_file.setFileName(QString::fromStdString(m_request.picturePath));
    if (!m_file.open(QIODevice::WriteOnly))
        return Failure{PlotExit::FileError,
                       "cannot write " + m_request.picturePath + ": "
                           + m_file.errorString().toStdString()};
    return std::nullopt;
}

std::optional<Failure> LogPlotter::thin()
{
    const trend::TimeSpan span = m_log.homeSpan();
    trend::TrendChart &chart = m_picture.chart();
    // The axis spans homeSpan while the title gives rowsSpan, the times of the rows themselves.
    chart.setTitle(m_log.title(m_log.rowsSpan()));
    chart.setTimeAxis(span, m_zone);
    chart.setLimits(m_request.limits);
    chart.setCelsiusBounds(m_request.celsius);
    // The rows are thinned to the plot's width in pixels over the axis span; a non-empty error
    // means the log could not be read.
    const auto thinned = trend::thinRows(m_log, span, chart.plotWidth(), m_request.channels);
    if (!thinned.error.isEmpty())
        return Failure{PlotExit::FileError, thinned.error.toStdString()};
    chart.setTraces(thinned.traces);
    return std::nullopt;
}

std::optional<Failure> LogPlotter::write()
{
    // The same title as the chart's goes to the picture's writer; an empty answer means it was
    // written.
    const QString why = m_picture.write(m_file, m_request.format, m_log.title(m_log.rowsSpan()));
    if (why.isEmpty())
        return std::nullopt;
    return Failure{PlotExit::FileError,
                   "cannot write " + m_request.picturePath + ": " + why.toStdString()};
}

int LogPlotter::fail(const Failure &failure)
{
    // A picture file opened but not finished is dropped by cancelWriting instead of being left
    // behind.
    if (m_file.isOpen())
        m_file.cancelWriting();
    m_err << "tqm7205-plot: " << failure.message << '\n';
    return int(failure.code);
}

int runPlot(const std::vector<std::string> &arguments,
            std::ostream &out,
            std::ostream &err,
            const QTimeZone &zone)
{
    // Parses the arguments, then follows the same path as main.
    return runParsed(parseRequest(arguments, zone), out, err, zone);
}

int runParsed(const ParsedRequest &parsed,
              std::ostream &out,
              std::ostream &err,
              const QTimeZone &zone)
{
    switch (parsed.action) {
    case ParsedRequest::Action::Help:
        out << helpText();
        // A standard output that cannot be written to, such as a closed pipe, gives FileError
        // instead of success.
        return out.flush() ? int(PlotExit::Plotted) : int(PlotExit::FileError);
    case ParsedRequest::Action::Version:
        out << "tqm7205-plot " << TQM_PLOT_VERSION << '\n';
        return out.flush() ? int(PlotExit::Plotted) : int(PlotExit::FileError);
    case ParsedRequest::Action::Refuse:
        // The parser's reason and a pointer to --help, with the usage exit code.
        err << "tqm7205-plot: " << parsed.error << "\nRun 'tqm7205-plot --help' for more.\n";
        return int(PlotExit::Usage);
    case ParsedRequest::Action::Window:
        return runWindow(parsed.request, err, zone);
    case ParsedRequest::Action::Plot:
        break;
    }
    // Plot leaves the switch, and a LogPlotter writes the picture.
    return LogPlotter(parsed.request, err, zone).run();
}

} // namespace tqm::plot
