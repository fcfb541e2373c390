// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot's window on the offscreen platform, driven as a user would: clicks on
// the legend, a rectangle dragged, the wheel, Home, the pointer over a reading, the
// rows and pictures saved from a view; and with --follow, a log that grows, is cut
// short and is rotated while the window looks at it.
#include "logfixture.h"
#include "plotwindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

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

// Pixels of a colour, give or take antialiasing, inside `area`.
int pixelsOf(const QImage &image, const QColor &colour, QRect area)
{
    area = area.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 40
                && std::abs(pixel.green() - colour.green()) < 40
                && std::abs(pixel.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

class PlotWindowTest : public ::testing::Test
{
protected:
    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    // A window on `text` (or on the log already written), shown and laid out.
    void open(const std::string &text, bool follow = false)
    {
        if (!text.empty())
            writeText(path("log.csv"), text);
        m_request.logPath = path("log.csv");
        m_request.channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        m_request.size = QSize(1000, 600);
        m_request.follow = follow;
        m_window = std::make_unique<PlotWindow>(m_request, kZone);
        const auto failure = m_window->open();
        ASSERT_FALSE(failure) << failure->message;
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->settle();
    }

    LogChart &chart() { return m_window->chart(); }
    QWidget *viewport() { return m_window->view()->viewport(); }

    // The viewport's point at which the chart draws `celsius` at `timeMs`.
    QPoint pointOf(std::int64_t timeMs, double celsius)
    {
        return toView(chart().positionOf(timeMs, celsius));
    }
    QPoint toView(QPointF inChart)
    {
        return m_window->view()->mapFromScene(chart().chart()->mapToScene(inChart));
    }

    QImage grab()
    {
        m_window->settle();
        return m_window->view()->grab().toImage();
    }
    QRect plotRect()
    {
        return QRect(toView(chart().plotArea().topLeft()), toView(chart().plotArea().bottomRight()));
    }

    // A rectangle dragged with the left button over the plot's whole height, from one
    // time to another.
    void dragTimes(std::int64_t fromMs, std::int64_t toMs)
    {
        const QRectF area = chart().plotArea();
        const QPointF from = chart().positionOf(fromMs, 0);
        const QPointF to = chart().positionOf(toMs, 0);
        drag(toView({from.x(), area.top() + 2}), toView({to.x(), area.bottom() - 2}));
    }

    // A rectangle dragged with the left button, as QChartView takes it.
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport(), (from + to) / 2);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
        m_window->settle();
    }

    void wheel(QPoint at, int notches)
    {
        QWheelEvent event(at,
                          viewport()->mapToGlobal(at),
                          {},
                          QPoint(0, 120 * notches),
                          Qt::NoButton,
                          {},
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(viewport(), &event);
        m_window->settle();
    }

    QTemporaryDir m_dir;
    PlotRequest m_request;
    std::unique_ptr<PlotWindow> m_window;
};

// The legend entry of a channel, where a user clicks it.
QPoint legendEntryOf(QGraphicsView *view, int channel)
{
    for (QGraphicsItem *item : view->scene()->items()) {
        auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (text && text->isVisible() && text->toPlainText() == QStringLiteral("CH%1").arg(channel))
            return view->mapFromScene(text->sceneBoundingRect().center());
    }
    return {};
}

TEST_F(PlotWindowTest, LegendClickHidesAndShowsItsChannel)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const QColor ch5 = LogChart::channelColour(5);
    ASSERT_GT(pixelsOf(grab(), ch5, plotRect()), 0);
    const QPoint entry = legendEntryOf(m_window->view(), 5);
    ASSERT_FALSE(entry.isNull());

    QTest::mouseClick(viewport(), Qt::LeftButton, {}, entry);
    EXPECT_FALSE(chart().isChannelShown(5));
    EXPECT_EQ(pixelsOf(grab(), ch5, plotRect()), 0);
    EXPECT_GT(pixelsOf(grab(), LogChart::channelColour(6), plotRect()), 0);
    EXPECT_FALSE(legendEntryOf(m_window->view(), 5).isNull()) << "the entry stays to click again";

    QTest::mouseClick(viewport(), Qt::LeftButton, {}, legendEntryOf(m_window->view(), 5));
    EXPECT_TRUE(chart().isChannelShown(5));
    EXPECT_GT(pixelsOf(grab(), ch5, plotRect()), 0);
}

