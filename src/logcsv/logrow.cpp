// SPDX-License-Identifier: GPL-3.0-or-later
#include "logcsv/logrow.h"

#include "protocol/valuerules.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace tqm::logcsv {

namespace {

// Splits at every comma, with no handling of quotes; n commas give n+1 cells, and an empty line
// gives one empty cell.
std::vector<std::string_view> cellsOf(std::string_view line)
{
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        // When no comma is left, comma - start wraps to a huge count and substr takes the rest of
        // the line.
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
    // A time that Qt cannot read as ISO 8601 with milliseconds rejects the whole row.
    if (!time.isValid())
        return std::nullopt;
    return time.toMSecsSinceEpoch();
}

// A cell of degrees: empty for a channel in error, else a finite number.
bool readCelsius(std::string_view text, std::optional<float> &celsius)
{
    // Reset first, so an empty cell or a refused one leaves the channel without a value.
    celsius.reset();
    if (text.empty())
        return true;
    float value = 0;
    // The number must fill the whole cell: "21.5" is read, "21.5C" and " 21.5" are not; "nan" and
    // "inf" parse but are refused as not finite.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    celsius = value;
    return true;
}

std::string_view withoutNewline(std::string_view text)
{
    // header() ends with a newline; a text without one comes back whole.
    return text.substr(0, text.find('\n'));
}

} // namespace

std::optional<Layout> layoutOfRow(std::string_view line, Layout likely)
{
    // The two layouts differ by the station column, so their column counts differ by one and at
    // most one layout accepts a line; likely only decides which is tried first.
    const Layout other = likely == Layout::Bus ? Layout::OneStation : Layout::Bus;
    for (const Layout layout : {likely, other}) {
        Row row;
        if (parseRow(line, layout, row))
            return layout;
    }
    return std::nullopt;
}

std::string layoutName(Layout layout)
{
    return layout == Layout::Bus ? "the log of a bus" : "the log of one station";
}

std::optional<Layout> layoutOfHeader(std::string_view line)
{
    for (const Layout layout : {Layout::OneStation, Layout::Bus}) {
        if (line == withoutNewline(header(layout)))
            return layout;
    }
    return std::nullopt;
}

std::string headerFault(std::string_view line)
{
    const std::string general = "its first line is not the header 'time,CH1,…,CH10,status' or "
                                "'time,station,CH1,…,CH10,status'";
    const std::vector<std::string_view> cells = cellsOf(line);
    // cellsOf always gives at least one cell, so front() is there; a line not starting with "time"
    // or without a second cell gets the general message.
    if (cells.front() != "time" || cells.size() < 2)
        return general;
    // The second cell chooses the header to compare against, so a line with "station" is judged as
    // a bus log.
    const auto layout = cells[1] == "station" ? Layout::Bus : Layout::OneStation;
    const std::string headerLine = header(layout);
    const std::vector<std::string_view> expected = cellsOf(withoutNewline(headerLine));
    for (std::size_t column = 0; column < cells.size(); ++column) {
        const std::string name(cells[column]);
        // A name in neither place of the chosen header is reported first.
        if (std::find(expected.begin(), expected.end(), cells[column]) == expected.end())
            return "line 1 has an unknown column '" + name + "'";
        // Each earlier cell matched its column, so a known name past the header's end has already
        // been seen.
        if (column >= expected.size())
            return "line 1 has the column '" + name + "' twice";
        if (cells[column] != expected[column])
            return "line 1 has the column '" + name + "' where a log has '"
                   + std::string(expected[column]) + "' (column " + std::to_string(column + 1)
                   + ")";
    }
    // Reached when every cell matched its column; for a line that is not the header this means it
    // is shorter, and expected[cells.size()] is the first column it lacks.
    return "line 1 lacks the column '" + std::string(expected[cells.size()]) + "'";
}

bool parseRow(std::string_view line, Layout layout, Row &row)
{
    const std::vector<std::string_view> cells = cellsOf(line);
    // Counting the cells first keeps every index used below within the cells.
    if (int(cells.size()) != columnCount(layout))
        return false;
    const auto time = timeOf(cells[kTimeColumn]);
    if (!time)
        return false;
    row.timeMs = *time;
    // Reset for one station, whose rows have no station column.
    row.station = 0;
    if (layout == Layout::Bus) {
        // The station cell must be a whole number from 0 to reg::MaxStation as rules::wholeNumber
        // checks it.
        const auto station = rules::wholeNumber(cells[kStationColumn], 0, reg::MaxStation);
        if (!station)
            return false;
        row.station = int(*station);
    }
    const int first = firstChannelColumn(layout);
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        // A refusal leaves row partly filled; the status cell is counted but never read.
        if (!readCelsius(cells[first + channel], row.celsius[channel]))
            return false;
    }
    return true;
}

} // namespace tqm::logcsv
