// SPDX-License-Identifier: GPL-3.0-or-later
// The columns of the CSV file that 'tqm7205ctl log --csv' writes and tqm7205-plot
// reads: time, with a bus the station, CH1 … CH10, status.
#pragma once

#include "protocol/registers.h"

#include <array>
#include <cstdint>
#include <optional>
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

// The time of a row: local time with milliseconds and the offset from UTC, so that a
// row is never ambiguous: 2024-05-01T14:03:22.517+02:00.
std::string timeText(std::int64_t msSinceEpoch);

// The temperatures of a reading as the module gives them (tenths of a degree, F800
// for a channel in error), by channel.
using Registers = std::array<std::uint16_t, reg::ChannelCount>;

// The status of a reading that was answered: "ok", or the channels in error,
// "error CH3 CH7".
std::string answeredStatus(const Registers &registers);
// The status of a reading that failed.
inline constexpr const char *kNoAnswer = "no answer";
inline constexpr const char *kBadCrc = "bad CRC";
inline constexpr const char *kInvalidAnswer = "invalid answer";
inline constexpr const char *kNoisyLine = "noisy line";
inline constexpr const char *kLineFailed = "line failed";
inline constexpr const char *kFailed = "failed";
inline constexpr const char *kException = "exception";
std::string exceptionStatus(int exceptionCode); // "exception 2"

// A row of `layout` with its newline: the time, with a bus the station, the ten
// temperatures (empty for a channel in error and for a reading that failed, which has
// no registers) and the status.
std::string rowText(Layout layout,
                    std::int64_t timeMs,
                    int station,
                    const std::optional<Registers> &registers,
                    std::string_view status);

// A line of the file as a spreadsheet may have saved it again: without the UTF-8 byte
// order mark before the first line and without the carriage return of a CRLF.
std::string_view withoutSpreadsheetMarks(std::string_view line, bool firstLine);

} // namespace tqm::logcsv
