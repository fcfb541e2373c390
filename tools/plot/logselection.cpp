// SPDX-License-Identifier: GPL-3.0-or-later
#include "logselection.h"

#include "trend/timeaxis.h"

#include <QFileInfo>

#include <deque>

namespace tqm::plot {

namespace {

// Half before the instant and half after: a row at t gets t - 30000 to t + 30000.
constexpr std::int64_t kLoneRowSpanMs = 60'000; // the axis around a single instant

void widen(trend::TimeSpan &span, std::int64_t timeMs)
{
    // Survey spans start at max and min, so the first call sets both ends to that time.
    span.firstMs = std::min(span.firstMs, timeMs);
    span.lastMs = std::max(span.lastMs, timeMs);
}

} // namespace

QString fileNameOf(const std::string &path)
{
    return QFileInfo(QString::fromStdString(path)).fileName();
}

std::string stationsText(const std::set<int> &stations)
{
    // {3, 7, 12} gives "3, 7, 12"; the set keeps them sorted and once each, and an empty set gives
    // "".
    std::string text;
    for (const int station : stations)
        text += (text.empty() ? "" : ", ") + std::to_string(station);
    return text;
}

LogSelection::LogSelection(const PlotRequest &request, const QTimeZone &zone)
    : m_request(request)
    , m_zone(zone)
{}

std::optional<Failure> LogSelection::open()
{
    // The steps run in order and the first failure ends open: survey reads with the reader that
    // openLog opened, and checkStation judges what survey found.
    for (const auto step :
         {&LogSelection::openLog, &LogSelection::survey, &LogSelection::checkStation}) {
        if (auto failure = (this->*step)())
            return failure;
    }
    return std::nullopt;
}

std::optional<Failure> LogSelection::openLog()
{
    switch (m_log.open(m_request.logPath)) {
    case LogReader::Opened::Ok:
        return std::nullopt;
    case LogReader::Opened::Unreadable:
        return unreadable("", m_log);
    case LogReader::Opened::Empty:
        // A file of no bytes is told as holding no rows, not as not being a log.
        return Failure{PlotExit::NoRows, m_request.logPath + " is empty: it holds no rows"};
    case LogReader::Opened::NotALog:
        break;
    }
    return Failure{PlotExit::NotALog,
                   m_request.logPath + " is not a CSV log of tqm7205ctl: " + m_log.headerFault()};
}

std::optional<Failure> LogSelection::survey()
{
    // A row is known to be stray or not two rows later: it is counted then.
    struct Seen
    {
        std::int64_t timeMs;
        long line;
    };
    // The wanted rows not yet decided; decide() takes the oldest off once there are three.
    std::deque<Seen> undecided;
    const auto decide = [this, &undecided] {
        // m_strays has by now been given the two wanted rows after this one, or finish() has been
        // called.
        if (!m_strays.isStray(undecided.front().line)) {
            ++m_survey.chosenRows;
            widen(m_survey.chosen, undecided.front().timeMs);
        }
        undecided.pop_front();
    };
    logcsv::Row row;
    while (m_log.next(row)) {
        // Every row, wanted or not, goes into the stations and the file's whole span: checkStation
        // names these when the request leaves nothing.
        m_survey.stations.insert(row.station);
        widen(m_survey.allRows, row.timeMs);
        if (!wanted(row))
            continue;
        m_strays.add(row.timeMs, m_log.lineNumber());
        undecided.push_back({row.timeMs, m_log.lineNumber()});
        if (undecided.size() > 2)
            decide();
    }
    // finish() comes before the last rows (up to two) are decided, as they have fewer than two
    // rows after them.
    m_strays.finish();
    while (!undecided.empty())
        decide();
    // A read error ends next() as the end of the file does; only error() tells them apart.
    if (!m_log.error().empty())
        return unreadable("", m_log);
    return std::nullopt;
}

std::optional<Failure> LogSelection::checkStation()
{
    if (m_survey.stations.empty())
        return Failure{PlotExit::NoRows, m_request.logPath + " holds no rows"};
    // A OneStation log refuses --station, whatever its rows' station field holds.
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
    // m_station is set only for Bus, so a one-station title names no station; without --station
    // only one station is left here, the set's first.
    if (m_log.layout() == logcsv::Layout::Bus)
        m_station = m_request.station.value_or(*m_survey.stations.begin());
    if (m_survey.chosenRows == 0) {
        // Only the times can have left nothing.
        return Failure{PlotExit::NoRows,
                       "no rows between the times asked for; " + m_request.logPath + " runs from "
                           + trend::localTimeText(m_survey.allRows.firstMs, m_zone).toStdString()
                           + " to "
                           + trend::localTimeText(m_survey.allRows.lastMs, m_zone).toStdString()};
    }
    return std::nullopt;
}

std::optional<Failure> LogSelection::forEachRow(
    const std::function<void(const logcsv::Row &row, const std::string &line)> &take,
    const std::function<bool(double done)> &progress) const
{
    // Told the share read every so many rows: often enough to show, rarely enough to
    // cost nothing.
    constexpr long kRowsATell = 16'384;
    LogReader log;
    // A reader of its own leaves m_log untouched. A file that no longer opens as a log of the
    // survey's layout fails with " again".
    if (log.open(m_request.logPath) != LogReader::Opened::Ok || log.layout() != m_log.layout())
        return unreadable(" again", log);
    logcsv::Row row;
    // rows counts every row read, wanted or not, so progress is told at rows 16384, 32768, and so
    // on.
    for (long rows = 1; log.next(row); ++rows) {
        // The same test as the survey, by line number, so a pass over an unchanged file takes the
        // rows counted in chosenRows.
        if (wanted(row) && !m_strays.isStray(log.lineNumber()))
            take(row, log.line());
        // A false from progress stops the pass without a failure.
        if (progress && rows % kRowsATell == 0 && !progress(log.share()))
            return std::nullopt;
    }
    if (!log.error().empty())
        return unreadable("", log);
    return std::nullopt;
}

bool LogSelection::wanted(const logcsv::Row &row) const
{
    if (m_request.station && row.station != *m_request.station)
        return false;
    // Both bounds are inclusive: a row stamped exactly at fromMs or toMs is wanted.
    if (m_request.fromMs && row.timeMs < *m_request.fromMs)
        return false;
    if (m_request.toMs && row.timeMs > *m_request.toMs)
        return false;
    return true;
}

trend::TimeSpan LogSelection::axisSpan() const
{
    // Times given win over the rows' own: with only a from time, the axis runs from it to the last
    // chosen row.
    trend::TimeSpan span{m_request.fromMs.value_or(m_survey.chosen.firstMs),
                         m_request.toMs.value_or(m_survey.chosen.lastMs)};
    // When the end is not after the start, as for a lone row at t, the span becomes t - 30000 to t
    // + 30000.
    if (span.lastMs <= span.firstMs)
        span = {span.firstMs - kLoneRowSpanMs / 2, span.firstMs + kLoneRowSpanMs / 2};
    return span;
}

QString LogSelection::title(trend::TimeSpan span) const
{
    QString text = fileNameOf(m_request.logPath);
    // Set only for a Bus log, after checkStation.
    if (m_station)
        text += QStringLiteral(" · station %1").arg(*m_station);
    text += QStringLiteral(" · %1 – %2")
                .arg(trend::localTimeText(span.firstMs, m_zone),
                     trend::localTimeText(span.lastMs, m_zone));
    return text;
}

std::string LogSelection::skippedLinesNote() const
{
    if (m_log.skippedLines() == 0)
        return {};
    return m_request.logPath + ": skipped " + std::to_string(m_log.skippedLines())
           + (m_log.skippedLines() == 1 ? " line that is not a row" : " lines that are not rows")
           + " (the first is line " + std::to_string(m_log.firstSkippedLine()) + ")";
}

std::string LogSelection::headerNote() const
{
    if (!m_log.headerless())
        return {};
    return m_request.logPath + " has no header: its rows are read as "
           + logcsv::layoutName(m_log.layout());
}

std::string LogSelection::strayRowsNote() const
{
    // firstLine and firstTimeMs are read only once count is known to be nonzero.
    if (m_strays.count() == 0)
        return {};
    return m_request.logPath + ": left out " + std::to_string(m_strays.count())
           + (m_strays.count() == 1 ? " row" : " rows")
           + " stamped far from the rows around it (the first is line "
           + std::to_string(*m_strays.firstLine()) + ", "
           + trend::localTimeText(*m_strays.firstTimeMs(), m_zone).toStdString() + ")";
}

Failure LogSelection::unreadable(const char *again, const LogReader &log) const
{
    // A reopened file that is empty, not a log, or of another layout sets no error; this text then
    // stands in.
    const std::string why = log.error().empty() ? "it is no longer the log it was"
                                                 : log.error();
    return Failure{PlotExit::FileError, "cannot read " + m_request.logPath + again + ": " + why};
}

} // namespace tqm::plot
