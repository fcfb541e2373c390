// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot's window with --follow: a log that grows, is cut short and is rotated
// while the window looks at it.
#include "followedlog.h"
#include "plotwindow.h"

#include "support/logfixture.h"
#include "windowdriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace tqm::plot {
namespace {

using namespace fixture;

const QTimeZone kZone(2 * 3600);
constexpr std::int64_t kStepMs = 60'000; // a row a minute
constexpr int kRows = 61;
constexpr int kErrorRow = 20; // CH3 open

double celsiusOf(int channel, int row)
{
    return 10.0 * channel + (row % 4) * 0.5;
}

std::int64_t timeOfRow(int row)
{
    return kStartMs + row * kStepMs;
}

std::string rowOf(int row)
{
    Readings readings;
    for (int channel = 1; channel <= 10; ++channel)
        readings[channel - 1] = celsiusOf(channel, row);
    if (row == kErrorRow)
        readings[2].reset();
    return rowText(timeOfRow(row), readings);
}

std::string rowsText(int first, int end)
{
    std::string text;
    for (int row = first; row < end; ++row)
        text += rowOf(row);
    return text;
}

void appendText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

class FollowTest : public ::testing::Test
{
protected:
    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    // A window following the log `text` (none: a log not made yet), shown and laid out.
    void open(const std::optional<std::string> &text)
    {
        if (text)
            writeText(path("log.csv"), *text);
        m_request.logPath = path("log.csv");
        m_request.channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        m_request.size = QSize(1000, 600);
        m_request.follow = true;
        OpenedWindow opened = openWindow(m_request, kZone);
        ASSERT_FALSE(opened.failure) << opened.failure->message;
        m_window = std::move(opened.window);
        m_driver = std::make_unique<trend::test::WindowDriver>(*m_window);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        settle();
    }

    trend::TrendChart &chart() { return m_window->chart(); }

    // Takes what the file gained, and draws it.
    void settle()
    {
        dynamic_cast<FollowedLog &>(m_window->source()).readMore();
        m_window->settle();
    }

    // Waits (on the event loop, up to 20 s under load) for the chart to reach a row.
    bool shows(int row)
    {
        return QTest::qWaitFor(
            [&] {
                const auto &segments = chart().traces().front().segments;
                return !segments.empty() && !segments.back().empty()
                       && segments.back().back().timeMs == timeOfRow(row);
            },
            20'000);
    }

    QTemporaryDir m_dir;
    PlotRequest m_request;
    std::unique_ptr<trend::TrendWindow> m_window;
    std::unique_ptr<trend::test::WindowDriver> m_driver;
};

TEST_F(FollowTest, RowsAppendedAppearAndTheWindowMovesOn)
{
    m_request.windowMs = 10 * kStepMs;
    open(kOneStationHeader + rowsText(0, 5));
    EXPECT_TRUE(m_window->isFollowing());
    EXPECT_EQ(chart().timeRange().lastMs, timeOfRow(4));

    appendText(path("log.csv"), rowsText(5, 30));
    ASSERT_TRUE(shows(29));
    EXPECT_EQ(chart().timeRange().lastMs, timeOfRow(29));
    EXPECT_EQ(chart().timeRange().firstMs, timeOfRow(29) - 10 * kStepMs);
    // Only the window's rows are kept.
    EXPECT_EQ(chart().traces().front().segments.front().front().timeMs, timeOfRow(19));

    // A half-written row waits for its end.
    const std::string row30 = rowOf(30);
    appendText(path("log.csv"), row30.substr(0, 20));
    appendText(path("log.csv"), row30.substr(20));
    ASSERT_TRUE(shows(30));
    EXPECT_EQ(m_window->note(), QString());
}

TEST_F(FollowTest, ZoomPausesAndHomeFollowsAgain)
{
    open(kOneStationHeader + rowsText(0, 10));
    m_driver->dragTimes(timeOfRow(2), timeOfRow(5));
    EXPECT_FALSE(m_window->isFollowing());
    const trend::TimeSpan paused = chart().timeRange();
    appendText(path("log.csv"), rowsText(10, 12));
    QTest::qWait(0);
    settle();
    EXPECT_EQ(chart().timeRange().lastMs, paused.lastMs);

    QTest::keyClick(m_window.get(), Qt::Key_Home);
    EXPECT_TRUE(m_window->isFollowing());
    EXPECT_EQ(chart().timeRange().lastMs, timeOfRow(11));
}

TEST_F(FollowTest, KeepsGoingWhenTheFileIsCutShortOrRotated)
{
    open(kOneStationHeader + rowsText(0, 5));

    // Truncated and written again from its header, as 'copytruncate' leaves it.
    writeText(path("log.csv"), kOneStationHeader + rowsText(5, 7));
    ASSERT_TRUE(shows(6));
    EXPECT_TRUE(m_window->note().contains(QStringLiteral("cut short")))
        << m_window->note().toStdString();

    // Moved away and made anew.
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path("log.csv")),
                              QString::fromStdString(path("log.csv.1"))));
    writeText(path("log.csv"), kOneStationHeader + rowsText(7, 9));
    ASSERT_TRUE(shows(8));
    appendText(path("log.csv"), rowsText(9, 10));
    ASSERT_TRUE(shows(9));
    // Every row is still in the window: none was lost in the moves.
    std::size_t points = 0;
    for (const trend::Segment &segment : chart().traces().front().segments)
        points += segment.size();
    EXPECT_EQ(points, 10u);
}

