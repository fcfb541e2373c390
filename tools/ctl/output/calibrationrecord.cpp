// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/calibrationrecord.h"

#include "commands/commands.h"
#include "module/settings.h"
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

// The tables' columns, so that a row of the trim's with its widest values fits a
// terminal of 80 columns; the status and why come below the table.
constexpr std::size_t kLineWidth = 80;
// The widths count the blanks that part one column from the next. Those before the last column add
// up to 73, so a trim row leaves 7 characters for its unpadded last error cell.
constexpr std::size_t kChannelWidth = 8;
constexpr std::size_t kReferenceWidth = 10;
constexpr std::size_t kReadingWidth = 9;
constexpr std::size_t kSpreadWidth = 7;
constexpr std::size_t kErrorWidth = 8;
// This column holds offsetChange's "old -> new", the widest cell of a trim row, so it is wider
// than the reading columns.
constexpr std::size_t kOffsetWidth = 15;

// Degrees to the hundredth, "-0.00" as "0.00"; with `sign` a plus before the others
// (nothing before a zero).
std::string hundredthsText(double degrees, bool sign = false)
{
    // Rounding comes before the zero test, so a value that rounds to zero takes the early return.
    // For example, -0.004 becomes round(-0.4) / 100, a minus zero; that equals 0.0 and gives
    // "0.00" rather than "-0.00", and with `sign` it gives no "+0.00" either.
    const double rounded = std::round(degrees * 100.0) / 100.0;
    char text[32];
    if (rounded == 0.0)
        return "0.00"; // no minus zero, no sign
    // With `sign`, 1.234 rounds to 1.23 and prints as "+1.23", and -1.236 prints as "-1.24".
    std::snprintf(text, sizeof text, sign ? "%+.2f" : "%.2f", rounded);
    return text;
}

// `text` in lines of at most kLineWidth, broken at blanks, those after the first
// indented by `indent`; a word longer than a line stays whole.
std::string wrapped(const std::string &text, std::size_t indent)
{
    // `lines` gathers the finished lines, each with its newline; `line` is the one being filled.
    std::string lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        // Words are split at single blanks, so two blanks in a row give an empty word; that word
        // still adds a blank to the line.
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // After the last word `end` is text.size(), so `start` passes the end and the loop stops.
        start = end + 1;
        // Because `line` must be non-empty, a word longer than kLineWidth starts a line of its own
        // and no empty line is put before it. The indent counts toward the width of the lines
        // after the first.
        if (!line.empty() && line.size() + 1 + word.size() > kLineWidth) {
            lines += line + '\n';
            line = std::string(indent, ' ') + word;
        } else {
            line += (line.empty() ? "" : " ") + word;
        }
    }
    // The result always ends with a newline; empty text gives just "\n".
    return lines + line + '\n';
}

// Means, spreads, errors and deviations are shown only when there is at least one reading and the
// readings are not in error.
bool hasMean(const Readings &readings)
{
    return readings.count() > 0 && !readings.inError();
}

// The mean as text; "error" for readings in error, nothing without readings.
std::string meanText(const Readings &readings)
{
    // An empty cell for no readings keeps "not read" apart from "error" in the tables.
    if (readings.count() == 0)
        return {};
    return readings.inError() ? "error" : hundredthsText(readings.meanDegrees());
}

std::string spreadText(const Readings &readings)
{
    return hasMean(readings) ? rules::tenthsText(readings.spreadTenths()) : std::string();
}

// An error needs both a usable mean and a reference in degrees. A reference given only in ohms
// leaves it empty.
std::optional<double> errorOf(const Readings &readings, const std::optional<Thousandths> &reference)
{
    return hasMean(readings) && reference ? std::optional<double>(readings.errorDegrees(*reference))
                                          : std::nullopt;
}

std::string errorText(const Readings &readings,
                      const std::optional<Thousandths> &reference,
                      bool sign)
{
    const auto error = errorOf(readings, reference);
    return error ? hundredthsText(*error, sign) : std::string();
}

