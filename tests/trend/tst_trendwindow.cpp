// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window on the offscreen platform, driven as a user would: clicks on the
// legend, a rectangle dragged, the wheel, Home, the pointer over a reading, the rows
// and pictures saved from a view.
#include "rowsinmemory.h"
#include "windowdriver.h"

#include "trend/trendpicture.h"

#include "support/logfixture.h"

#include <QCategoryAxis>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tqm::trend {
namespace {

using namespace fixture;
using test::pixelsOf;

const QTimeZone kZone(2 * 3600);
const QSize kPictureSize(900, 500);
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

class TrendWindowTest : public ::testing::Test
{
protected:
    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    // A window on the rows of `text`, shown and laid out.
    void open(const std::string &text)
    {
        TrendSettings settings;
        settings.pictureSize = kPictureSize;
        settings.zone = kZone;
        settings.limits = m_limits;
        m_window = std::make_unique<TrendWindow>(std::make_unique<test::RowsInMemory>(text),
                                                 settings);
        m_window->resize(1000, 600);
        m_driver = std::make_unique<test::WindowDriver>(*m_window);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->settle();
    }

    QTemporaryDir m_dir;
    std::vector<LimitLine> m_limits;
    std::unique_ptr<TrendWindow> m_window;
    std::unique_ptr<test::WindowDriver> m_driver;
};

TEST_F(TrendWindowTest, LegendClickHidesAndShowsItsChannel)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const QColor ch5 = TrendChart::channelColour(5);
    ASSERT_GT(pixelsOf(m_driver->grab(), ch5, m_driver->plotRect()), 0);
    const QPoint entry = m_driver->legendEntryOf(5);
    ASSERT_FALSE(entry.isNull());

    QTest::mouseClick(m_driver->viewport(), Qt::LeftButton, {}, entry);
    EXPECT_FALSE(m_window->chart().isChannelShown(5));
    EXPECT_EQ(pixelsOf(m_driver->grab(), ch5, m_driver->plotRect()), 0);
    EXPECT_GT(pixelsOf(m_driver->grab(), TrendChart::channelColour(6), m_driver->plotRect()), 0);
    EXPECT_FALSE(m_driver->legendEntryOf(5).isNull()) << "the entry stays to click again";

    QTest::mouseClick(m_driver->viewport(), Qt::LeftButton, {}, m_driver->legendEntryOf(5));
    EXPECT_TRUE(m_window->chart().isChannelShown(5));
    EXPECT_GT(pixelsOf(m_driver->grab(), ch5, m_driver->plotRect()), 0);
}

// A limit below every reading is across the window's plot and the picture saved from it.
TEST_F(TrendWindowTest, LimitsAreAcrossTheWindowAndItsPicture)
{
    m_limits = {{5.0, QStringLiteral("low")}};
    open(kOneStationHeader + rowsText(0, kRows));
    const QColor limit = TrendChart::limitColour();
    const QImage window = m_driver->grab();
    const QRect plot = m_driver->plotRect();
    const int y = m_driver->pointOf(timeOfRow(0), 5.0).y();
    ASSERT_TRUE(plot.contains(plot.center().x(), y));
    EXPECT_GT(pixelsOf(window, limit, QRect(plot.left(), y - 2, plot.width(), 5)), plot.width() / 4);

    EXPECT_EQ(m_window->savePicture(QString::fromStdString(path("view.png"))), QString());
    const QImage picture(QString::fromStdString(path("view.png")));
    EXPECT_GT(pixelsOf(picture, limit, picture.rect()), 100);
}

