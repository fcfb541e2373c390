// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/calibrationrecord.h"

#include "commands/commands.h"
#include "module/settings.h"
#include "output/appendedcsv.h"
#include "output/timetext.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QJsonArray>

#include <cmath>
#include <cstdio>

namespace tqm::ctl {

namespace {

using calibration::Readings;
using calibration::Thousandths;
using calibration::thousandthsText;
using calibration::Verdict;

constexpr std::size_t kChannelWidth = 9;
constexpr std::size_t kNumberWidth = 10;
constexpr std::size_t kSpreadWidth = 8;
constexpr std::size_t kOffsetWidth = 14;

constexpr const char *kCsvColumns[] = {"time",
                                       "station",
                                       "id",
                                       "type",
                                       "channel",
                                       "reference",
                                       "reference_ohms",
                                       "as_found",
                                       "as_found_spread",
                                       "error_as_found",
                                       "old_offset",
                                       "new_offset",
                                       "as_left",
                                       "as_left_spread",
                                       "error_as_left",
                                       "check",
                                       "check_ohms",
                                       "check_reading",
                                       "check_spread",
                                       "check_error",
                                       "samples",
                                       "status",
                                       "remark",
                                       "warning",
                                       "reference_id",
                                       "reference_due",
                                       "technician",
                                       "tool"};

// Degrees to the hundredth, "-0.00" as "0.00"; with `sign` a plus before the others.
std::string hundredthsText(double degrees, bool sign = false)
{
    double rounded = std::round(degrees * 100.0) / 100.0;
    if (rounded == 0.0)
        rounded = 0.0; // no minus zero
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.2f" : "%.2f", rounded);
    return text;
}

double jsonDegrees(double degrees)
{
    return std::round(degrees * 1000.0) / 1000.0;
}

bool hasMean(const Readings &readings)
{
    return readings.count() > 0 && !readings.inError();
}

// The mean as text; "error" for readings in error, nothing without readings.
std::string meanText(const Readings &readings)
{
    if (readings.count() == 0)
        return {};
    return readings.inError() ? "error" : hundredthsText(readings.meanDegrees());
}

std::string spreadText(const Readings &readings)
{
    return hasMean(readings) ? rules::tenthsText(readings.spreadTenths()) : std::string();
}

std::string errorText(const Readings &readings,
                      const std::optional<Thousandths> &reference,
                      bool sign)
{
    if (!hasMean(readings) || !reference)
        return {};
    return hundredthsText(readings.errorDegrees(*reference), sign);
}

std::string optionalText(const std::optional<Thousandths> &value)
{
    return value ? thousandthsText(*value) : std::string();
}

bool isRefusedTrim(const ChannelRecord &channel)
{
    return channel.trim && calibration::isRefused(channel.trim->verdict);
}

std::string oldOffsetText(const ChannelRecord &channel)
{
    return channel.trim ? rules::tenthsText(channel.trim->oldOffsetTenths) : std::string();
}

// What was (or, in a dry run, would be) set; nothing for a refused channel.
std::string newOffsetText(const ChannelRecord &channel)
{
    if (!channel.trim || isRefusedTrim(channel))
        return {};
    return rules::tenthsText(static_cast<int>(channel.trim->newOffsetTenths));
}

std::string offsetChange(const ChannelRecord &channel)
{
    if (!channel.trim)
        return {};
    if (channel.trim->verdict != Verdict::Adjust)
        return oldOffsetText(channel);
    return oldOffsetText(channel) + " -> " + newOffsetText(channel);
}

// Degrees, or a decade box's ohms that were never turned into degrees.
std::string pointText(const std::optional<Thousandths> &degrees,
                      const std::optional<Thousandths> &ohms)
{
    if (degrees)
        return thousandthsText(*degrees);
    return ohms ? thousandthsText(*ohms) + " ohm" : std::string();
}

std::string statusLine(const ChannelRecord &channel)
{
    return statusName(channel.status) + (channel.remark.empty() ? "" : ": " + channel.remark);
}

std::string durationWords(Micros interval)
{
    return interval.count() == 0 ? "back to back" : durationText(interval) + " apart";
}

std::string headline(const CalibrationRecord &record)
{
    std::string text = "module";
    if (record.identity)
        text += ' ' + std::to_string(*record.identity);
    text += " at station " + std::to_string(record.station);
    if (record.inputType)
        text += ", input " + inputTypeName(*record.inputType);
    text += "; " + std::to_string(record.samples) + " readings a point, "
            + durationWords(record.interval) + (record.dryRun ? "; dry run, nothing written" : "")
            + '\n';
    return text;
}

std::string conversions(const CalibrationRecord &record)
{
    std::string text;
    const auto line = [&](int channel,
                          const std::optional<Thousandths> &ohms,
                          const std::optional<Thousandths> &degrees) {
        if (!ohms || !degrees || !record.inputType)
            return;
        text += rules::channelName(channel) + " at " + thousandthsText(*ohms)
                + " ohm: " + thousandthsText(*degrees) + " degrees of a "
                + inputTypeName(*record.inputType) + " (IEC 60751)\n";
    };
    for (const ChannelRecord &channel : record.channels) {
        line(channel.channel, channel.referenceOhms, channel.reference);
        line(channel.channel, channel.checkOhms, channel.check);
    }
    return text;
}

std::string trimTable(const CalibrationRecord &record)
{
    std::string text = padded("channel", kChannelWidth) + padded("reference", kNumberWidth)
                       + padded("as found", kNumberWidth) + padded("spread", kSpreadWidth)
                       + padded("error", kSpreadWidth) + padded("offset", kOffsetWidth)
                       + padded("as left", kNumberWidth) + padded("spread", kSpreadWidth)
                       + padded("error", kSpreadWidth) + "status\n";
    for (const ChannelRecord &channel : record.channels) {
        if (!channel.hasReference())
            continue;
        text += padded(rules::channelName(channel.channel), kChannelWidth)
                + padded(pointText(channel.reference, channel.referenceOhms), kNumberWidth)
                + padded(meanText(channel.asFound), kNumberWidth)
                + padded(spreadText(channel.asFound), kSpreadWidth)
                + padded(errorText(channel.asFound, channel.reference, true), kSpreadWidth)
                + padded(offsetChange(channel), kOffsetWidth)
                + padded(meanText(channel.asLeft), kNumberWidth)
                + padded(spreadText(channel.asLeft), kSpreadWidth)
                + padded(errorText(channel.asLeft, channel.reference, true), kSpreadWidth)
                + statusLine(channel) + '\n';
    }
    return text;
}

std::string checkTable(const CalibrationRecord &record)
{
    std::string text = padded("check", kChannelWidth) + padded("reference", kNumberWidth)
                       + padded("reading", kNumberWidth) + padded("spread", kSpreadWidth)
                       + padded("error", kSpreadWidth) + '\n';
    for (const ChannelRecord &channel : record.channels) {
        if (!channel.hasCheck())
            continue;
        std::string line = padded(rules::channelName(channel.channel), kChannelWidth)
                           + padded(pointText(channel.check, channel.checkOhms), kNumberWidth)
                           + padded(meanText(channel.atCheck), kNumberWidth)
                           + padded(spreadText(channel.atCheck), kSpreadWidth)
                           + padded(errorText(channel.atCheck, channel.check, true), kSpreadWidth);
        if (!channel.hasReference())
            line += statusLine(channel) + ' ';
        line += channel.atCheck.count() == 0 ? "not read" : channel.warning;
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}

QJsonValue jsonNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(jsonDegrees(*value)) : QJsonValue();
}

QJsonValue jsonThousandths(const std::optional<Thousandths> &value)
{
    return value ? QJsonValue(static_cast<double>(*value) / 1000.0) : QJsonValue();
}

QJsonValue jsonTenths(const std::optional<long long> &tenths)
{
    return tenths ? QJsonValue(static_cast<double>(*tenths) / 10.0) : QJsonValue();
}

std::optional<double> meanOf(const Readings &readings)
{
    return hasMean(readings) ? std::optional<double>(readings.meanDegrees()) : std::nullopt;
}

std::optional<double> errorOf(const Readings &readings, const std::optional<Thousandths> &reference)
{
    return hasMean(readings) && reference ? std::optional<double>(readings.errorDegrees(*reference))
                                          : std::nullopt;
}

std::optional<long long> spreadOf(const Readings &readings)
{
    return hasMean(readings) ? std::optional<long long>(readings.spreadTenths()) : std::nullopt;
}

QJsonArray readingsJson(const Readings &readings)
{
    QJsonArray values;
    for (const std::uint16_t value : readings.values())
        values.append(jsonTemperature(value));
    return values;
}

// The keys of one point's mean, spread, readings and error.
struct PointKeys
{
    const char *mean;
    const char *spread;
    const char *readings;
    const char *error;
};

void addPoint(QJsonObject &json,
              const PointKeys &keys,
              const Readings &readings,
              const std::optional<Thousandths> &reference)
{
    json[keys.mean] = jsonNumber(meanOf(readings));
    json[keys.spread] = jsonTenths(spreadOf(readings));
    json[keys.readings] = readingsJson(readings);
    json[keys.error] = jsonNumber(errorOf(readings, reference));
}

QJsonObject channelJson(const ChannelRecord &channel)
{
    QJsonObject json{{"channel", channel.channel},
                     {"reference", jsonThousandths(channel.reference)},
                     {"reference-ohms", jsonThousandths(channel.referenceOhms)},
                     {"check", jsonThousandths(channel.check)},
                     {"check-ohms", jsonThousandths(channel.checkOhms)},
                     {"status", QString::fromStdString(statusName(channel.status))},
                     {"remark", QString::fromStdString(channel.remark)},
                     {"warning", QString::fromStdString(channel.warning)}};
    addPoint(json,
             {"as-found", "as-found-spread", "as-found-readings", "error-as-found"},
             channel.asFound,
             channel.reference);
    addPoint(json,
             {"as-left", "as-left-spread", "as-left-readings", "error-as-left"},
             channel.asLeft,
             channel.reference);
    addPoint(json,
             {"check-reading", "check-spread", "check-readings", "check-error"},
             channel.atCheck,
             channel.check);
    const bool refused = isRefusedTrim(channel);
    json["old-offset"] = jsonTenths(
        channel.trim ? std::optional<long long>(channel.trim->oldOffsetTenths) : std::nullopt);
    json["new-offset"] = jsonTenths(channel.trim && !refused
                                        ? std::optional<long long>(channel.trim->newOffsetTenths)
                                        : std::nullopt);
    return json;
}

std::string csvRow(const CalibrationRecord &record, const ChannelRecord &channel)
{
    const std::vector<std::string> fields = {
        isoTimestamp(record.time),
        std::to_string(record.station),
        record.identity ? std::to_string(*record.identity) : std::string(),
        record.inputType ? inputTypeName(*record.inputType) : std::string(),
        rules::channelName(channel.channel),
        optionalText(channel.reference),
        optionalText(channel.referenceOhms),
        hasMean(channel.asFound) ? meanText(channel.asFound) : std::string(),
        spreadText(channel.asFound),
        errorText(channel.asFound, channel.reference, false),
        oldOffsetText(channel),
        newOffsetText(channel),
        hasMean(channel.asLeft) ? meanText(channel.asLeft) : std::string(),
        spreadText(channel.asLeft),
        errorText(channel.asLeft, channel.reference, false),
        optionalText(channel.check),
        optionalText(channel.checkOhms),
        hasMean(channel.atCheck) ? meanText(channel.atCheck) : std::string(),
        spreadText(channel.atCheck),
        errorText(channel.atCheck, channel.check, false),
        std::to_string(record.samples),
        statusName(channel.status),
        channel.remark,
        channel.warning,
        record.referenceId,
        record.referenceDue.value_or(std::string()),
        record.technician,
        record.tool,
    };
    std::string line;
    for (const std::string &field : fields)
        line += (line.empty() ? "" : ",") + csvField(field);
    return line + '\n';
}

} // namespace

std::string statusName(ChannelStatus status)
{
    switch (status) {
    case ChannelStatus::CheckOnly:
        return "checked";
    case ChannelStatus::Planned:
        return "dry run";
    case ChannelStatus::Refused:
        return "refused";
    case ChannelStatus::NotWritten:
        return "not written";
    case ChannelStatus::Unconfirmed:
        return "write unconfirmed";
    case ChannelStatus::Written:
        return "written (as left not read)";
    case ChannelStatus::ReadBackFailed:
        return "written (not read back)";
    case ChannelStatus::ReadBackDiffers:
        return "reads back another offset";
    case ChannelStatus::Kept:
        return "kept";
    case ChannelStatus::Adjusted:
        return "adjusted";
    case ChannelStatus::OffAfterTrim:
        return "off after the trim";
    }
    return "unknown";
}

bool ChannelRecord::wasWritten() const
{
    switch (status) {
    case ChannelStatus::Written:
    case ChannelStatus::ReadBackFailed:
    case ChannelStatus::ReadBackDiffers:
    case ChannelStatus::Adjusted:
        return true;
    case ChannelStatus::OffAfterTrim:
        return trim && trim->verdict == Verdict::Adjust;
    default:
        return false;
    }
}

std::optional<calibration::ExactError> ChannelRecord::errorAtReference() const
{
    if (!reference)
        return std::nullopt;
    if (hasMean(asLeft))
        return asLeft.error(*reference);
    if (wasWritten() || status == ChannelStatus::Unconfirmed || !hasMean(asFound))
        return std::nullopt;
    return asFound.error(*reference);
}

std::string inputTypeName(std::uint16_t inputType)
{
    return formatValue(Setting::InputType, inputType);
}

std::string recordText(const CalibrationRecord &record)
{
    std::string text = headline(record) + conversions(record);
    const bool trims = std::any_of(record.channels.begin(),
                                   record.channels.end(),
                                   [](const ChannelRecord &c) { return c.hasReference(); });
    const bool checks = std::any_of(record.channels.begin(),
                                    record.channels.end(),
                                    [](const ChannelRecord &c) { return c.hasCheck(); });
    if (trims)
        text += '\n' + trimTable(record);
    if (checks)
        text += '\n' + checkTable(record);
    return text;
}

QJsonObject recordJson(const CalibrationRecord &record)
{
    QJsonArray channels;
    for (const ChannelRecord &channel : record.channels)
        channels.append(channelJson(channel));
    const auto text = [](const std::string &value) { return QString::fromStdString(value); };
    return QJsonObject{
        {"time", text(isoTimestamp(record.time))},
        {"station", record.station},
        {"id", record.identity ? QJsonValue(*record.identity) : QJsonValue()},
        {"type",
         record.inputType ? QJsonValue(text(inputTypeName(*record.inputType))) : QJsonValue()},
        {"samples", record.samples},
        {"interval", static_cast<double>(record.interval.count()) / 1e6},
        {"max-spread", record.maxSpreadTenths / 10.0},
        {"tolerance", static_cast<double>(record.tolerance) / 1000.0},
        {"dry-run", record.dryRun},
        {"reference-id", text(record.referenceId)},
        {"reference-due",
         record.referenceDue ? QJsonValue(text(*record.referenceDue)) : QJsonValue()},
        {"technician", text(record.technician)},
        {"tool", text(record.tool)},
        {"channels", channels},
    };
}

std::string recordCsvHeader()
{
    std::string header;
    for (const char *column : kCsvColumns)
        header += (header.empty() ? "" : ",") + std::string(column);
    return header + '\n';
}

std::string recordCsvRows(const CalibrationRecord &record)
{
    std::string rows;
    for (const ChannelRecord &channel : record.channels)
        rows += csvRow(record, channel);
    return rows;
}

} // namespace tqm::ctl
