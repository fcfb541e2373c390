// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a calibration: for each channel its reference, what it read before
// (as found), the offsets, what it read after (as left) and the check at a second
// temperature, with what happened to it; and the module, the reference standard, the
// technician and the tool. As a table on stdout, as one JSON object, and as CSV rows,
// one a channel, for a file that a plant keeps.
#pragma once

#include "line/clock.h"
#include "module/calibration.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl {

enum class ChannelStatus {
    CheckOnly,       // no reference in this run: only read at its check point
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

// "adjusted", "refused", "dry run", …: words without a comma, for the CSV file.
std::string statusName(ChannelStatus status);

struct ChannelRecord
{
    int channel = 0;
    // The temperatures it is held at, in degrees; with a decade box, its resistance
    // (and the degrees once the module's input type gave them).
    std::optional<calibration::Thousandths> reference;
    std::optional<calibration::Thousandths> referenceOhms;
    std::optional<calibration::Thousandths> check;
    std::optional<calibration::Thousandths> checkOhms;

    calibration::Readings asFound;
    std::optional<calibration::Trim> trim; // once the module and the channel were read
    calibration::Readings asLeft;
    calibration::Readings atCheck;
    ChannelStatus status = ChannelStatus::NotWritten;
    std::string remark;  // why refused, what failed
    std::string warning; // what the check point shows

    bool hasReference() const { return reference || referenceOhms; }
    bool hasCheck() const { return check || checkOhms; }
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

std::string recordText(const CalibrationRecord &record);
QJsonObject recordJson(const CalibrationRecord &record);
// The CSV file's first line, with its newline, and the rows of a record, one a
// channel.
std::string recordCsvHeader();
std::string recordCsvRows(const CalibrationRecord &record);

} // namespace tqm::ctl
