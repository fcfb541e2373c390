// SPDX-License-Identifier: GPL-3.0-or-later
// log's rows in each of their forms: text on stdout, CSV, and JSON (stdout and the
// MQTT payload), and the CSV file they go into.
#pragma once

#include "line/clock.h"
#include "line/fault.h"
#include "logcsv/appendedcsv.h"
#include "logcsv/logcsv.h"
#include "module/moduleclient.h"

#include <QJsonObject>

#include <optional>
#include <string>

namespace tqm::ctl {

struct Row
{
    WallTime time; // when the reading started
    int station = 0;
    std::optional<std::uint16_t> identity; // of the module that answered, once read
    Result<Temperatures> reading;
    // The station's rows counted from 1, failed ones included: a gap is a row lost
    // on the way, which a skipped round never makes.
    std::uint64_t sequence = 0;
    // The module's switched-on channels, when read (--prom, Home Assistant).
    std::optional<ChannelEnables> enabled{};
};

// The unit of every temperature of a row.
constexpr const char *kTemperatureUnit = "°C";
// Keys of a JSON row that Home Assistant's templates read.
constexpr const char *kRowIdentityKey = "id";
constexpr const char *kRowTemperaturesKey = "temps";

using RowLayout = logcsv::Layout;

// "ok", "error CH3 CH7", or why the reading failed ("no answer").
std::string statusOf(const Row &row);

std::string csvRow(const Row &row, RowLayout layout);
std::string textHeader(RowLayout layout);
std::string textRow(const Row &row, RowLayout layout);
// The same keys in every row, null where there is no value: {"time", "station",
// "seq", "status", "id" (null until known), "unit", "temps" (null when the reading
// failed, each null in error), "message" (why the reading failed, else null)}
QJsonObject jsonRow(const Row &row);

// The CSV file: a new or empty one gets the header; an existing one with the same
// header is continued; one with another header is refused, so that no other log is
// mixed into it. Every row is flushed and checked, and goes to the file at the path:
// one moved away or removed meanwhile is left for it.
class CsvFile
{
public:
    explicit CsvFile(RowLayout layout)
        : m_layout(layout)
    {}

    // Empty when the file is ready for rows; else why not.
    std::string open(const std::string &path);
    bool writeRow(const Row &row);
    // The last row found the file moved away or removed (rotated, deleted).
    bool movedAway() const { return m_file.change() == logcsv::AppendedCsv::Change::MovedAway; }
    bool close() { return m_file.close(); }
    const std::string &error() const { return m_file.error(); }

private:
    RowLayout m_layout;
    logcsv::AppendedCsv m_file;
};

} // namespace tqm::ctl