// The old offset is there whenever the channel has a trim record, even a disabled one.
std::optional<long long> oldOffset(const ChannelRecord &channel)
{
    return channel.trim ? std::optional<long long>(channel.trim->oldOffsetTenths) : std::nullopt;
}

// The offset the trim works out, written or not; nothing for a channel disabled or in
// error, for which none was.
std::optional<long long> plannedOffset(const ChannelRecord &channel)
{
    // Disabled and InError are the only verdicts without a worked-out offset; any other verdict
    // returns newOffsetTenths, whether or not it was written.
    if (!channel.trim || channel.trim->verdict == Verdict::Disabled
        || channel.trim->verdict == Verdict::InError)
        return std::nullopt;
    return channel.trim->newOffsetTenths;
}

// The offset written; nothing where none was.
std::optional<long long> newOffset(const ChannelRecord &channel)
{
    // This follows wasWritten, so for OffAfterTrim a new offset appears only when the verdict was
    // Adjust.
    return channel.wasWritten() ? plannedOffset(channel) : std::nullopt;
}

std::string tenthsText(const std::optional<long long> &tenths)
{
    // The tenths are narrowed to int for rules::tenthsText.
    return tenths ? rules::tenthsText(static_cast<int>(*tenths)) : std::string();
}

// The old offset, and the new one where it was written or a dry run would write it.
std::string offsetChange(const ChannelRecord &channel)
{
    if (!channel.trim)
        return {};
    // A dry-run channel shows an arrow only when the trim would change the offset. Keep and the
    // other verdicts show the old offset alone, as do channels that were not written.
    const bool planned = channel.status == ChannelStatus::Planned
                         && channel.trim->verdict == Verdict::Adjust;
    if (!channel.wasWritten() && !planned)
        return tenthsText(oldOffset(channel));
    // When written or planned, both offsets are joined by " -> ". This is the widest cell of the
    // trim row and the reason for kOffsetWidth.
    return tenthsText(oldOffset(channel)) + " -> " + tenthsText(plannedOffset(channel));
}

// Degrees, or a decade box's ohms that were never turned into degrees.
std::string pointText(const RecordedPoint &point)
{
    // Degrees win when both are known. Ohms appear only for a point with no degrees, marked " ohm"
    // so they are not read as a temperature.
    if (point.degrees)
        return thousandthsText(*point.degrees);
    return point.ohms ? thousandthsText(*point.ohms) + " ohm" : std::string();
}

// "CH2: refused: why", wrapped under its text.
std::string statusNote(const std::string &what, const std::string &status, const std::string &remark)
{
    // The head's length becomes the indent, so a status note that wraps carries on under the text
    // after "CH2: " and not under the channel name.
    const std::string head = what + ": ";
    return wrapped(head + status + (remark.empty() ? "" : ": " + remark), head.size());
}

std::string durationWords(Micros interval)
{
    // An interval of zero means the readings were taken one right after another, so it gets words
    // of its own rather than a zero duration.
    return interval.count() == 0 ? "back to back" : durationText(interval) + " apart";
}

std::string headline(const CalibrationRecord &record)
{
    // The headline is built as one sentence and wrapped at 80 columns, with its later lines
    // indented by two.
    std::string text = "module";
    if (record.identity)
        text += ' ' + std::to_string(*record.identity);
    text += " at station " + std::to_string(record.station);
    if (record.inputType)
        text += ", input " + inputTypeName(*record.inputType);
    text += "; " + std::to_string(record.samples) + " readings a point, "
            + durationWords(record.interval) + (record.dryRun ? "; dry run, nothing written" : "");
    return wrapped(text, 2);
}

std::string conversions(const CalibrationRecord &record)
{
    std::string text;
    // Only points with ohms, degrees and a known input type get a line, that is, decade-box points
    // turned into degrees. A point given in degrees alone says nothing here.
    const auto line = [&](int channel, const RecordedPoint &point) {
        if (!point.ohms || !point.degrees || !record.inputType)
            return;
        text += rules::channelName(channel) + " at " + thousandthsText(*point.ohms)
                + " ohm: " + thousandthsText(*point.degrees) + " degrees of a "
                + inputTypeName(*record.inputType) + " (IEC 60751)\n";
    };
    // Each channel's reference is listed first, then its check points in their order.
    for (const ChannelRecord &channel : record.channels) {
        line(channel.channel, channel.reference);
        for (const CheckRecord &check : channel.checks)
            line(channel.channel, check.point);
    }
    return text;
}