TEST_F(PlotWindowTest, RectangleZoomsAndHomeRestores)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const TimeSpan whole = chart().timeRange();
    EXPECT_EQ(whole.firstMs, timeOfRow(0));
    EXPECT_EQ(whole.lastMs, timeOfRow(kRows - 1));

    drag(pointOf(timeOfRow(10), 80), pointOf(timeOfRow(30), 20));
    const TimeSpan zoomed = chart().timeRange();
    EXPECT_NEAR(double(zoomed.firstMs), double(timeOfRow(10)), kStepMs / 10.0);
    EXPECT_NEAR(double(zoomed.lastMs), double(timeOfRow(30)), kStepMs / 10.0);
    // The ticks were planned for the stretch in view, not left from the whole log.
    const QStringList labels = chart().timeAxis()->categoriesLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString &label : labels) {
        const qreal at = chart().timeAxis()->endValue(label);
        EXPECT_GE(at, zoomed.firstMs);
        EXPECT_LE(at, zoomed.lastMs);
    }

    QTest::keyClick(m_window.get(), Qt::Key_Home);
    EXPECT_EQ(chart().timeRange().firstMs, whole.firstMs);
    EXPECT_EQ(chart().timeRange().lastMs, whole.lastMs);
}

TEST_F(PlotWindowTest, WheelZoomsTheTimeAboutThePointer)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const QPoint at = pointOf(timeOfRow(15), 50);
    const TimeSpan before = chart().timeRange();
    wheel(at, 2);
    const TimeSpan after = chart().timeRange();
    EXPECT_LT(after.lastMs - after.firstMs, (before.lastMs - before.firstMs) * 0.7);
    // The time under the pointer stays where it was.
    EXPECT_NEAR(double(chart()
                           .valueAt(chart().chart()->mapFromScene(m_window->view()->mapToScene(at)))
                           .x()),
                double(timeOfRow(15)),
                kStepMs / 10.0);
    wheel(at, -2);
    EXPECT_NEAR(double(chart().timeRange().lastMs - chart().timeRange().firstMs),
                double(before.lastMs - before.firstMs),
                kStepMs / 10.0);
}

