// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a calibration: for each channel its reference, what it read before
// (as found), the offsets, what it read after (as left) and its checks at other
// temperatures, with what happened to it; and the module, the reference standard, the
// technician and the tool. As a table on stdout, as one JSON object, and as CSV rows
// for a file that a plant keeps. The CSV columns and the JSON keys come from one
// table of fields.
#pragma once

#include "line/clock.h"
#include "module/calibration.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl {

enum class ChannelStatus {
    Planned,         // --dry-run: worked out, nothing written
    Refused,         // not written, for the reason given
    NotWritten,      // not written: the run stopped before its turn
    Unconfirmed,     // the write got no good answer: the module may hold either offset
    Written,         // written and read back; as left not read (the run stopped)
    ReadBackFailed,  // written; reading it back failed
    ReadBackDiffers, // written; it reads back another offset
    Kept,            // the module held the right offset already; as left within tolerance
    Adjusted,        // written, read back, and as left within tolerance of the reference
    OffAfterTrim,    // as left unstable or off the reference by more than the tolerance
};

// What a check point showed.
enum class CheckStatus {
    NotRead, // the run stopped before it
    Passed,  // within the tolerance
    Failed,  // off, a slope, unstable or in error there: not calibrated
};

// "adjusted", "refused", "dry run", "check failed", …: words without a comma, for the
// CSV file.
std::string statusName(ChannelStatus status);
std::string statusName(CheckStatus status);

// A temperature a channel is held at: degrees, or a decade box's resistance (and the
// degrees once the module's input type gave them).
struct RecordedPoint
{
    std::optional<calibration::Thousandths> degrees;
    std::optional<calibration::Thousandths> ohms;

    bool given() const { return degrees || ohms; }
};

// A channel read at a second temperature, to see the error the trim leaves there.
struct CheckRecord
{
    RecordedPoint point;
    calibration::Readings readings;
    CheckStatus status = CheckStatus::NotRead;
    std::string remark; // why it failed
};

struct ChannelRecord
{
    int channel = 0;
    RecordedPoint reference;
    calibration::Readings asFound;
    std::optional<calibration::Trim> trim; // once the module and the channel were read
    calibration::Readings asLeft;
    ChannelStatus status = ChannelStatus::NotWritten;
    std::string remark; // why refused, what failed
    std::vector<CheckRecord> checks;

    bool hasReference() const { return reference.given(); }
    bool hasCheck() const { return !checks.empty(); }
    bool checkFailed() const;
    // What came of the channel: its trim's status, or its checks' where one failed or
    // it had no reference.
    std::string result() const;
    // Whether the module was sent the new offset.
    bool wasWritten() const;
    // What the channel reads too much at the reference with the offset it holds at
    // the check: as left after a write, as found when nothing was written.
    std::optional<calibration::ExactError> errorAtReference() const;
};

struct CalibrationRecord
{
    WallTime time;
    int station = 0;
    std::optional<std::uint16_t> identity;
    std::optional<std::uint16_t> inputType;
    int samples = 0;
    Micros interval{0};
    int maxSpreadTenths = 0;
    calibration::Thousandths tolerance = 0;
    bool dryRun = false;
    std::string referenceId;
    std::optional<std::string> referenceDue;
    std::string technician;
    std::string tool; // "tqm7205ctl 1.0.0"
    std::vector<ChannelRecord> channels;
};

// "pt100", "pt1000", "code N"
std::string inputTypeName(std::uint16_t inputType);

// One row of the record: a channel, with the check point it is read at when there is one.
struct RecordRow
{
    const CalibrationRecord &record;
    const ChannelRecord &channel;
    const CheckRecord *check = nullptr;
};

// A value of the record as the CSV file writes it (empty for none) and as JSON has it
// (null for none).
struct RecordCell
{
    std::string text;
    QJsonValue json;
};

// Where a field belongs: to the whole run (the top of the JSON), to a channel, or to
// one of its check points (its object in the channel's "checks").
enum class FieldScope { Run, Channel, Check };

struct RecordField
{
    const char *name; // the CSV column; the JSON key has '-' for '_'
    FieldScope scope;
    RecordCell (*value)(const RecordRow &row);
    bool inCsv = true; // JSON-only fields: the readings, the run's settings
};

// The fields in the CSV file's order.
const std::vector<RecordField> &recordFields();
// The rows of a record: a channel each, at its first check point.
std::vector<RecordRow> recordRows(const CalibrationRecord &record);

std::string recordText(const CalibrationRecord &record);
QJsonObject recordJson(const CalibrationRecord &record);
// The CSV file's first line, with its newline, and a row of a record.
std::string recordCsvHeader();
std::string recordCsvRow(const RecordRow &row);
std::string recordCsvRows(const CalibrationRecord &record);

} // namespace tqm::ctl