// The numbers a row a channel, then each channel's status and why.
std::string trimTable(const CalibrationRecord &record)
{
    // The header uses the same widths as the rows so the columns line up; like the rows, it leaves
    // its last column unpadded.
    std::string text = padded("channel", kChannelWidth) + padded("reference", kReferenceWidth)
                       + padded("as found", kReadingWidth) + padded("spread", kSpreadWidth)
                       + padded("error", kErrorWidth) + padded("offset", kOffsetWidth)
                       + padded("as left", kReadingWidth) + padded("spread", kSpreadWidth)
                       + "error\n";
    std::string notes;
    for (const ChannelRecord &channel : record.channels) {
        // A channel that was only checked gets neither a trim row nor a status note; its checks
        // appear in checkTable.
        if (!channel.hasReference())
            continue;
        const auto &reference = channel.reference.degrees;
        const std::string row = padded(rules::channelName(channel.channel), kChannelWidth)
                                + padded(pointText(channel.reference), kReferenceWidth)
                                + padded(meanText(channel.asFound), kReadingWidth)
                                + padded(spreadText(channel.asFound), kSpreadWidth)
                                + padded(errorText(channel.asFound, reference, true), kErrorWidth)
                                + padded(offsetChange(channel), kOffsetWidth)
                                + padded(meanText(channel.asLeft), kReadingWidth)
                                + padded(spreadText(channel.asLeft), kSpreadWidth)
                                + errorText(channel.asLeft, reference, true);
        // Empty cells at the end of a row would leave trailing blanks, so everything after the
        // last non-blank is cut off.
        text += row.substr(0, row.find_last_not_of(' ') + 1) + '\n';
        notes += statusNote(rules::channelName(channel.channel),
                            statusName(channel.status),
                            channel.remark);
    }
    // A blank line parts the table from the notes, and every channel with a reference has a note.
    return text + '\n' + notes;
}

// A row a check point with its status, then why those that failed did.
std::string checkTable(const CalibrationRecord &record)
{
    std::string text = padded("check", kChannelWidth) + padded("reference", kReferenceWidth)
                       + padded("reading", kReadingWidth) + padded("spread", kSpreadWidth)
                       + padded("error", kErrorWidth) + "status\n";
    std::string notes;
    for (const ChannelRecord &channel : record.channels) {
        for (const CheckRecord &check : channel.checks) {
            text += padded(rules::channelName(channel.channel), kChannelWidth)
                    + padded(pointText(check.point), kReferenceWidth)
                    + padded(meanText(check.readings), kReadingWidth)
                    + padded(spreadText(check.readings), kSpreadWidth)
                    + padded(errorText(check.readings, check.point.degrees, true), kErrorWidth)
                    + statusName(check.status) + '\n';
            // Unlike the trim table, only check points with a remark get a note.
            if (!check.remark.empty())
                notes += statusNote(rules::channelName(channel.channel) + " at "
                                        + pointText(check.point),
                                    statusName(check.status),
                                    check.remark);
        }
    }
    // Without notes there is no trailing blank line.
    return notes.empty() ? text : text + '\n' + notes;
}

// --- the cells of the fields -----------------------------------------------------------

RecordCell none()
{
    return {};
}

RecordCell textCell(const std::string &text)
{
    // The same text goes into the CSV field and the JSON string.
    return {text, QString::fromStdString(text)};
}

RecordCell optionalTextCell(const std::optional<std::string> &text)
{
    return text ? textCell(*text) : none();
}

RecordCell wholeCell(std::optional<long long> value)
{
    if (!value)
        return none();
    return {std::to_string(*value), QJsonValue(static_cast<double>(*value))};
}

