// SPDX-License-Identifier: GPL-3.0-or-later
#include "logreader.h"

#include "protocol/valuerules.h"

#include <QDateTime>
#include <QString>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tqm::plot {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A file saved again by a spreadsheet may have gained a byte-order mark and CRLF.
void trimLine(std::string &line, bool first)
{
    if (first && std::string_view(line).substr(0, kUtf8Mark.size()) == kUtf8Mark)
        line.erase(0, kUtf8Mark.size());
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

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

} // namespace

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
    trimLine(first, true);
    m_lineNumber = 1;
    for (const logcsv::Layout layout : {logcsv::Layout::OneStation, logcsv::Layout::Bus}) {
        if (first + '\n' == logcsv::header(layout)) {
            m_layout = layout;
            return Opened::Ok;
        }
    }
    return Opened::NotALog;
}

bool LogReader::next(LogRow &row)
{
    std::string line;
    while (std::getline(m_file, line)) {
        ++m_lineNumber;
        trimLine(line, false);
        if (line.empty())
            continue;
        if (parse(line, row))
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

bool LogReader::parse(const std::string &line, LogRow &row) const
{
    const std::vector<std::string_view> cells = cellsOf(line);
    if (int(cells.size()) != logcsv::columnCount(m_layout))
        return false;
    const auto time = timeOf(cells[logcsv::kTimeColumn]);
    if (!time)
        return false;
    row.timeMs = *time;
    row.station = 0;
    if (m_layout == logcsv::Layout::Bus) {
        const auto station = rules::wholeNumber(cells[logcsv::kStationColumn], 0, reg::MaxStation);
        if (!station)
            return false;
        row.station = int(*station);
    }
    const int first = logcsv::firstChannelColumn(m_layout);
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        if (!readCelsius(cells[first + channel], row.celsius[channel]))
            return false;
    }
    return true;
}

void LogReader::skip()
{
    if (m_skipped++ == 0)
        m_firstSkipped = m_lineNumber;
}

} // namespace tqm::plot
