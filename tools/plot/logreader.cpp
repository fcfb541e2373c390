// SPDX-License-Identifier: GPL-3.0-or-later
#include "logreader.h"

#include "protocol/valuerules.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tqm::plot {

namespace {

std::vector<std::string_view> cellsOf(std::string_view line)
{
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        cells.push_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return cells;
        start = comma + 1;
    }
}

std::optional<std::int64_t> timeOf(std::string_view text)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(text.data(),
                                                                     qsizetype(text.size())),
                                                 Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

// A cell of degrees: empty for a channel in error, else a finite number.
bool readCelsius(std::string_view text, std::optional<float> &celsius)
{
    celsius.reset();
    if (text.empty())
        return true;
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    celsius = value;
    return true;
}

std::string_view withoutNewline(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

std::optional<logcsv::Layout> layoutOfHeader(std::string_view line)
{
    for (const logcsv::Layout layout : {logcsv::Layout::OneStation, logcsv::Layout::Bus}) {
        if (line == withoutNewline(logcsv::header(layout)))
            return layout;
    }
    return std::nullopt;
}

std::string headerFault(std::string_view line)
{
    const std::string general = "its first line is not the header 'time,CH1,…,CH10,status' or "
                                "'time,station,CH1,…,CH10,status'";
    const std::vector<std::string_view> cells = cellsOf(line);
    if (cells.front() != "time" || cells.size() < 2)
        return general;
    const auto layout = cells[1] == "station" ? logcsv::Layout::Bus : logcsv::Layout::OneStation;
    const std::string header = logcsv::header(layout);
    const std::vector<std::string_view> expected = cellsOf(withoutNewline(header));
    for (std::size_t column = 0; column < cells.size(); ++column) {
        const std::string name(cells[column]);
        if (std::find(expected.begin(), expected.end(), cells[column]) == expected.end())
            return "line 1 has an unknown column '" + name + "'";
        if (column >= expected.size())
            return "line 1 has the column '" + name + "' twice";
        if (cells[column] != expected[column])
            return "line 1 has the column '" + name + "' where a log has '"
                   + std::string(expected[column]) + "' (column " + std::to_string(column + 1)
                   + ")";
    }
    return "line 1 lacks the column '" + std::string(expected[cells.size()]) + "'";
}

bool parseRow(std::string_view line, logcsv::Layout layout, LogRow &row)
{
    const std::vector<std::string_view> cells = cellsOf(line);
    if (int(cells.size()) != logcsv::columnCount(layout))
        return false;
    const auto time = timeOf(cells[logcsv::kTimeColumn]);
    if (!time)
        return false;
    row.timeMs = *time;
    row.station = 0;
    if (layout == logcsv::Layout::Bus) {
        const auto station = rules::wholeNumber(cells[logcsv::kStationColumn], 0, reg::MaxStation);
        if (!station)
            return false;
        row.station = int(*station);
    }
    const int first = logcsv::firstChannelColumn(layout);
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        if (!readCelsius(cells[first + channel], row.celsius[channel]))
            return false;
    }
    return true;
}

LogReader::Opened LogReader::open(const std::string &path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        m_error = "it is a directory";
        return Opened::Unreadable;
    }
    m_file.open(path, std::ios::binary);
    if (!m_file) {
        m_error = std::strerror(errno);
        return Opened::Unreadable;
    }
    std::string first;
    if (!std::getline(m_file, first)) {
        if (m_file.bad()) {
            m_error = std::strerror(errno);
            return Opened::Unreadable;
        }
        return Opened::Empty;
    }
    const std::string_view header = logcsv::withoutSpreadsheetMarks(first, true);
    m_lineNumber = 1;
    if (const auto layout = layoutOfHeader(header)) {
        m_layout = *layout;
        return Opened::Ok;
    }
    m_headerFault = plot::headerFault(header);
    return Opened::NotALog;
}

bool LogReader::next(LogRow &row)
{
    while (std::getline(m_file, m_line)) {
        ++m_lineNumber;
        const std::string_view line = logcsv::withoutSpreadsheetMarks(m_line, false);
        if (line.empty())
            continue;
        if (parseRow(line, m_layout, row))
            return true;
        skip();
    }
    if (m_file.bad())
        m_error = std::strerror(errno);
    return false;
}

bool LogReader::rewind()
{
    m_file.clear();
    m_file.seekg(0);
    std::string header;
    if (!m_file || !std::getline(m_file, header)) {
        m_error = std::strerror(errno);
        return false;
    }
    m_lineNumber = 1;
    m_skipped = 0;
    m_firstSkipped = 0;
    return true;
}

void LogReader::skip()
{
    if (m_skipped++ == 0)
        m_firstSkipped = m_lineNumber;
}

} // namespace tqm::plot
