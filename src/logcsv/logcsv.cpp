// SPDX-License-Identifier: GPL-3.0-or-later
#include "logcsv/logcsv.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QDateTime>
#include <QTimeZone>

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

std::string timeText(std::int64_t msSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    // Local time alone is written without its offset: a zone of that offset has it
    // written, +00:00 included. ISO 8601 has no seconds in an offset, so one with
    // seconds (a local mean time) gives the time at the nearest whole minute, which
    // keeps the instant exact.
    const int seconds = local.offsetFromUtc();
    const int minutes = (seconds + (seconds < 0 ? -30 : 30)) / 60;
    const QTimeZone offset(minutes * 60);
    return local.toTimeZone(offset).toString(Qt::ISODateWithMs).toStdString();
}

namespace {

bool inError(std::uint16_t value)
{
    return static_cast<std::int16_t>(value) == reg::TemperatureError;
}

} // namespace

std::string answeredStatus(const Registers &registers)
{
    std::string channels;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (inError(registers[channel - 1]))
            channels += ' ' + rules::channelName(channel);
    }
    return channels.empty() ? "ok" : "error" + channels;
}

std::string exceptionStatus(int exceptionCode)
{
    return std::string(kException) + ' ' + std::to_string(exceptionCode);
}

std::string rowText(Layout layout,
                    std::int64_t timeMs,
                    int station,
                    const std::optional<Registers> &registers,
                    std::string_view status)
{
    std::string line = timeText(timeMs);
    if (layout == Layout::Bus)
        line += ',' + std::to_string(station);
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        line += ',';
        if (registers && !inError((*registers)[channel]))
            line += rules::tenthsText(static_cast<std::int16_t>((*registers)[channel]));
    }
    return line + ',' + std::string(status) + '\n';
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
