// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a CSV log: which first lines make a log, which lines are rows, and what a
// row holds.
#include "logreader.h"
#include "support/logfixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm::plot {
namespace {

using namespace fixture;

// Gives each test its own temporary directory, removed together with the fixture. logWith writes
// the text as log.csv there and returns the path to open.
class LogReaderTest : public ::testing::Test
{
protected:
    std::string logWith(const std::string &text)
    {
        const std::string path = m_dir.filePath("log.csv").toStdString();
        writeText(path, text);
        return path;
    }

    QTemporaryDir m_dir;
};

// The layout is checked only for Ok cases and defaults to the one-station layout, so only the bus
// cases set it.
struct OpenCase
{
    const char *name;
    std::string text;
    LogReader::Opened opened;
    logcsv::Layout layout = logcsv::Layout::OneStation;
};

class LogReaderOpen : public LogReaderTest, public ::testing::WithParamInterface<OpenCase>
{};

TEST_P(LogReaderOpen, TellsALogByItsFirstLine)
{
    LogReader reader;
    EXPECT_EQ(reader.open(logWith(GetParam().text)), GetParam().opened);
    if (GetParam().opened == LogReader::Opened::Ok) {
        EXPECT_EQ(reader.layout(), GetParam().layout);
    }
}

// A byte order mark and a CRLF ending still open as a bus log. A file with no line is Empty rather
// than NotALog, and a header with too few channels is not a log. A headerless file opens from its
// first row, taking its layout from that row's cells, so a row with three readings matches neither
// layout. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Headers,
    LogReaderOpen,
    ::testing::Values(
        OpenCase{"oneStation", kOneStationHeader, LogReader::Opened::Ok},
        OpenCase{"bus", kBusHeader, LogReader::Opened::Ok, logcsv::Layout::Bus},
        OpenCase{"savedBySpreadsheet",
                 "\xEF\xBB\xBF" + kBusHeader.substr(0, kBusHeader.size() - 1) + "\r\n",
                 LogReader::Opened::Ok,
                 logcsv::Layout::Bus},
        OpenCase{"noLineAtAll", "", LogReader::Opened::Empty},
        OpenCase{"otherCsv", "date,temperature\n2024-05-01,21.5\n", LogReader::Opened::NotALog},
        OpenCase{"fewerChannels", "time,CH1,CH2,status\n", LogReader::Opened::NotALog},
        // A log that lost its header, as copytruncate and a logger going on leave it.
        OpenCase{"rowsWithoutHeader", rowText(kStartMs, allAt(20)), LogReader::Opened::Ok},
        OpenCase{"busRowsWithoutHeader",
                 "\xEF\xBB\xBF" + rowText(kStartMs, allAt(20), 3),
                 LogReader::Opened::Ok,
                 logcsv::Layout::Bus},
        OpenCase{"rowOfNeitherLayout", timeText(kStartMs) + ",1,2,3\n", LogReader::Opened::NotALog},
        OpenCase{"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), LogReader::Opened::NotALog}),
    [](const auto &info) { return info.param.name; });

TEST_F(LogReaderTest, MissingFileAndDirectoryAreUnreadable)
{
    // A path that does not exist and a directory both open as Unreadable, and each must leave an
    // error text to report.
    for (const std::string &path :
         {m_dir.filePath("absent.csv").toStdString(), m_dir.path().toStdString()}) {
        LogReader reader;
        EXPECT_EQ(reader.open(path), LogReader::Opened::Unreadable) << path;
        EXPECT_FALSE(reader.error().empty()) << path;
    }
}

// How the middle line is expected to be taken. Ignored differs from Skipped only in leaving
// skippedLines at zero.
enum class Read {
    AsRow,
    Skipped, // and counted
    Ignored, // a blank line: nothing to say
};

struct LineCase
{
    const char *name;
    std::string line;
    Read read;
};

class LogReaderLines : public LogReaderTest, public ::testing::WithParamInterface<LineCase>
{};

// Each line between two good rows: it is read as a row, or skipped and counted, and
// the rows around it are read either way.
TEST_P(LogReaderLines, ReadsRowsAndSkipsTheRest)
{
    // The case's line sits between rows at kStartMs and kStartMs + 2000. A row read from it must
    // therefore carry kStartMs + 1000 to land in the middle of the expected times.
    const std::string text = kOneStationHeader + rowText(kStartMs, allAt(1)) + GetParam().line
                             + rowText(kStartMs + 2000, allAt(3));
    LogReader reader;
    ASSERT_EQ(reader.open(logWith(text)), LogReader::Opened::Ok);
    std::vector<std::int64_t> times;
    logcsv::Row row;
    while (reader.next(row))
        times.push_back(row.timeMs);
    // Skipping a line is not an error: error() stays empty whatever the middle line holds.
    EXPECT_TRUE(reader.error().empty());
    const std::vector<std::int64_t> expected = GetParam().read == Read::AsRow
                                                   ? std::vector<std::int64_t>{kStartMs,
                                                                               kStartMs + 1000,
                                                                               kStartMs + 2000}
                                                   : std::vector<std::int64_t>{kStartMs,
                                                                               kStartMs + 2000};
    EXPECT_EQ(times, expected);
    EXPECT_EQ(reader.skippedLines(), GetParam().read == Read::Skipped ? 1 : 0);
    if (GetParam().read == Read::Skipped) {
        EXPECT_EQ(reader.firstSkippedLine(), 3);
    }
}

// The time of the middle row, so each case below that is read as a row lands between the two fixed
// rows.
const std::string kSecondTime = timeText(kStartMs + 1000);

// A row is a time, ten reading cells and a status cell. An empty reading cell keeps the line a
// row, even when all ten are empty. The UTC form must parse to kStartMs + 1000 for its case to
// pass. Too few or too many cells, an hour of 25, a word, nan, inf, characters trailing a number,
// a repeated header and a byte order mark on a later line each make the line skipped.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    LogReaderLines,
    ::testing::Values(
        LineCase{"ok", rowText(kStartMs + 1000, allAt(2)), Read::AsRow},
        LineCase{"crlf", kSecondTime + ",1,2,3,4,5,6,7,8,9,10,ok\r\n", Read::AsRow},
        LineCase{"channelInError", kSecondTime + ",1,2,,4,5,6,7,8,9,10,error CH3\n", Read::AsRow},
        LineCase{"readingFailed", kSecondTime + ",,,,,,,,,,,no answer\n", Read::AsRow},
        LineCase{"negative", kSecondTime + ",-40.5,2,3,4,5,6,7,8,9,10,ok\n", Read::AsRow},
        LineCase{"utcTime", "2024-05-01T12:00:01.000Z,1,2,3,4,5,6,7,8,9,10,ok\n", Read::AsRow},
        LineCase{"blank", "\n", Read::Ignored},
        LineCase{"blankCrlf", "\r\n", Read::Ignored},
        LineCase{"cutShort", kSecondTime + ",1,2,3,4,5\n", Read::Skipped},
        LineCase{"extraCell", kSecondTime + ",1,2,3,4,5,6,7,8,9,10,11,ok\n", Read::Skipped},
        LineCase{"badTime", "2024-05-01 25:00:00,1,2,3,4,5,6,7,8,9,10,ok\n", Read::Skipped},
        LineCase{"word", kSecondTime + ",1,2,error,4,5,6,7,8,9,10,ok\n", Read::Skipped},
        LineCase{"notANumber", kSecondTime + ",1,2,nan,4,5,6,7,8,9,10,ok\n", Read::Skipped},
        LineCase{"infinite", kSecondTime + ",1,2,inf,4,5,6,7,8,9,10,ok\n", Read::Skipped},
        LineCase{"trailingJunk", kSecondTime + ",1,2,3x,4,5,6,7,8,9,10,ok\n", Read::Skipped},
        LineCase{"headerAgain", kOneStationHeader, Read::Skipped},
        // Only a file starts with a byte order mark; a row's is no time.
        LineCase{"byteOrderMarkOnARow",
                 "\xEF\xBB\xBF" + rowText(kStartMs + 1000, allAt(2)),
                 Read::Skipped}),
    [](const auto &info) { return info.param.name; });

TEST_F(LogReaderTest, RowHoldsTimeStationAndReadings)
{
    // In the bus layout the station is the cell after the time. The empty third reading becomes
    // nullopt, while 0 stays a value.
    const std::string text = kBusHeader + timeText(kStartMs + 1500)
                             + ",17,21.5,-3.2,,0,1,2,3,4,5,6,error CH3\n";
    LogReader reader;
    ASSERT_EQ(reader.open(logWith(text)), LogReader::Opened::Ok);
    logcsv::Row row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row.timeMs, kStartMs + 1500);
    EXPECT_EQ(row.station, 17);
    const std::array<std::optional<float>, 10>
        expected{21.5f, -3.2f, std::nullopt, 0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
    EXPECT_EQ(row.celsius, expected);
    // The log holds a single row, so the next read reports the end.
    EXPECT_FALSE(reader.next(row));
}

TEST_F(LogReaderTest, BusRowWithoutAStationIsSkipped)
{
    // The row with station 300 is skipped and counted, while the row after it is still read.
    const std::string text = kBusHeader + rowText(kStartMs, allAt(1), 300)
                             + rowText(kStartMs, allAt(1), 2);
    LogReader reader;
    ASSERT_EQ(reader.open(logWith(text)), LogReader::Opened::Ok);
    logcsv::Row row;
    ASSERT_TRUE(reader.next(row));
    EXPECT_EQ(row.station, 2);
    EXPECT_EQ(reader.skippedLines(), 1);
}

// Without its header the first line is a row like the others, on each pass.
TEST_F(LogReaderTest, HeaderlessLogGivesEveryRow)
{
    const std::string text = rowText(kStartMs, allAt(1)) + rowText(kStartMs + 1000, allAt(2));
    LogReader reader;
    ASSERT_EQ(reader.open(logWith(text)), LogReader::Opened::Ok);
    EXPECT_TRUE(reader.headerless());
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<long> lines;
        logcsv::Row row;
        while (reader.next(row))
            lines.push_back(reader.lineNumber());
        EXPECT_EQ(lines, (std::vector<long>{1, 2})) << pass;
        EXPECT_EQ(reader.skippedLines(), 0) << pass;
        ASSERT_TRUE(reader.rewind());
    }
}

TEST_F(LogReaderTest, RewindReadsTheSameRowsAndCountsAfresh)
{
    // The junk line is skipped on each pass. rewind resets the count, so each pass reports 1
    // rather than the total rising to 2.
    const std::string text = kOneStationHeader + rowText(kStartMs, allAt(1)) + "junk\n"
                             + rowText(kStartMs + 1000, allAt(2));
    LogReader reader;
    ASSERT_EQ(reader.open(logWith(text)), LogReader::Opened::Ok);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::int64_t> times;
        logcsv::Row row;
        while (reader.next(row))
            times.push_back(row.timeMs);
        EXPECT_EQ(times, (std::vector<std::int64_t>{kStartMs, kStartMs + 1000})) << pass;
        EXPECT_EQ(reader.skippedLines(), 1) << pass;
        ASSERT_TRUE(reader.rewind());
    }
}

} // namespace
} // namespace tqm::plot