RecordCell thousandthsCell(const std::optional<Thousandths> &value)
{
    if (!value)
        return none();
    // For example, 20125 thousandths is written with thousandthsText and becomes 20.125 in JSON.
    return {thousandthsText(*value), static_cast<double>(*value) / 1000.0};
}

RecordCell tenthsCell(const std::optional<long long> &tenths)
{
    if (!tenths)
        return none();
    // For example, -105 tenths becomes -10.5 in JSON.
    return {tenthsText(tenths), static_cast<double>(*tenths) / 10.0};
}

// A temperature worked out from readings: two decimals in the file, three in JSON.
RecordCell degreesCell(const std::optional<double> &degrees)
{
    if (!degrees)
        return none();
    // For example, 20.1234 degrees is "20.12" in the CSV and 20.123 in JSON.
    return {hundredthsText(*degrees), std::round(*degrees * 1000.0) / 1000.0};
}

RecordCell meanCell(const Readings &readings)
{
    return degreesCell(hasMean(readings) ? std::optional<double>(readings.meanDegrees())
                                         : std::nullopt);
}

RecordCell spreadCell(const Readings &readings)
{
    return tenthsCell(hasMean(readings) ? std::optional<long long>(readings.spreadTenths())
                                        : std::nullopt);
}

// The readings' standard deviation: three decimals in the file and in JSON.
RecordCell deviationCell(const Readings &readings)
{
    if (!hasMean(readings))
        return none();
    // The deviation is rounded to whole thousandths before formatting, so 0.0456 degrees becomes
    // 46 thousandths, 0.046 in JSON.
    return thousandthsCell(std::llround(readings.standardDeviationDegrees() * 1000.0));
}

// A register's temperature: its tenths, or "error" (null in JSON).
RecordCell temperatureCell(const std::optional<std::uint16_t> &value)
{
    if (!value)
        return none();
    return {formatTemperature(*value), jsonTemperature(*value)};
}

// Seconds, as many decimals as they take: "1", "0.5".
RecordCell secondsCell(Micros duration)
{
    // Microseconds become seconds, printed to six decimals, the precision of a microsecond.
    const double seconds = static_cast<double>(duration.count()) / 1e6;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.6f", seconds);
    std::string text = digits;
    // Trailing zeros go, then a bare point. For example, 500000 gives "0.500000", then "0.5";
    // 1000000 gives "1.000000", then "1.", then "1"; 0 gives "0.000000", then "0.", then "0".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return {text, seconds};
}

// Whether the readings were within the tolerance of the reference as they were found,
// before any trim; nothing for readings in error or without a reference.
std::optional<std::string> toleranceVerdict(const Readings &readings,
                                            const std::optional<Thousandths> &reference,
                                            Thousandths tolerance)
{
    if (!hasMean(readings) || !reference)
        return std::nullopt;
    // Only the as-found readings are judged, so the verdict holds even when the trim then changed
    // the offset.
    return readings.error(*reference).beyond(tolerance) ? "out of tolerance" : "in tolerance";
}

RecordCell readingsCell(const Readings &readings)
{
    QJsonArray values;
    // Each raw register value goes in, not the mean, and jsonTemperature converts every one.
    for (const std::uint16_t value : readings.values())
        values.append(jsonTemperature(value));
    // The text is left empty: the readings are a JSON array only, and the fields using this cell
    // are JSON-only.
    return {{}, values};
}

// The readings of the row's check point; none without one.
const Readings &checkReadings(const RecordRow &row)
{
    // A reference must outlive the call, so rows without a check get this one static empty
    // Readings object.
    static const Readings noReadings;
    return row.check ? row.check->readings : noReadings;
}

std::optional<Thousandths> checkDegrees(const RecordRow &row)
{
    return row.check ? row.check->point.degrees : std::nullopt;
}

// A row's own status: its check point's, or its trim's; none for a channel that was
// only checked.
RecordCell statusCell(const RecordRow &row)
{
    // A check row reports its check's status and a trim row its channel's status. A channel that
    // was only checked has no trim status of its own.
    if (row.check)
        return textCell(statusName(row.check->status));
    return row.channel.hasReference() ? textCell(statusName(row.channel.status)) : none();
}

