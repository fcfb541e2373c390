// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/logrows.h"

#include "commands/commands.h"
#include "output/timetext.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QJsonArray>

namespace tqm::ctl {

namespace {

// The widths of the text form's columns; the header and every row use the same ones, so their
// cells line up under each other.
constexpr std::size_t kTimeWidth = 31;
constexpr std::size_t kStationWidth = 9;
constexpr std::size_t kValueWidth = 7;

std::string failureStatus(const Fault &fault)
{
    // An exception's status carries the exception code the module answered with; every other fault
    // kind has a fixed row status from its facts.
    if (fault.kind == FaultKind::Exception)
        return logcsv::exceptionStatus(fault.exceptionCode);
    return std::string(factsOf(fault.kind).rowStatus);
}

} // namespace

std::string statusOf(const Row &row)
{
    // A failed reading takes its status from its fault; an answered one is judged by logcsv from
    // its temperatures.
    if (!row.reading.ok())
        return failureStatus(row.reading.fault());
    return logcsv::answeredStatus(row.reading.value());
}

std::string csvRow(const Row &row, RowLayout layout)
{
    // floor rather than a plain cast: a time before the epoch still goes down to the millisecond
    // that holds it, so -1.5 ms gives -2, not -1.
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(
        row.time.time_since_epoch());
    // A failed reading passes no temperatures, so the CSV writer gets no values for it; its status
    // still comes from statusOf().
    return logcsv::rowText(layout,
                           sinceEpoch.count(),
                           row.station,
                           row.reading.ok() ? std::optional(row.reading.value()) : std::nullopt,
                           statusOf(row));
}

std::string textHeader(RowLayout layout)
{
    std::string header = padded("time", kTimeWidth);
    // Only the Bus layout has a station column, in the header and in every row alike.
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
        // A failed reading fills every channel column with "-", so the row keeps the header's
        // columns.
        const std::string value = row.reading.ok()
                                      ? formatTemperature(row.reading.value()[channel - 1])
                                      : "-";
        line += padded(value, kValueWidth);
    }
    return line + statusOf(row) + '\n';
}

QJsonObject jsonRow(const Row &row)
{
    // Every key is set here, null where nothing is known yet, so every row has the same keys;
    // temps or message is filled in below, depending on whether the reading succeeded.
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
    // The refusal names the layout, so someone who mixes a bus log with a single-station log sees
    // which header was expected.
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
