// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotcommand.h"

#include "plotwindow.h"
#include "timeaxis.h"

namespace tqm::plot {

int LogPlotter::run()
{
    // The picture's file first: a log of days is not read only to find the folder
    // read-only.
    for (const auto step :
         {&LogPlotter::openPicture, &LogPlotter::openLog, &LogPlotter::thin, &LogPlotter::write}) {
        if (const auto failure = (this->*step)())
            return fail(*failure);
    }
    if (const std::string note = m_log.skippedLinesNote(); !note.empty())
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
    const TimeSpan span = m_log.axisSpan();
    LogChart &chart = m_picture.chart();
    chart.setTitle(m_log.title(m_log.rowsSpan()));
    chart.setTimeAxis(span, planTimeAxis(span, m_request.size.width() / kPixelsPerTick, m_zone));
    ColumnThinner thinner(span, chart.plotWidth(), m_request.channels);
    if (auto failure = m_log.forEachRow(
            [&thinner](const LogRow &row, const std::string &) { thinner.add(row); }))
        return failure;
    chart.setTraces(thinner.traces());
    return std::nullopt;
}

std::optional<Failure> LogPlotter::write()
{
    const QString why = m_request.format == PictureFormat::Svg
                            ? m_picture.writeSvg(m_file, m_log.title(m_log.rowsSpan()))
                            : m_picture.writePng(m_file);
    if (why.isEmpty() && m_file.commit())
        return std::nullopt;
    m_file.cancelWriting();
    return Failure{PlotExit::FileError,
                   "cannot write " + m_request.picturePath + ": "
                       + (why.isEmpty() ? m_file.errorString() : why).toStdString()};
}

int LogPlotter::fail(const Failure &failure)
{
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
        return out.flush() ? int(PlotExit::Plotted) : int(PlotExit::FileError);
    case ParsedRequest::Action::Version:
        out << "tqm7205-plot " << TQM_PLOT_VERSION << '\n';
        return out.flush() ? int(PlotExit::Plotted) : int(PlotExit::FileError);
    case ParsedRequest::Action::Refuse:
        err << "tqm7205-plot: " << parsed.error << "\nRun 'tqm7205-plot --help' for more.\n";
        return int(PlotExit::Usage);
    case ParsedRequest::Action::Window:
        return runWindow(parsed.request, err, zone);
    case ParsedRequest::Action::Plot:
        break;
    }
    return LogPlotter(parsed.request, err, zone).run();
}

} // namespace tqm::plot