// The CSV header and every CSV row walk this vector in order, so the place of an entry is its
// column. An entry's scope decides which rows fill it and which JSON object gets it, and its
// outputs, where given, limit it to the CSV or the JSON.
const std::vector<RecordField> kFields = {
    {"time",
     FieldScope::Run,
     [](const RecordRow &row) { return textCell(isoTimestamp(row.record.time)); }},
    {"station", FieldScope::Run, [](const RecordRow &row) { return wholeCell(row.record.station); }},
    {"id",
     FieldScope::Run,
     [](const RecordRow &row) {
         // The identity is widened to long long so wholeCell can take it; without one, the cell is
         // empty.
         return wholeCell(row.record.identity ? std::optional<long long>(*row.record.identity)
                                              : std::nullopt);
     }},
    {"type",
     FieldScope::Run,
     [](const RecordRow &row) {
         return optionalTextCell(row.record.inputType
                                     ? std::optional(inputTypeName(*row.record.inputType))
                                     : std::nullopt);
     }},
    {"channel",
     FieldScope::Channel,
     [](const RecordRow &row) {
         // The CSV gets the channel's name, the JSON its number.
         return RecordCell{rules::channelName(row.channel.channel), row.channel.channel};
     }},
    {"point",
     FieldScope::Channel,
     [](const RecordRow &row) { return textCell(row.check ? "check" : "trim"); },
     Outputs::Csv},
    {"reference",
     FieldScope::Trim,
     [](const RecordRow &row) { return thousandthsCell(row.channel.reference.degrees); }},
    {"reference_ohms",
     FieldScope::Trim,
     [](const RecordRow &row) { return thousandthsCell(row.channel.reference.ohms); }},
    {"as_found",
     FieldScope::Trim,
     [](const RecordRow &row) { return meanCell(row.channel.asFound); }},
    {"as_found_spread",
     FieldScope::Trim,
     [](const RecordRow &row) { return spreadCell(row.channel.asFound); }},
    {"as_found_readings",
     FieldScope::Trim,
     [](const RecordRow &row) { return readingsCell(row.channel.asFound); },
     Outputs::Json},
    {"error_as_found",
     FieldScope::Trim,
     [](const RecordRow &row) {
         return degreesCell(errorOf(row.channel.asFound, row.channel.reference.degrees));
     }},
    {"old_offset",
     FieldScope::Trim,
     [](const RecordRow &row) { return tenthsCell(oldOffset(row.channel)); }},
    {"new_offset",
     FieldScope::Trim,
     [](const RecordRow &row) { return tenthsCell(newOffset(row.channel)); }},
    {"as_left", FieldScope::Trim, [](const RecordRow &row) { return meanCell(row.channel.asLeft); }},
    {"as_left_spread",
     FieldScope::Trim,
     [](const RecordRow &row) { return spreadCell(row.channel.asLeft); }},
    {"as_left_readings",
     FieldScope::Trim,
     [](const RecordRow &row) { return readingsCell(row.channel.asLeft); },
     Outputs::Json},
    {"error_as_left",
     FieldScope::Trim,
     [](const RecordRow &row) {
         return degreesCell(errorOf(row.channel.asLeft, row.channel.reference.degrees));
     }},
    {"check",
     FieldScope::Check,
     [](const RecordRow &row) { return thousandthsCell(checkDegrees(row)); }},
    {"check_ohms",
     FieldScope::Check,
     [](const RecordRow &row) {
         return thousandthsCell(row.check ? row.check->point.ohms : std::nullopt);
     }},
    {"check_reading",
     FieldScope::Check,
     [](const RecordRow &row) { return meanCell(checkReadings(row)); }},
    {"check_spread",
     FieldScope::Check,
     [](const RecordRow &row) { return spreadCell(checkReadings(row)); }},
    {"check_readings",
     FieldScope::Check,
     [](const RecordRow &row) { return readingsCell(checkReadings(row)); },
     Outputs::Json},
    {"check_error",
     FieldScope::Check,
     [](const RecordRow &row) {
         return degreesCell(errorOf(checkReadings(row), checkDegrees(row)));
     }},
    {"samples", FieldScope::Run, [](const RecordRow &row) { return wholeCell(row.record.samples); }},
    {"dry_run",
     FieldScope::Run,
     [](const RecordRow &row) {
         // This is JSON-only, as a boolean; its text is empty.
         return RecordCell{{}, row.record.dryRun};
     },
     Outputs::Json},
    {"status", FieldScope::Row, [](const RecordRow &row) { return statusCell(row); }},
    {"remark",
     FieldScope::Row,
     [](const RecordRow &row) {
         // A check row takes its check's remark and a trim row its channel's remark, so each row
         // explains its own status.
         return textCell(row.check ? row.check->remark : row.channel.remark);
     }},
    {"result",
     FieldScope::Channel,
     [](const RecordRow &row) { return textCell(row.channel.result()); },
     Outputs::Json},
    {"reference_id",
     FieldScope::Run,
     [](const RecordRow &row) { return textCell(row.record.referenceId); }},
    {"reference_due",
     FieldScope::Run,
     [](const RecordRow &row) { return optionalTextCell(row.record.referenceDue); }},
    {"technician",
     FieldScope::Run,
     [](const RecordRow &row) { return textCell(row.record.technician); }},
    {"tool", FieldScope::Run, [](const RecordRow &row) { return textCell(row.record.tool); }},
    // Added since the first records: after the others, so that a reader of the
    // columns by their place reads older files as before.
    {"planned_offset",
     FieldScope::Trim,
     [](const RecordRow &row) { return tenthsCell(plannedOffset(row.channel)); }},
    {"tolerance",
     FieldScope::Run,
     [](const RecordRow &row) { return thousandthsCell(row.record.tolerance); }},
    {"max_spread",
     FieldScope::Run,
     [](const RecordRow &row) { return tenthsCell(row.record.limits.maxSpreadTenths); }},
    {"max_correction",
     FieldScope::Run,
     [](const RecordRow &row) { return tenthsCell(row.record.limits.maxCorrectionTenths); }},
    {"interval",
     FieldScope::Run,
     [](const RecordRow &row) { return secondsCell(row.record.interval); }},
    {"resolution",
     FieldScope::Run,
     [](const RecordRow &) {
         // The resolution comes from constants, so every row of a run repeats the same value.
         return tenthsCell(calibration::kResolution / calibration::kThousandthsPerTenth);
     }},
    {"module_temperature",
     FieldScope::Run,
     [](const RecordRow &row) { return temperatureCell(row.record.moduleTemperature); }},
    {"as_found_stddev",
     FieldScope::Trim,
     [](const RecordRow &row) { return deviationCell(row.channel.asFound); }},
    {"as_found_verdict",
     FieldScope::Trim,
     [](const RecordRow &row) {
         return optionalTextCell(toleranceVerdict(row.channel.asFound,
                                                  row.channel.reference.degrees,
                                                  row.record.tolerance));
     }},
    {"as_left_stddev",
     FieldScope::Trim,
     [](const RecordRow &row) { return deviationCell(row.channel.asLeft); }},
    {"check_stddev",
     FieldScope::Check,
     [](const RecordRow &row) { return deviationCell(checkReadings(row)); }},
    {"reference_overdue",
     FieldScope::Run,
     [](const RecordRow &row) {
         const auto &overdue = row.record.referenceOverdue;
         if (!overdue)
             return none();
         // The CSV gets "yes" or "no" and the JSON a boolean; when it is not known, both are
         // empty.
         return RecordCell{*overdue ? "yes" : "no", *overdue};
     }},
};