// A log a logger has appended to for months: only its window is read and held, and
// it goes on from there.
TEST_F(FollowTest, LongLogIsReadFromWhereItsWindowStarts)
{
    constexpr int kLongRows = 40'000; // a row a minute: 28 days, some 3.5 MB
    std::string text = kOneStationHeader;
    text.reserve(std::size_t(kLongRows) * 90);
    for (int row = 0; row < kLongRows; ++row)
        text += rowOf(row);
    m_request.windowMs = 10 * kStepMs;
    open(text);
    const auto &log = dynamic_cast<const FollowedLog &>(m_window->source());
    EXPECT_LT(log.bytesRead(), qint64(text.size() / 4)); // a few looks of 64 KiB
    EXPECT_EQ(log.heldRows(), 11u);
    EXPECT_EQ(chart().timeRange().lastMs, timeOfRow(kLongRows - 1));
    EXPECT_EQ(chart().traces().front().segments.front().front().timeMs, timeOfRow(kLongRows - 11));

    appendText(path("log.csv"), rowOf(kLongRows));
    ASSERT_TRUE(shows(kLongRows));
    EXPECT_EQ(log.heldRows(), 11u);
}

// A logger writing a row every 50 ms, without a pause: the window shows the rows while
// they come, not once the writer stops.
TEST_F(FollowTest, ShowsRowsThatComeWithoutAPause)
{
    m_request.windowMs = 1000 * kStepMs;
    open(kOneStationHeader + rowsText(0, 5));
    constexpr int kRowsWritten = 40; // 2 s
    bool movedOn = false;
    for (int row = 5; row < 5 + kRowsWritten; ++row) {
        appendText(path("log.csv"), rowOf(row));
        QTest::qWait(50);
        const auto &segments = chart().traces().front().segments;
        movedOn = movedOn || segments.back().back().timeMs > timeOfRow(4);
    }
    EXPECT_TRUE(movedOn) << "the window waited for the writer to stop";
}

// logrotate's copytruncate empties the file under the logger, which goes on appending
// its rows without a header: the window reads them with the layout it knows.
TEST_F(FollowTest, GoesOnAfterCopytruncate)
{
    open(kOneStationHeader + rowsText(0, 5));
    ASSERT_TRUE(QFile::resize(QString::fromStdString(path("log.csv")), 0));
    settle();
    appendText(path("log.csv"), rowsText(5, 8));
    ASSERT_TRUE(shows(7));
    appendText(path("log.csv"), rowsText(8, 9));
    ASSERT_TRUE(shows(8));
    EXPECT_TRUE(m_window->note().contains(QStringLiteral("cut short")))
        << m_window->note().toStdString();
}

// A logger that comes back two hours later, into a new file: the line breaks there
// instead of bridging the two hours.
TEST_F(FollowTest, RotationAfterAPauseIsAGap)
{
    m_request.windowMs = 4 * 3600 * 1000LL;
    open(kOneStationHeader + rowsText(0, 5));
    ASSERT_TRUE(QFile::rename(QString::fromStdString(path("log.csv")),
                              QString::fromStdString(path("log.csv.1"))));
    writeText(path("log.csv"), kOneStationHeader + rowsText(120, 125));
    ASSERT_TRUE(shows(124));
    for (const trend::ChannelTrace &trace : chart().traces()) {
        ASSERT_EQ(trace.segments.size(), 2u) << "CH" << trace.channel;
        EXPECT_EQ(trace.segments[0].back().timeMs, timeOfRow(4));
        EXPECT_EQ(trace.segments[1].front().timeMs, timeOfRow(120));
    }
}

TEST_F(FollowTest, WaitsForTheFirstRowsOfANewLog)
{
    open(kOneStationHeader);
    EXPECT_TRUE(chart().traces().front().segments.empty());
    appendText(path("log.csv"), rowsText(0, 3));
    ASSERT_TRUE(shows(2));
}

// The window opens before the logger has made its file, says it waits, and shows the
// rows once the file comes.
TEST_F(FollowTest, WaitsForALogNotMadeYet)
{
    open(std::nullopt);
    EXPECT_TRUE(m_window->note().contains(QStringLiteral("does not exist yet")))
        << m_window->note().toStdString();
    writeText(path("log.csv"), kOneStationHeader + rowsText(0, 3));
    ASSERT_TRUE(shows(2));

    m_request.logPath = path("no-folder/log.csv");
    EXPECT_TRUE(openWindow(m_request, kZone).failure) << "a folder that is not there is a mistake";
}

// A bus log without the station asked for says which stations it holds instead of
// only waiting for rows; the station's first row ends the note.
TEST_F(FollowTest, SaysWhenTheStationAskedForHasNoRows)
{
    m_request.station = 7;
    std::string text = kBusHeader;
    for (int row = 0; row < 3; ++row)
        text += rowText(timeOfRow(row), allAt(20), 1) + rowText(timeOfRow(row), allAt(21), 3);
    open(text);
    EXPECT_EQ(m_window->note(),
              QStringLiteral("no rows of station 7 so far: the rows read are of station 1, 3"));
    appendText(path("log.csv"),
               rowText(timeOfRow(3), allAt(22), 7) + rowText(timeOfRow(4), allAt(22), 7));
    ASSERT_TRUE(shows(4));
    EXPECT_EQ(m_window->note(), QString());
}

} // namespace
} // namespace tqm::plot
