// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a calibration: for each channel its reference, what it read before
// (as found), the offsets, what it read after (as left) and its checks at other
// temperatures, with what happened to it; and the module, the reference standard, the
// technician and the tool. As a table on stdout, as one JSON object, and as CSV rows
// for a file that a plant keeps. The CSV columns and the JSON keys come from one
// table of fields.
#pragma once

#include "line/clock.h"
#include "logcsv/appendedcsv.h"
#include "module/calibration.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tqm::ctl {

enum class ChannelStatus {
    Planned,         // --dry-run: worked out, nothing written
    Refused,         // not written, for the reason given
    NotWritten,      // not written: the run stopped before its turn
    Unconfirmed,     // the write got no good answer: the module may hold either offset
    WriteRefused,    // the module answered the write with an exception: it keeps the old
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
    std::optional<std::uint16_t> moduleTemperature; // its own, read at the start
    int samples = 0;
    Micros interval{0};
    calibration::TrimLimits limits;
    calibration::Thousandths tolerance = 0;
    bool dryRun = false;
    std::string referenceId;
    std::optional<std::string> referenceDue;
    std::optional<bool> referenceOverdue; // due before the run; nothing without a date
    std::string technician;
    std::string tool; // "tqm7205ctl 1.0.0"
    std::vector<ChannelRecord> channels;
};

// "pt100", "pt1000", "code N"
std::string inputTypeName(std::uint16_t inputType);

// One row of the record: a channel's trim, or one of its check points.
struct RecordRow
{
    const CalibrationRecord &record;
    const ChannelRecord &channel;
    const CheckRecord *check = nullptr; // nothing: the trim
};

// A value of the record as the CSV file writes it (empty for none) and as JSON has it
// (null for none).
struct RecordCell
{
    std::string text;
    QJsonValue json;
};

// Where a field belongs. In JSON: the run's at the top, a channel's and its trim's in
// the channel's object, a check point's in its object in the channel's "checks", a
// row's in both. In the CSV file: every row has the run's, the channel's and the
// row's; a trim row the trim's, a check row the check point's.
enum class FieldScope { Run, Channel, Row, Trim, Check };

namespace Outputs {
constexpr unsigned Csv = 1;
constexpr unsigned Json = 2;
} // namespace Outputs

struct RecordField
{
    const char *name; // the CSV column; the JSON key has '-' for '_'
    FieldScope scope;
    RecordCell (*value)(const RecordRow &row);
    unsigned outputs = Outputs::Csv | Outputs::Json;
};

// The fields in the CSV file's order.
const std::vector<RecordField> &recordFields();
// The rows of a record in the order a run makes them: a channel's trim, then its
// check points.
std::vector<RecordRow> recordRows(const CalibrationRecord &record);

std::string recordText(const CalibrationRecord &record);
QJsonObject recordJson(const CalibrationRecord &record);
// The CSV file's first line, with its newline, and a row of a record.
std::string recordCsvHeader();
std::string recordCsvRow(const RecordRow &row);

// The record file of a run, its rows added as they become final (a trim once its
// channels were read as left, a check point once it was read), each once and in one
// piece: a run cut short (Ctrl-C, a lost terminal) leaves what it did in the file.
class RecordFile
{
public:
    // Empty when the file is ready for rows; else why not. A new or empty file gets
    // the header; one with another first line is refused.
    std::string open(const std::string &path);
    // Adds the rows of `record` that `ready` takes and that are not in the file yet.
    // False when the file failed, now or before: nothing more is added then.
    bool add(const CalibrationRecord &record, const std::function<bool(const RecordRow &)> &ready);
    bool close();
    // Why the file failed, and which of the run's rows it holds.
    const std::string &error() const { return m_error; }

private:
    using RowKey = std::pair<int, std::ptrdiff_t>; // channel, check point (-1: the trim)

    static RowKey keyOf(const RecordRow &row);
    std::string contents(const CalibrationRecord &record) const;

    logcsv::AppendedCsv m_file;
    std::set<RowKey> m_added;
    bool m_failed = false;
    std::string m_error;
};

} // namespace tqm::ctl