QString jsonKey(const char *name)
{
    // For example, "as_found_spread" becomes the JSON key "as-found-spread".
    return QString::fromLatin1(name).replace('_', '-');
}

bool inJson(const RecordField &field, FieldScope scope)
{
    // A field reaches a JSON object only if its scope is the one asked for and it is marked for
    // JSON.
    return field.scope == scope && (field.outputs & Outputs::Json) != 0;
}

void addFields(QJsonObject &json, const RecordRow &row, std::initializer_list<FieldScope> scopes)
{
    // A field has one scope, so with distinct scopes in `scopes` each field is written at most
    // once per object.
    for (const RecordField &field : kFields) {
        for (const FieldScope scope : scopes) {
            if (inJson(field, scope))
                json[jsonKey(field.name)] = field.value(row).json;
        }
    }
}

// A check row leaves the trim's cells empty, a trim row those of the checks.
bool belongsTo(const RecordField &field, const RecordRow &row)
{
    // Run, Channel and Row fields fill every CSV row. For example, a check row leaves "as_found"
    // empty, and a trim row leaves "check_reading" empty.
    return (field.outputs & Outputs::Csv) != 0
           && field.scope != (row.check ? FieldScope::Trim : FieldScope::Check);
}

} // namespace

std::string statusName(ChannelStatus status)
{
    // A status outside these cases falls through to "unknown".
    switch (status) {
    case ChannelStatus::Planned:
        return "dry run";
    case ChannelStatus::Refused:
        return "refused";
    case ChannelStatus::NotWritten:
        return "not written";
    case ChannelStatus::Unconfirmed:
        return "write unconfirmed";
    case ChannelStatus::WriteRefused:
        return "write refused";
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

std::string statusName(CheckStatus status)
{
    switch (status) {
    case CheckStatus::NotRead:
        return "not read";
    case CheckStatus::Passed:
        return "checked";
    case CheckStatus::Failed:
        return "check failed";
    }
    return "unknown";
}

bool ChannelRecord::checkFailed() const
{
    return std::any_of(checks.begin(), checks.end(), [](const CheckRecord &check) {
        return check.status == CheckStatus::Failed;
    });
}

std::string ChannelRecord::result() const
{
    // A failed check outranks the trim. For example, a channel "adjusted" by its trim with one
    // failed check reports "check failed".
    if (checkFailed())
        return statusName(CheckStatus::Failed);
    if (hasReference())
        return statusName(status);
    // all_of holds for an empty list, so a channel with neither a reference nor checks reports
    // "checked".
    const bool allRead = std::all_of(checks.begin(), checks.end(), [](const CheckRecord &check) {
        return check.status == CheckStatus::Passed;
    });
    return statusName(allRead ? CheckStatus::Passed : CheckStatus::NotRead);
}

bool ChannelRecord::wasWritten() const
{
    // These statuses mean the new offset reached the module. OffAfterTrim counts only when the
    // trim meant to change it.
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
    if (!reference.degrees)
        return std::nullopt;
    // The as-left readings, when usable, were read after any write, so they show the error as
    // things stand.
    if (hasMean(asLeft))
        return asLeft.error(*reference.degrees);
    // After a write, or a write that may have happened, the as-found readings no longer match the
    // offset in force, so no error is given rather than a stale one.
    if (wasWritten() || status == ChannelStatus::Unconfirmed || !hasMean(asFound))
        return std::nullopt;
    return asFound.error(*reference.degrees);
}

std::string inputTypeName(std::uint16_t inputType)
{
    return formatValue(Setting::InputType, inputType);
}

const std::vector<RecordField> &recordFields()
{
    return kFields;
}

// Each channel gives its trim row, when it has a reference, and then one row per check, in the
// record's order. A channel with neither gives no row.
std::vector<RecordRow> recordRows(const CalibrationRecord &record)
{
    std::vector<RecordRow> rows;
    for (const ChannelRecord &channel : record.channels) {
        if (channel.hasReference())
            rows.push_back({record, channel});
        for (const CheckRecord &check : channel.checks)
            rows.push_back({record, channel, &check});
    }
    return rows;
}

std::string recordText(const CalibrationRecord &record)
{
    // Every record gets the headline and any ohm conversions; each table appears only if some
    // channel needs it.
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
    for (const ChannelRecord &channel : record.channels) {
        QJsonObject json;
        // The channel object takes its Row fields (status, remark) from the channel, since this
        // row has no check.
        addFields(json, {record, channel}, {FieldScope::Channel, FieldScope::Row, FieldScope::Trim});
        QJsonArray checks;
        for (const CheckRecord &check : channel.checks) {
            QJsonObject checkJson;
            // The check objects sit inside their channel's object under "checks".
            addFields(checkJson, {record, channel, &check}, {FieldScope::Row, FieldScope::Check});
            checks.append(checkJson);
        }
        json["checks"] = checks;
        channels.append(json);
    }
    QJsonObject json;
    const ChannelRecord noChannel;
    // Run fields read only the record, so a default ChannelRecord just fills out the RecordRow.
    addFields(json, {record, noChannel}, {FieldScope::Run});
    json["channels"] = channels;
    return json;
}

std::string recordCsvHeader()
{
    std::string header;
    for (const RecordField &field : kFields) {
        // The header uses the same filter and order as recordCsvRow, so the names and cells stay
        // in step.
        if ((field.outputs & Outputs::Csv) != 0)
            header += (header.empty() ? "" : ",") + std::string(field.name);
    }
    return header + '\n';
}

std::string recordCsvRow(const RecordRow &row)
{
    std::string line;
    bool first = true;
    for (const RecordField &field : kFields) {
        if ((field.outputs & Outputs::Csv) == 0)
            continue;
        line += (first ? "" : ",")
                + logcsv::csvField(belongsTo(field, row) ? field.value(row).text : "");
        first = false;
    }
    return line + '\n';
}

std::string RecordFile::open(const std::string &path)
{
    // This returns AppendedCsv's answer: empty when rows can be added, else the reason.
    return m_file.open(path,
                       recordCsvHeader(),
                       "its first line is not the header of a tqm7205ctl calibration record, so "
                       "rows would not fit its columns; give a new file");
}

bool RecordFile::add(const CalibrationRecord &record,
                     const std::function<bool(const RecordRow &)> &ready)
{
    // add can be called again and again as a run goes on. Rows not yet ready, rows written before,
    // and, after a failure, every row are skipped, so each row is written once at most.
    for (const RecordRow &row : recordRows(record)) {
        if (m_failed || !ready(row) || m_added.count(keyOf(row)) > 0)
            continue;
        if (m_file.write(recordCsvRow(row))) {
            m_added.insert(keyOf(row));
            continue;
        }
        m_failed = true;
        // The reason also says which of this run's rows did or did not reach the file, as contents
        // works out from m_added.
        m_error = m_file.error() + "; " + contents(record);
    }
    return !m_failed;
}

bool RecordFile::close()
{
    // A close failure is recorded only when nothing failed earlier, so the first error is the one
    // reported.
    if (!m_file.close() && !m_failed) {
        m_failed = true;
        m_error = m_file.error();
    }
    return !m_failed;
}

RecordFile::RowKey RecordFile::keyOf(const RecordRow &row)
{
    // The key is the channel number and the check's index in that channel's checks, with -1 for
    // the trim row. The pointer difference is valid because recordRows points each check row into
    // channel.checks, and an index still matches on a later call with the same record.
    return {row.channel.channel, row.check ? row.check - row.channel.checks.data() : -1};
}

std::string RecordFile::contents(const CalibrationRecord &record) const
{
    std::string in;
    std::string out;
    for (const RecordRow &row : recordRows(record)) {
        // Every row of the run is sorted into written or not, so a failure message can name those
        // only on standard output. For example: "it holds this run's rows of CH1; those of CH2 at
        // 100.000 are on standard output only".
        std::string &list = m_added.count(keyOf(row)) > 0 ? in : out;
        list += (list.empty() ? "" : ", ") + rules::channelName(row.channel.channel);
        if (row.check)
            list += " at " + pointText(row.check->point);
    }
    return (in.empty() ? "it holds none of this run's rows" : "it holds this run's rows of " + in)
           + (out.empty() ? "" : "; those of " + out + " are on standard output only");
}

} // namespace tqm::ctl
