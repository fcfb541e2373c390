// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotcommand.h"

#include "timeaxis.h"

#include <QFileInfo>

namespace tqm::plot {

namespace {

constexpr std::int64_t kLoneRowSpanMs = 60'000; // the axis around a single instant
constexpr int kPixelsPerTick = 110;             // room for a label such as "05-01 14:00"

std::string stationsText(const std::set<int> &stations)
{
    std::string text;
    for (const int station : stations)
        text += (text.empty() ? "" : ", ") + std::to_string(station);
    return text;
}

void widen(TimeSpan &span, std::int64_t timeMs)
{
    span.firstMs = std::min(span.firstMs, timeMs);
    span.lastMs = std::max(span.lastMs, timeMs);
}

} // namespace

int LogPlotter::run()
{
    // The picture's file first: a log of days is not read only to find the folder
    // read-only.
    for (const auto step : {&LogPlotter::openPicture,
                            &LogPlotter::openLog,
                            &LogPlotter::survey,
                            &LogPlotter::checkStation,
                            &LogPlotter::thin,
                            &LogPlotter::write}) {
        if (const auto failure = (this->*step)())
            return fail(*failure);
    }
    reportSkippedLines();
    return int(PlotExit::Plotted);
}

std::optional<LogPlotter::Failure> LogPlotter::openPicture()
{
    m_file.setFileName(QString::fromStdString(m_request.picturePath));
    if (!m_file.open(QIODevice::WriteOnly))
        return Failure{PlotExit::FileError,
                       "cannot write " + m_request.picturePath + ": "
                           + m_file.errorString().toStdString()};
    return std::nullopt;
}

std::optional<LogPlotter::Failure> LogPlotter::openLog()
{
    switch (m_log.open(m_request.logPath)) {
    case LogReader::Opened::Ok:
        return std::nullopt;
    case LogReader::Opened::Unreadable:
        return Failure{PlotExit::FileError,
                       "cannot read " + m_request.logPath + ": " + m_log.error()};
    case LogReader::Opened::Empty:
        return Failure{PlotExit::NoRows, m_request.logPath + " is empty: it holds no rows"};
    case LogReader::Opened::NotALog:
        break;
    }
    return Failure{PlotExit::NotALog,
                   m_request.logPath
                       + " is not a CSV log of tqm7205ctl: its first line is not the header "
                         "'time,CH1,…,CH10,status' or 'time,station,CH1,…,CH10,status'"};
}

std::optional<LogPlotter::Failure> LogPlotter::survey()
{
    LogRow row;
    while (m_log.next(row)) {
        m_survey.stations.insert(row.station);
        widen(m_survey.allRows, row.timeMs);
        if (wanted(row)) {
            ++m_survey.chosenRows;
            widen(m_survey.chosen, row.timeMs);
        }
    }
    if (!m_log.error().empty())
        return Failure{PlotExit::FileError,
                       "cannot read " + m_request.logPath + ": " + m_log.error()};
    return std::nullopt;
}

std::optional<LogPlotter::Failure> LogPlotter::checkStation()
{
    if (m_survey.stations.empty())
        return Failure{PlotExit::NoRows, m_request.logPath + " holds no rows"};
    if (m_log.layout() == logcsv::Layout::OneStation) {
        if (m_request.station)
            return Failure{PlotExit::Usage,
                           m_request.logPath
                               + " is the log of one station and does not name it; --station "
                                 "chooses among the stations of a log of several"};
    } else if (!m_request.station && m_survey.stations.size() > 1) {
        return Failure{PlotExit::Usage,
                       m_request.logPath + " holds stations " + stationsText(m_survey.stations)
                           + ": choose one with --station"};
    } else if (m_request.station && !m_survey.stations.count(*m_request.station)) {
        return Failure{PlotExit::NoRows,
                       "no rows of station " + std::to_string(*m_request.station) + " in "
                           + m_request.logPath + ", which holds stations "
                           + stationsText(m_survey.stations)};
    }
    if (m_log.layout() == logcsv::Layout::Bus)
        m_station = m_request.station.value_or(*m_survey.stations.begin());
    if (m_survey.chosenRows == 0) {
        // Only the times can have left nothing.
        return Failure{PlotExit::NoRows,
                       "no rows between the times asked for; " + m_request.logPath + " runs from "
                           + localTimeText(m_survey.allRows.firstMs, m_zone).toStdString() + " to "
                           + localTimeText(m_survey.allRows.lastMs, m_zone).toStdString()};
    }
    return std::nullopt;
}

bool LogPlotter::wanted(const LogRow &row) const
{
    if (m_request.station && row.station != *m_request.station)
        return false;
    if (m_request.fromMs && row.timeMs < *m_request.fromMs)
        return false;
    if (m_request.toMs && row.timeMs > *m_request.toMs)
        return false;
    return true;
}

// The rows' own span, or the times asked for where given; a single instant gets a
// minute around it.
TimeSpan LogPlotter::axisSpan() const
{
    TimeSpan span{m_request.fromMs.value_or(m_survey.chosen.firstMs),
                  m_request.toMs.value_or(m_survey.chosen.lastMs)};
    if (span.lastMs <= span.firstMs)
        span = {span.firstMs - kLoneRowSpanMs / 2, span.firstMs + kLoneRowSpanMs / 2};
    return span;
}

std::optional<LogPlotter::Failure> LogPlotter::thin()
{
    const TimeSpan span = axisSpan();
    m_picture.setTitle(title());
    m_picture.setTimeAxis(span, planTimeAxis(span, m_request.size.width() / kPixelsPerTick, m_zone));
    ColumnThinner thinner(span, m_picture.plotWidth(), m_request.channels);
    if (!m_log.rewind())
        return Failure{PlotExit::FileError,
                       "cannot read " + m_request.logPath + " again: " + m_log.error()};
    LogRow row;
    while (m_log.next(row)) {
        if (wanted(row))
            thinner.add(row);
    }
    if (!m_log.error().empty())
        return Failure{PlotExit::FileError,
                       "cannot read " + m_request.logPath + ": " + m_log.error()};
    m_picture.setTraces(thinner.traces());
    return std::nullopt;
}

std::optional<LogPlotter::Failure> LogPlotter::write()
{
    const QString why = m_request.format == PictureFormat::Svg ? m_picture.writeSvg(m_file, title())
                                                               : m_picture.writePng(m_file);
    if (why.isEmpty() && m_file.commit())
        return std::nullopt;
    m_file.cancelWriting();
    return Failure{PlotExit::FileError,
                   "cannot write " + m_request.picturePath + ": "
                       + (why.isEmpty() ? m_file.errorString() : why).toStdString()};
}

QString LogPlotter::title() const
{
    QString text = QString::fromStdString(logName());
    if (m_station)
        text += QStringLiteral(" · station %1").arg(*m_station);
    text += QStringLiteral(" · %1 – %2")
                .arg(localTimeText(m_survey.chosen.firstMs, m_zone),
                     localTimeText(m_survey.chosen.lastMs, m_zone));
    return text;
}

std::string LogPlotter::logName() const
{
    return QFileInfo(QString::fromStdString(m_request.logPath)).fileName().toStdString();
}

void LogPlotter::reportSkippedLines()
{
    if (m_log.skippedLines() == 0)
        return;
    m_err << "tqm7205-plot: " << m_request.logPath << ": skipped " << m_log.skippedLines()
          << (m_log.skippedLines() == 1 ? " line that is not a row" : " lines that are not rows")
          << " (the first is line " << m_log.firstSkippedLine() << ")\n";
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
    const ParsedRequest parsed = parseRequest(arguments, zone);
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
    case ParsedRequest::Action::Plot:
        break;
    }
    return LogPlotter(parsed.request, err, zone).run();
}

} // namespace tqm::plot
