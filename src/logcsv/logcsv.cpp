// SPDX-License-Identifier: GPL-3.0-or-later
#include "logcsv/logcsv.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

namespace tqm::logcsv {

std::string header(Layout layout)
{
    std::string line = layout == Layout::Bus ? "time,station" : "time";
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        line += ',' + rules::channelName(channel);
    return line + ",status\n";
}

int columnCount(Layout layout)
{
    return firstChannelColumn(layout) + reg::ChannelCount + 1;
}

std::string_view withoutSpreadsheetMarks(std::string_view line, bool firstLine)
{
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    if (firstLine && line.substr(0, kUtf8Mark.size()) == kUtf8Mark)
        line.remove_prefix(kUtf8Mark.size());
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace tqm::logcsv
