// SPDX-License-Identifier: GPL-3.0-or-later
// A row of the log as read back: its time, station and readings; and which first
// lines are a log's header.
#pragma once

#include "logcsv/logcsv.h"
#include "protocol/registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tqm::logcsv {

struct Row
{
    std::int64_t timeMs = 0; // since the epoch
    int station = 0;         // 0 in the log of one station, which does not name it
    // Empty where the channel was in error or the reading failed.
    std::array<std::optional<float>, reg::ChannelCount> celsius;
};

// A line of the log as a row of `layout`; false when it is not one.
bool parseRow(std::string_view line, Layout layout, Row &row);

// The layout whose row `line` is, for a file without its header; `likely` is tried
// first. None when it is a row of neither.
std::optional<Layout> layoutOfRow(std::string_view line, Layout likely = Layout::OneStation);
// "the log of one station", "the log of a bus", for messages.
std::string layoutName(Layout layout);

// The layout whose header `line` is (without its newline); none when it is not one.
std::optional<Layout> layoutOfHeader(std::string_view line);
// Why `line` is not a log's header, in words that name the column at fault.
std::string headerFault(std::string_view line);

} // namespace tqm::logcsv