TEST_F(TrendWindowTest, RectangleZoomsAndHomeRestores)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const TimeSpan whole = m_window->chart().timeRange();
    EXPECT_EQ(whole.firstMs, timeOfRow(0));
    EXPECT_EQ(whole.lastMs, timeOfRow(kRows - 1));

    m_driver->drag(m_driver->pointOf(timeOfRow(10), 80), m_driver->pointOf(timeOfRow(30), 20));
    const TimeSpan zoomed = m_window->chart().timeRange();
    EXPECT_NEAR(double(zoomed.firstMs), double(timeOfRow(10)), kStepMs / 10.0);
    EXPECT_NEAR(double(zoomed.lastMs), double(timeOfRow(30)), kStepMs / 10.0);
    // The ticks were planned for the stretch in view, not left from the whole log.
    const QStringList labels = m_window->chart().timeAxis()->categoriesLabels();
    ASSERT_FALSE(labels.isEmpty());
    for (const QString &label : labels) {
        const qreal at = m_window->chart().timeAxis()->endValue(label);
        EXPECT_GE(at, zoomed.firstMs);
        EXPECT_LE(at, zoomed.lastMs);
    }

    QTest::keyClick(m_window.get(), Qt::Key_Home);
    EXPECT_EQ(m_window->chart().timeRange().firstMs, whole.firstMs);
    EXPECT_EQ(m_window->chart().timeRange().lastMs, whole.lastMs);
}

bool onTicks(const QValueAxis &axis)
{
    const auto onATick = [&](double value) {
        const double ticks = value / axis.tickInterval();
        return std::abs(ticks - std::round(ticks)) < 1e-6;
    };
    return onATick(axis.min()) && onATick(axis.max());
}

// After a rectangle zoom the °C axis is fitted to the readings in view, not left at
// the rectangle's 15.7/22.9/30.2; hiding channels fits it to those still shown; ends
// typed in the tool bar are kept, and a bad one is refused.
TEST_F(TrendWindowTest, CelsiusAxisFitsTheShownChannelsInView)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const QValueAxis &axis = *m_window->chart().celsiusAxis();
    m_driver->drag(m_driver->pointOf(timeOfRow(10), 80), m_driver->pointOf(timeOfRow(30), 20));
    EXPECT_LE(axis.min(), celsiusOf(1, 0));
    EXPECT_GE(axis.max(), celsiusOf(10, 3));
    EXPECT_TRUE(onTicks(axis)) << axis.min() << " " << axis.max() << " " << axis.tickInterval();

    for (int channel = 1; channel <= 10; ++channel) {
        if (channel != 2)
            QTest::mouseClick(m_driver->viewport(),
                              Qt::LeftButton,
                              {},
                              m_driver->legendEntryOf(channel));
    }
    ASSERT_FALSE(m_window->chart().isChannelShown(1));
    EXPECT_LE(axis.min(), 20.0);
    EXPECT_GE(axis.max(), 21.5);
    EXPECT_LE(axis.max() - axis.min(), 5.0);
    EXPECT_TRUE(onTicks(axis));

    EXPECT_EQ(m_window->setCelsiusBounds(QStringLiteral("0"), {}), QString());
    EXPECT_EQ(axis.min(), 0.0);
    EXPECT_GE(axis.max(), 21.5);
    EXPECT_LT(axis.max(), 30.0);
    m_driver->wheel(m_driver->pointOf(timeOfRow(20), 20), 1);
    EXPECT_EQ(axis.min(), 0.0) << "a fixed end stays through a new view";
    for (const auto &[low, high] :
         {std::pair{"cold", ""}, std::pair{"30", "20"}, std::pair{"", "1.25"}}) {
        EXPECT_NE(m_window->setCelsiusBounds(QString::fromLatin1(low), QString::fromLatin1(high)),
                  QString())
            << low << " " << high;
        EXPECT_EQ(axis.min(), 0.0);
    }
}

TEST_F(TrendWindowTest, WheelZoomsTheTimeAboutThePointer)
{
    open(kOneStationHeader + rowsText(0, kRows));
    const QPoint at = m_driver->pointOf(timeOfRow(15), 50);
    const TimeSpan before = m_window->chart().timeRange();
    m_driver->wheel(at, 2);
    const TimeSpan after = m_window->chart().timeRange();
    EXPECT_LT(after.lastMs - after.firstMs, (before.lastMs - before.firstMs) * 0.7);
    // The time under the pointer stays where it was.
    EXPECT_NEAR(double(m_window->chart()
                           .valueAt(m_window->chart().chart()->mapFromScene(
                               m_window->view()->mapToScene(at)))
                           .x()),
                double(timeOfRow(15)),
                kStepMs / 10.0);
    m_driver->wheel(at, -2);
    EXPECT_NEAR(double(m_window->chart().timeRange().lastMs - m_window->chart().timeRange().firstMs),
                double(before.lastMs - before.firstMs),
                kStepMs / 10.0);
}

