// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of the CSV file that 'tqm7205ctl log --csv' writes and tqm7205-plot
// reads: time, with a bus the station, CH1 … CH10, status.
#pragma once

#include <string>
#include <string_view>

namespace tqm::logcsv {

// One station keeps the columns its files always had; a bus (--stations) adds the
// station after the time.
enum class Layout { OneStation, Bus };

// The first line, with its newline.
std::string header(Layout layout);

constexpr int kTimeColumn = 0;
constexpr int kStationColumn = 1; // a bus only
constexpr int firstChannelColumn(Layout layout)
{
    return layout == Layout::Bus ? 2 : 1;
}
// Time, station, the channels, status.
int columnCount(Layout layout);

// A line of the file as a spreadsheet may have saved it again: without the UTF-8 byte
// order mark before the first line and without the carriage return of a CRLF.
std::string_view withoutSpreadsheetMarks(std::string_view line, bool firstLine);

} // namespace tqm::logcsv
