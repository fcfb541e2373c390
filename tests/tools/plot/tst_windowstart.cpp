// SPDX-License-Identifier: GPL-3.0-or-later
// Where the last stretch of a log starts, found by looking into the file a few times.
#include "windowstart.h"

#include "support/logfixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm::plot {
namespace {

using namespace fixture;

constexpr int kRows = 20'000; // a row a second: 5.5 hours, some 1.7 MB
constexpr std::int64_t kLastMs = kStartMs + (kRows - 1) * 1000LL;

struct WindowCase
{
    const char *name;
    std::int64_t windowMs;
    bool junk; // lines that are no rows, from the middle on
};

class WindowStart : public ::testing::TestWithParam<WindowCase>
{};

// The offset found skips no row of the window, and reads at most one look (64 KiB) of
// rows before it.
TEST_P(WindowStart, SkipsNoRowOfTheWindowAndLittleElse)
{
    std::string text = kOneStationHeader;
    for (int row = 0; row < kRows; ++row) {
        text += rowText(kStartMs + row * 1000LL, allAt(20));
        if (GetParam().junk && row > kRows / 2 && row % 100 == 0)
            text += "a line that is no row\n";
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("log.csv").toStdString();
    writeText(path, text);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qint64 bytesRead = 0;
    const qint64 from = qint64(kOneStationHeader.size());
    const qint64 start = windowStartOf(file,
                                       from,
                                       logcsv::Layout::OneStation,
                                       GetParam().windowMs,
                                       bytesRead);
    ASSERT_GE(start, from);
    ASSERT_TRUE(start == from || text[std::size_t(start - 1)] == '\n') << "not a line's start";
    const std::int64_t windowStartMs = kLastMs - GetParam().windowMs;
    // The first row at or after the offset is not inside the window, unless it is the
    // first row of all.
    std::size_t at = std::size_t(start);
    logcsv::Row row;
    while (!logcsv::parseRow(text.substr(at, text.find('\n', at) - at),
                             logcsv::Layout::OneStation,
                             row))
        at = text.find('\n', at) + 1;
    EXPECT_TRUE(row.timeMs <= windowStartMs || start == from) << row.timeMs - windowStartMs;
    const std::size_t windowAt = text.find(timeText(std::max(windowStartMs, kStartMs)));
    EXPECT_LE(windowAt - std::size_t(start), std::size_t(64 * 1024));
    EXPECT_LT(bytesRead, 20 * 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         WindowStart,
                         ::testing::Values(WindowCase{"tenSeconds", 10'000, false},
                                           WindowCase{"anHour", 3'600'000, false},
                                           WindowCase{"moreThanTheLog", 86'400'000, false},
                                           WindowCase{"tenMinutesAmongJunk", 600'000, true}),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tqm::plot