TEST_F(TrendWindowTest, ReadoutShowsTheRowUnderThePointer)
{
    open(kOneStationHeader + rowsText(0, kRows));
    for (const int row : {7, kErrorRow}) {
        QTest::mouseMove(m_driver->viewport(), m_driver->pointOf(timeOfRow(row), 45));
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
    m_window->chart().setChannelShown(2, false);
    QTest::mouseMove(m_driver->viewport(), m_driver->pointOf(timeOfRow(8), 45));
    EXPECT_FALSE(m_window->readout().contains(QStringLiteral("CH2 ")));
}

// Six hours of a row a second in some 900 pixel columns: the readout shows the row
// nearest the pointer, at its own time, not the highest or lowest of its column.
TEST_F(TrendWindowTest, ReadoutOfAThinnedViewIsARowAsItWas)
{
    constexpr int kSeconds = 6 * 3600;
    const auto celsiusAt = [](std::int64_t second) { return 20 + double(second % 25) * 0.1; };
    std::string text = kOneStationHeader;
    for (int second = 0; second < kSeconds; ++second)
        text += rowText(kStartMs + second * 1000LL, allAt(celsiusAt(second)));
    open(text);
    const TimeSpan view = m_window->chart().timeRange();
    const std::int64_t msPerPixel = (view.lastMs - view.firstMs) / m_window->chart().plotWidth();
    ASSERT_GT(msPerPixel, 10'000) << "a column holds many rows";
    for (const double share : {0.13, 0.3, 0.5, 0.71, 0.9}) {
        const std::int64_t pointerMs = view.firstMs
                                       + std::int64_t(share * double(view.lastMs - view.firstMs));
        QTest::mouseMove(m_driver->viewport(), m_driver->pointOf(pointerMs, 21));
        const QString readout = m_window->readout();
        QDateTime shown = QDateTime::fromString(readout.left(19),
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        shown.setTimeZone(kZone);
        const std::int64_t second = (shown.toMSecsSinceEpoch() - kStartMs) / 1000;
        EXPECT_LE(std::llabs(shown.toMSecsSinceEpoch() - pointerMs), 2 * msPerPixel) << share;
        const QString expected = QStringLiteral("CH1 %1 °C").arg(celsiusAt(second), 0, 'f', 1);
        EXPECT_TRUE(readout.contains(expected))
            << readout.toStdString() << " lacks " << expected.toStdString();
    }
}

// A day of rows a second is thinned to the pixels of the whole day; a closer look
// is thinned again from the log, so that it shows every row of its stretch.
TEST_F(TrendWindowTest, CloserLookShowsEveryRowOfItsStretch)
{
    constexpr int kSeconds = 6 * 3600;
    std::string text = kOneStationHeader;
    for (int second = 0; second < kSeconds; ++second)
        text += rowText(kStartMs + second * 1000LL, allAt(20 + (second % 7) * 0.1));
    open(text);
    auto pointsOfChannel1 = [this] {
        std::size_t points = 0;
        for (const Segment &segment : m_window->chart().traces().front().segments)
            points += segment.size();
        return points;
    };
    EXPECT_LE(pointsOfChannel1(), std::size_t(2 * m_window->chart().plotWidth()));

    const std::int64_t from = kStartMs + 3600 * 1000LL;
    m_driver->dragTimes(from, from + 120 * 1000LL);
    const TimeSpan view = m_window->chart().timeRange();
    const std::int64_t rowsInView = (view.lastMs / 1000) - ((view.firstMs + 999) / 1000) + 1;
    EXPECT_EQ(std::int64_t(pointsOfChannel1()), rowsInView);
}

// The first view is thinned once the window has its size, not before: a window of
// 1000 pixels shows a column of readings a pixel, and nothing was read for a smaller
// window first.
TEST_F(TrendWindowTest, FirstViewIsDrawnAtTheShownSize)
{
    std::string text = kOneStationHeader;
    for (int second = 0; second < 6 * 3600; ++second)
        text += rowText(kStartMs + second * 1000LL, allAt(20 + (second % 7) * 0.1));
    auto source = std::make_unique<test::RowsInMemory>(text);
    const test::RowsInMemory &rows = *source;
    m_window = std::make_unique<TrendWindow>(std::move(source), TrendSettings{});
    m_window->resize(1000, 600);
    m_window->settle();
    EXPECT_EQ(rows.passes(), 0);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->settle();
    TrendChart &chart = m_window->chart();
    std::size_t points = 0;
    for (const Segment &segment : chart.traces().front().segments)
        points += segment.size();
    EXPECT_GT(chart.plotWidth(), 800);
    EXPECT_GE(points, std::size_t(2 * chart.plotWidth() - 20)); // a low and a high a column
    EXPECT_LE(points, std::size_t(2 * chart.plotWidth()));
    EXPECT_GE(chart.timeAxis()->categoriesLabels().size(), 5);
}

// Rows that come slowly (a long file) are read away from the window: it answers while
// they are read, shows how far, and a new view stops the pass of the old one.
class GatedRows : public test::RowsInMemory
{
public:
    using RowsInMemory::RowsInMemory;

    bool passesAreSlow() const override { return true; }
    QString forEachRow(TimeSpan span, const RowTaker &take, const PassProgress &progress) override
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        // A pass looks at its progress now and then, as a file's does every few
        // thousand rows. Made on the window's own thread (which nobody would open the
        // gate from), it goes on after a while, and the test fails instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_open && std::chrono::steady_clock::now() < giveUp) {
            if (!progress(0.5)) {
                ++m_stopped;
                return {};
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        return RowsInMemory::forEachRow(span, take, progress);
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
    }
    int entered()
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }
    int stopped()
    {
        const std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
    int m_stopped = 0;
};

TEST_F(TrendWindowTest, SlowRowsAreReadAwayFromTheWindow)
{
    auto source = std::make_unique<GatedRows>(kOneStationHeader + rowsText(0, kRows));
    GatedRows &rows = *source;
    m_window = std::make_unique<TrendWindow>(std::move(source), TrendSettings{});
    m_window->resize(1000, 600);
    m_driver = std::make_unique<test::WindowDriver>(*m_window);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.entered() == 1; }, 20'000));

    // The window answers while the rows are read: its events run, its progress shows.
    EXPECT_TRUE(m_window->isReading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_window->readingProgress() == 50; }, 20'000));
    const TimeSpan whole = m_window->chart().timeRange();
    m_driver->turnWheel(m_driver->toView(m_window->chart().plotArea().center()), 2);
    EXPECT_LT(m_window->chart().timeRange().lastMs - m_window->chart().timeRange().firstMs,
              whole.lastMs - whole.firstMs);
    // The closer view's pass took the place of the whole one's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows.entered() == 2; }, 20'000));
    EXPECT_EQ(rows.stopped(), 1);
    EXPECT_TRUE(m_window->chart().traces().empty());

    rows.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->isReading(); }, 20'000));
    EXPECT_EQ(m_window->readingProgress(), -1);
    ASSERT_FALSE(m_window->chart().traces().empty());
    EXPECT_FALSE(m_window->chart().traces().front().segments.empty());
}

TEST_F(TrendWindowTest, SavesTheRowsAndThePictureOfTheView)
{
    open(kOneStationHeader + rowsText(0, kRows));
    m_driver->dragTimes(timeOfRow(10) - kStepMs / 2, timeOfRow(14) + kStepMs / 2);

    EXPECT_EQ(m_window->saveRowsInView(QString::fromStdString(path("view.csv"))), QString());
    QFile rows(QString::fromStdString(path("view.csv")));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    EXPECT_EQ(rows.readAll().toStdString(), kOneStationHeader + rowsText(10, 15));

    m_window->chart().setChannelShown(4, false);
    EXPECT_EQ(m_window->savePicture(QString::fromStdString(path("view.png"))), QString());
    const QImage picture(QString::fromStdString(path("view.png")));
    EXPECT_EQ(picture.size(), kPictureSize);
    EXPECT_GT(pixelsOf(picture, TrendChart::channelColour(3), picture.rect()), 0);
    EXPECT_EQ(pixelsOf(picture, TrendChart::channelColour(4), picture.rect()), 0);

    EXPECT_NE(m_window->savePicture(QString::fromStdString(path("view.jpg"))), QString());
    EXPECT_NE(m_window->saveRowsInView(QString::fromStdString(path("none/view.csv"))), QString());
}

// Two markers placed with Ctrl+click give, of each shown channel, the reading at each,
// the change, and the lowest, highest and mean reading between them, read from every
// row (not the thinned view); the same figures go to the clipboard as a table.
TEST_F(TrendWindowTest, MarkersGiveTheFiguresBetweenThem)
{
    open(kOneStationHeader + rowsText(0, kRows));
    constexpr int kRowA = 10;
    constexpr int kRowB = 25; // kErrorRow lies between
    const auto ctrlClick = [&](int row) {
        QTest::mouseClick(m_driver->viewport(),
                          Qt::LeftButton,
                          Qt::ControlModifier,
                          m_driver->pointOf(timeOfRow(row), 45));
    };
    ctrlClick(kRowA);
    EXPECT_FALSE(m_window->markerFigures()) << "one marker says nothing yet";
    ctrlClick(kRowB);
    ASSERT_TRUE(m_window->markerFigures());
    const MarkerFigures &figures = *m_window->markerFigures();
    EXPECT_EQ(figures.aMs, timeOfRow(kRowA));
    EXPECT_EQ(figures.bMs, timeOfRow(kRowB));
    EXPECT_EQ(m_window->chart().timeRange().lastMs, timeOfRow(kRows - 1)) << "no zoom";
    ASSERT_EQ(figures.channels.size(), 10u);
    for (const ChannelFigures &channel : figures.channels) {
        double sum = 0;
        long readings = 0;
        for (int row = kRowA; row <= kRowB; ++row) {
            if (row == kErrorRow && channel.channel == 3)
                continue;
            sum += celsiusOf(channel.channel, row);
            ++readings;
        }
        const float base = float(10 * channel.channel);
        EXPECT_FLOAT_EQ(*channel.atA, float(celsiusOf(channel.channel, kRowA)));
        EXPECT_FLOAT_EQ(*channel.atB, float(celsiusOf(channel.channel, kRowB)));
        EXPECT_FLOAT_EQ(*channel.lowest, base);
        EXPECT_FLOAT_EQ(*channel.highest, base + 1.5f);
        EXPECT_NEAR(*channel.mean, sum / double(readings), 1e-4) << channel.channel;
        EXPECT_EQ(channel.readings, readings) << channel.channel;
    }

    m_window->copyMarkerFigures();
    const QString table = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(table.contains(QStringLiteral("B − A\t0:15:00 (900 s)\n"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("\nCH1\t11.0\t10.5\t-0.5\t10.0\t11.5\t")))
        << table.toStdString();

    // A hidden channel leaves the figures; Escape takes the markers away.
    QTest::mouseClick(m_driver->viewport(), Qt::LeftButton, {}, m_driver->legendEntryOf(2));
    ASSERT_TRUE(m_window->markerFigures());
    EXPECT_EQ(m_window->markerFigures()->channels.size(), 9u);
    EXPECT_NE(m_window->markerFigures()->channels[1].channel, 2);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_window->markerFigures());
}

// A name typed without its ending in Save picture… takes the ending of the kind chosen.
TEST_F(TrendWindowTest, SavePictureAddsTheChosenKindsEnding)
{
    open(kOneStationHeader + rowsText(0, kRows));
    for (const auto &[downs, ending] : {std::pair{0, ".png"}, std::pair{1, ".svg"}}) {
        QFileDialog *dialog = m_window->pictureDialog();
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setDirectory(m_dir.path());
        dialog->open();
        auto *kinds = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(kinds && name);
        for (int down = 0; down < downs; ++down)
            QTest::keyClick(kinds, Qt::Key_Down);
        name->setText(QStringLiteral("view"));
        QTest::keyClick(name, Qt::Key_Return);
        const QString saved = m_dir.filePath(QStringLiteral("view") + QLatin1String(ending));
        EXPECT_TRUE(QFile::exists(saved)) << saved.toStdString();
        EXPECT_TRUE(pictureFormatOf(saved).has_value());
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("view"))));
}

} // namespace
} // namespace tqm::trend