TEST_F(PlotWindowTest, ReadoutShowsTheRowUnderThePointer)
{
    open(kOneStationHeader + rowsText(0, kRows));
    for (const int row : {7, kErrorRow}) {
        QTest::mouseMove(viewport(), pointOf(timeOfRow(row), 45));
        const QString readout = m_window->readout();
        QDateTime shown = QDateTime::fromString(readout.left(19),
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        shown.setTimeZone(kZone);
        EXPECT_NEAR(double(shown.toMSecsSinceEpoch()), double(timeOfRow(row)), kStepMs / 4.0)
            << readout.toStdString();
        for (const int channel : {1, 3, 10}) {
            const QString expected = row == kErrorRow && channel == 3
                                         ? QStringLiteral("CH3 –")
                                         : QStringLiteral("CH%1 %2 °C")
                                               .arg(channel)
                                               .arg(celsiusOf(channel, row), 0, 'f', 1);
            EXPECT_TRUE(readout.contains(expected))
                << readout.toStdString() << " lacks " << expected.toStdString();
        }
    }
    // A hidden channel leaves the readout.
    chart().setChannelShown(2, false);
    QTest::mouseMove(viewport(), pointOf(timeOfRow(8), 45));
    EXPECT_FALSE(m_window->readout().contains(QStringLiteral("CH2 ")));
}

// A day of rows a second is thinned to the pixels of the whole day; a closer look
// is thinned again from the log, so that it shows every row of its stretch.
TEST_F(PlotWindowTest, CloserLookShowsEveryRowOfItsStretch)
{
    constexpr int kSeconds = 6 * 3600;
    std::string text = kOneStationHeader;
    for (int second = 0; second < kSeconds; ++second)
        text += rowText(kStartMs + second * 1000LL, allAt(20 + (second % 7) * 0.1));
    open(text);
    auto pointsOfChannel1 = [this] {
        std::size_t points = 0;
        for (const Segment &segment : chart().traces().front().segments)
            points += segment.size();
        return points;
    };
    EXPECT_LE(pointsOfChannel1(), std::size_t(2 * chart().plotWidth()));

    const std::int64_t from = kStartMs + 3600 * 1000LL;
    dragTimes(from, from + 120 * 1000LL);
    const TimeSpan view = chart().timeRange();
    const std::int64_t rowsInView = (view.lastMs / 1000) - ((view.firstMs + 999) / 1000) + 1;
    EXPECT_EQ(std::int64_t(pointsOfChannel1()), rowsInView);
}

TEST_F(PlotWindowTest, SavesTheRowsAndThePictureOfTheView)
{
    open(kOneStationHeader + rowsText(0, kRows));
    dragTimes(timeOfRow(10) - kStepMs / 2, timeOfRow(14) + kStepMs / 2);

    EXPECT_EQ(m_window->saveRowsInView(QString::fromStdString(path("view.csv"))), QString());
    QFile rows(QString::fromStdString(path("view.csv")));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    EXPECT_EQ(rows.readAll().toStdString(), kOneStationHeader + rowsText(10, 15));

    chart().setChannelShown(4, false);
    EXPECT_EQ(m_window->savePicture(QString::fromStdString(path("view.png"))), QString());
    const QImage picture(QString::fromStdString(path("view.png")));
    EXPECT_EQ(picture.size(), m_request.size);
    EXPECT_GT(pixelsOf(picture, LogChart::channelColour(3), picture.rect()), 0);
    EXPECT_EQ(pixelsOf(picture, LogChart::channelColour(4), picture.rect()), 0);

    EXPECT_NE(m_window->savePicture(QString::fromStdString(path("view.jpg"))), QString());
    EXPECT_NE(m_window->saveRowsInView(QString::fromStdString(path("none/view.csv"))), QString());
}

// --- Following a log that is still being written ---------------------------------------

class FollowTest : public PlotWindowTest
{
protected:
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
};

TEST_F(FollowTest, RowsAppendedAppearAndTheWindowMovesOn)
{
    m_request.windowMs = 10 * kStepMs;
    open(kOneStationHeader + rowsText(0, 5), true);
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
    open(kOneStationHeader + rowsText(0, 10), true);
    dragTimes(timeOfRow(2), timeOfRow(5));
    EXPECT_FALSE(m_window->isFollowing());
    const TimeSpan paused = chart().timeRange();
    appendText(path("log.csv"), rowsText(10, 12));
    QTest::qWait(0);
    m_window->settle();
    EXPECT_EQ(chart().timeRange().lastMs, paused.lastMs);

    QTest::keyClick(m_window.get(), Qt::Key_Home);
    EXPECT_TRUE(m_window->isFollowing());
    EXPECT_EQ(chart().timeRange().lastMs, timeOfRow(11));
}

TEST_F(FollowTest, KeepsGoingWhenTheFileIsCutShortOrRotated)
{
    open(kOneStationHeader + rowsText(0, 5), true);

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
    for (const Segment &segment : chart().traces().front().segments)
        points += segment.size();
    EXPECT_EQ(points, 10u);
}

TEST_F(FollowTest, WaitsForTheFirstRowsOfANewLog)
{
    open(kOneStationHeader, true);
    EXPECT_TRUE(chart().traces().front().segments.empty());
    appendText(path("log.csv"), rowsText(0, 3));
    ASSERT_TRUE(shows(2));
}

} // namespace
} // namespace tqm::plot
