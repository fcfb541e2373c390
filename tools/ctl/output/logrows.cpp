// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/logrows.h"

#include "commands/commands.h"
#include "output/timetext.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QJsonArray>

namespace tqm::ctl {

namespace {

constexpr std::size_t kTimeWidth = 31;
constexpr std::size_t kStationWidth = 9;
constexpr std::size_t kValueWidth = 7;

std::string failureStatus(const Fault &fault)
{
    const std::string status(factsOf(fault.kind).rowStatus);
    if (fault.kind == FaultKind::Exception)
        return status + ' ' + std::to_string(fault.exceptionCode);
    return status;
}

} // namespace

std::string statusOf(const Row &row)
{
    if (!row.reading.ok())
        return failureStatus(row.reading.fault());
    std::string channels;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (isTemperatureError(row.reading.value()[channel - 1]))
            channels += ' ' + rules::channelName(channel);
    }
    return channels.empty() ? "ok" : "error" + channels;
}

std::string csvRow(const Row &row, RowLayout layout)
{
    std::string line = isoTimestamp(row.time);
    if (layout == RowLayout::Bus)
        line += ',' + std::to_string(row.station);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        line += ',';
        if (!row.reading.ok())
            continue;
        const std::uint16_t value = row.reading.value()[channel - 1];
        if (!isTemperatureError(value))
            line += formatTemperature(value);
    }
    return line + ',' + statusOf(row) + '\n';
}

std::string textHeader(RowLayout layout)
{
    std::string header = padded("time", kTimeWidth);
    if (layout == RowLayout::Bus)
        header += padded("station", kStationWidth);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        header += padded(rules::channelName(channel), kValueWidth);
    return header + "status\n";
}

std::string textRow(const Row &row, RowLayout layout)
{
    std::string line = padded(isoTimestamp(row.time), kTimeWidth);
    if (layout == RowLayout::Bus)
        line += padded(std::to_string(row.station), kStationWidth);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const std::string value = row.reading.ok()
                                      ? formatTemperature(row.reading.value()[channel - 1])
                                      : "-";
        line += padded(value, kValueWidth);
    }
    return line + statusOf(row) + '\n';
}

QJsonObject jsonRow(const Row &row)
{
    QJsonObject json{{"time", QString::fromStdString(isoTimestamp(row.time))},
                     {"station", row.station},
                     {"seq", static_cast<qint64>(row.sequence)},
                     {"status", QString::fromStdString(statusOf(row))},
                     {kRowIdentityKey, row.identity ? QJsonValue(*row.identity) : QJsonValue()},
                     {"unit", QString::fromUtf8(kTemperatureUnit)},
                     {kRowTemperaturesKey, QJsonValue()},
                     {"message", QJsonValue()}};
    if (row.reading.ok()) {
        QJsonArray temps;
        for (const std::uint16_t value : row.reading.value())
            temps.append(jsonTemperature(value));
        json[kRowTemperaturesKey] = temps;
    } else {
        json["message"] = QString::fromStdString(row.reading.fault().message);
    }
    return json;
}

std::string CsvFile::open(const std::string &path)
{
    return m_file.open(path,
                       logcsv::header(m_layout),
                       "its first line is not the header of a tqm7205ctl log"
                           + std::string(m_layout == RowLayout::Bus ? " of several stations" : "")
                           + ", so rows would not fit its columns; give a new file");
}

bool CsvFile::writeRow(const Row &row)
{
    return m_file.write(csvRow(row, m_layout));
}

} // namespace tqm::ctl
