// SPDX-License-Identifier: GPL-3.0-or-later
#include "logcsv/logcsv.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

namespace tqm::logcsv {

std::string header(Layout layout)
{
    // A Bus log has a station column after the time, and the channel columns follow, numbered from
    // 1 to reg::ChannelCount.
    std::string line = layout == Layout::Bus ? "time,station" : "time";
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        line += ',' + rules::channelName(channel);
    return line + ",status\n";
}

int columnCount(Layout layout)
{
    // The trailing +1 is the status column that ends the header.
    return firstChannelColumn(layout) + reg::ChannelCount + 1;
}

} // namespace tqm::logcsv
