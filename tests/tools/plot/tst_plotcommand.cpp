// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot in one process: a log written here in, the picture's file and the exit
// status out, and the picture's pixels looked at where the chart says it drew.
#include "pixels.h"
#include "plotcommand.h"

#include "support/logfixture.h"
#include "support/qtprint.h"

#include <QChart>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QImage>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tqm::plot {
namespace {

using namespace fixture;
using trend::test::pixelsOf;

const QTimeZone kZone(2 * 3600);
constexpr std::int64_t kStepMs = 60'000; // a row a minute
constexpr int kRows = 31;
constexpr int kErrorRow = 12;  // CH3 open
constexpr int kFailedRow = 20; // no answer at all

// CH n reads 10·n °C with a small wave, so that lines never cross.
double celsiusOf(int channel, int row)
{
    return 10.0 * channel + (row % 4) * 0.5;
}

std::string sampleLog()
{
    std::string text = kOneStationHeader;
    for (int row = 0; row < kRows; ++row) {
        Readings readings;
        for (int channel = 1; channel <= 10; ++channel)
            readings[channel - 1] = celsiusOf(channel, row);
        if (row == kErrorRow)
            readings[2].reset();
        if (row == kFailedRow)
            readings.fill(std::nullopt);
        text += rowText(kStartMs + row * kStepMs, readings);
    }
    return text;
}

class PlotTest : public ::testing::Test
{
protected:
    std::string path(const char *name) const { return m_dir.filePath(name).toStdString(); }

    std::string writeLog(const std::string &text, const char *name = "log.csv")
    {
        writeText(path(name), text);
        return path(name);
    }

    int run(const std::vector<std::string> &arguments)
    {
        m_out.str({});
        m_err.str({});
        return runPlot(arguments, m_out, m_err, kZone);
    }

    QTemporaryDir m_dir;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

// A column of the plot area, a pixel either side of `x`.
QRect columnAt(const QRectF &plotArea, qreal x)
{
    return QRect(qRound(x) - 1, int(plotArea.top()), 3, int(plotArea.height()));
}

class PlotPicture_ : public PlotTest
{
protected:
    void SetUp() override
    {
        request.logPath = writeLog(sampleLog());
        request.picturePath = path("plot.png");
        request.channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        request.size = QSize(1000, 600);
    }

    QImage plot()
    {
        plotter = std::make_unique<LogPlotter>(request, m_err, kZone);
        EXPECT_EQ(plotter->run(), 0) << m_err.str();
        return QImage(QString::fromStdString(request.picturePath));
    }

    QPointF at(int row, int channel)
    {
        return plotter->picture().chart().positionOf(kStartMs + row * kStepMs,
                                                     celsiusOf(channel, row));
    }

    // The column `offsetMs` from a row; 10 s is 5 pixels inside a run that ends there.
    QRect columnNear(int row, std::int64_t offsetMs = 0)
    {
        const QPointF point = plotter->picture().chart().positionOf(kStartMs + row * kStepMs
                                                                        + offsetMs,
                                                                    0);
        return columnAt(plotter->picture().chart().plotArea(), point.x());
    }

    PlotRequest request;
    std::unique_ptr<LogPlotter> plotter;
};

TEST_F(PlotPicture_, HasTheSizeAskedFor)
{
    for (const QSize size : {QSize(1000, 600), QSize(400, 300), QSize(2000, 1200)}) {
        request.size = size;
        EXPECT_EQ(plot().size(), size);
    }
}

TEST_F(PlotPicture_, EveryChannelIsDrawnInItsColourWhereItsReadingsAre)
{
    const QImage image = plot();
    const QRectF area = plotter->picture().chart().plotArea();
    ASSERT_TRUE(QRectF(image.rect()).contains(area));
    for (int channel = 1; channel <= 10; ++channel) {
        const QColor colour = trend::TrendChart::channelColour(channel);
        const QPointF reading = at(5, channel);
        ASSERT_TRUE(area.contains(reading)) << channel;
        EXPECT_GT(pixelsOf(image, colour, QRect(reading.toPoint() - QPoint(2, 2), QSize(5, 5))), 0)
            << "CH" << channel;
        EXPECT_GT(pixelsOf(image, colour, area.toRect()), 50) << "CH" << channel;
    }
}

// No line is drawn through a reading that failed: the column of CH3's error row holds
// no CH3, while CH4 goes on; at the failed row no channel is drawn at all. The rows
// either side are drawn, so the gap is what the test sees, not a missing line.
TEST_F(PlotPicture_, ErrorsAreGapsInTheirColumn)
{
    const QImage image = plot();
    const QColor ch3 = trend::TrendChart::channelColour(3);
    EXPECT_EQ(pixelsOf(image, ch3, columnNear(kErrorRow)), 0);
    EXPECT_GT(pixelsOf(image, trend::TrendChart::channelColour(4), columnNear(kErrorRow)), 0);
    EXPECT_GT(pixelsOf(image, ch3, columnNear(kErrorRow - 1, -10'000)), 0);
    EXPECT_GT(pixelsOf(image, ch3, columnNear(kErrorRow + 1, 10'000)), 0);
    for (int channel = 1; channel <= 10; ++channel) {
        const QColor colour = trend::TrendChart::channelColour(channel);
        EXPECT_EQ(pixelsOf(image, colour, columnNear(kFailedRow)), 0) << "CH" << channel;
        EXPECT_GT(pixelsOf(image, colour, columnNear(kFailedRow + 1, 10'000)), 0)
            << "CH" << channel;
    }
}

TEST_F(PlotPicture_, ChannelsStationAndTimesChooseWhatIsDrawn)
{
    // Station 2 reads 50 °C above station 1 on every channel.
    std::string text = kBusHeader;
    for (int row = 0; row < kRows; ++row) {
        Readings low, high;
        for (int channel = 1; channel <= 10; ++channel) {
            low[channel - 1] = celsiusOf(channel, row);
            high[channel - 1] = celsiusOf(channel, row) + 50;
        }
        text += rowText(kStartMs + row * kStepMs, low, 1);
        text += rowText(kStartMs + row * kStepMs, high, 2);
    }
    request.logPath = writeLog(text, "bus.csv");
    request.station = 2;
    request.channels = {2, 5};
    request.fromMs = kStartMs + 10 * kStepMs;
    request.toMs = kStartMs + 20 * kStepMs;
    const QImage image = plot();
    const QRectF area = plotter->picture().chart().plotArea();
    for (int channel = 1; channel <= 10; ++channel) {
        const int drawn = pixelsOf(image, trend::TrendChart::channelColour(channel), area.toRect());
        if (channel == 2 || channel == 5)
            EXPECT_GT(drawn, 0) << "CH" << channel;
        else
            EXPECT_EQ(drawn, 0) << "CH" << channel;
    }
    const QPointF second = plotter->picture().chart().positionOf(kStartMs + 15 * kStepMs,
                                                                 celsiusOf(2, 15) + 50);
    EXPECT_TRUE(area.contains(second));
    EXPECT_GT(pixelsOf(image,
                       trend::TrendChart::channelColour(2),
                       QRect(second.toPoint() - QPoint(2, 2), QSize(5, 5))),
              0);
    // The axis runs from --from to --to: station 1's readings and the rows outside
    // are not on it.
    EXPECT_FALSE(area.contains(
        plotter->picture().chart().positionOf(kStartMs + 15 * kStepMs, celsiusOf(2, 15))));
    EXPECT_NEAR(plotter->picture().chart().positionOf(*request.fromMs, 60).x(), area.left(), 1.0);
    EXPECT_NEAR(plotter->picture().chart().positionOf(*request.toMs, 60).x(), area.right(), 1.0);
}

// Two days a row a second, flat but for one row: thinned to the plot's columns, the
// spike is still drawn at its height, also right after a reading that failed, which
// shares its column.
TEST_F(PlotPicture_, SpikeOfOneRowSurvivesALongLog)
{
    constexpr int kLongRows = 2 * 86'400;
    constexpr int kSpikeRow = 100'003;
    for (const bool afterAFailure : {false, true}) {
        std::string text = kOneStationHeader;
        text.reserve(std::size_t(kLongRows) * 80);
        for (int row = 0; row < kLongRows; ++row) {
            Readings readings = allAt(20.0 + (row % 3) * 0.1);
            if (row == kSpikeRow)
                readings[0] = 95.0;
            if (afterAFailure && row == kSpikeRow - 1)
                readings.fill(std::nullopt);
            text += rowText(kStartMs + row * 1000LL, readings);
        }
        request.logPath = writeLog(text, "long.csv");
        request.channels = {1};
        const QImage image = plot();
        trend::TrendChart &chart = plotter->picture().chart();
        const QPointF spike = chart.positionOf(kStartMs + kSpikeRow * 1000LL, 95.0);
        const QPointF base = chart.positionOf(kStartMs + kSpikeRow * 1000LL, 20.0);
        ASSERT_TRUE(chart.plotArea().contains(spike)) << afterAFailure;
        ASSERT_GT(base.y() - spike.y(), 100) << afterAFailure; // well above the flat line
        EXPECT_GT(pixelsOf(image,
                           trend::TrendChart::channelColour(1),
                           QRect(spike.toPoint() - QPoint(2, 2), QSize(5, 5))),
                  0)
            << afterAFailure;
    }
}

// A row stamped years early among rows a minute apart (a clock reset for one row) is
// left out and said on stderr: the picture spans the other rows, not the years.
TEST_F(PlotPicture_, StrayRowIsLeftOutAndSaid)
{
    std::string text = kOneStationHeader;
    for (int row = 0; row < kRows; ++row) {
        text += rowText(kStartMs + row * kStepMs, allAt(20));
        if (row == 7)
            text += "2019-01-01T00:00:00.000+02:00,1,1,1,1,1,1,1,1,1,1,ok\n"; // line 10
    }
    request.logPath = writeLog(text);
    plot();
    EXPECT_NE(m_err.str().find("left out 1 row stamped far from the rows around it (the first is "
                               "line 10, 2019-01-01 00:00:00)"),
              std::string::npos)
        << m_err.str();
    trend::TrendChart &chart = plotter->picture().chart();
    EXPECT_EQ(chart.timeRange().firstMs, kStartMs);
    EXPECT_EQ(chart.timeRange().lastMs, kStartMs + (kRows - 1) * kStepMs);
}

// A channel is one path in its colour, however many gaps it has, with a move to each
// run: two runs for a channel cut only by the failed row, three for CH3, which has an
// error of its own before it.
TEST_F(PlotPicture_, SvgHoldsAPathAChannelWithAMoveARun)
{
    request.picturePath = path("plot.svg");
    request.format = PictureFormat::Svg;
    plot();

    QFile file(QString::fromStdString(request.picturePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    std::vector<QString> strokes; // of the enclosing groups
    std::map<QString, std::vector<int>> movesOfPaths;
    while (!svg.atEnd()) {
        svg.readNext();
        if (svg.isStartElement()) {
            const QString stroke = svg.attributes().value(QStringLiteral("stroke")).toString();
            strokes.push_back(stroke.isEmpty() && !strokes.empty() ? strokes.back() : stroke);
            if (svg.name() == QStringLiteral("path"))
                movesOfPaths[strokes.back()].push_back(
                    int(svg.attributes().value(QStringLiteral("d")).count(QLatin1Char('M'))));
        } else if (svg.isEndElement()) {
            strokes.pop_back();
        }
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    // Declared at the size of its pixels, at 96 to the inch: 1000 pixels are 264.58 mm.
    file.seek(0);
    QXmlStreamReader root(&file);
    while (!root.atEnd() && !(root.readNext() == QXmlStreamReader::StartElement))
        ;
    EXPECT_EQ(root.attributes().value(QStringLiteral("width")).toString(),
              QStringLiteral("264.583mm"));
    EXPECT_EQ(root.attributes().value(QStringLiteral("height")).toString(),
              QStringLiteral("158.75mm"));
    for (int channel = 1; channel <= 10; ++channel)
        EXPECT_EQ(movesOfPaths[trend::TrendChart::channelColour(channel).name()],
                  std::vector<int>{channel == 3 ? 3 : 2})
            << "CH" << channel;
}

// A limit is a dashed line across the whole plot at its temperature, with its label,
// in the PNG and the SVG alike; the °C axis takes in a limit below every reading.
TEST_F(PlotPicture_, LimitsAreLinesAcrossThePlotWithTheirLabels)
{
    request.limits = {{5.0, QStringLiteral("frost")}, {55.5, {}}};
    const QImage image = plot();
    trend::TrendChart &chart = plotter->picture().chart();
    const QRectF area = chart.plotArea();
    const QColor limit = trend::TrendChart::limitColour();
    for (const double celsius : {5.0, 55.5}) {
        const qreal y = chart.positionOf(kStartMs, celsius).y();
        ASSERT_TRUE(area.contains(QPointF(area.center().x(), y))) << celsius;
        // Dashes: seen along the line's left, middle and right, and not a pixel off it.
        for (const qreal share : {0.05, 0.5, 0.95}) {
            const QRect stretch(int(area.left() + share * area.width()) - 15, qRound(y) - 2, 30, 5);
            EXPECT_GT(pixelsOf(image, limit, stretch), 5) << celsius << " at " << share;
        }
    }
    const qreal between = chart.positionOf(kStartMs, 30).y();
    EXPECT_EQ(pixelsOf(image,
                       limit,
                       QRect(int(area.left()), qRound(between) - 1, int(area.width()), 3)),
              0);

    request.picturePath = path("plot.svg");
    request.format = PictureFormat::Svg;
    plot();
    QFile file(QString::fromStdString(request.picturePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&file);
    QStringList texts;
    while (!svg.atEnd()) {
        if (svg.readNext() == QXmlStreamReader::Characters && !svg.isWhitespace())
            texts << svg.text().toString().trimmed();
    }
    ASSERT_FALSE(svg.hasError()) << svg.errorString().toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("frost 5.0 °C"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("55.5 °C"))) << texts.join('|').toStdString();
}

// --ymin and --ymax are the axis's ends as given; an end not given is fitted to a tick
// beyond the readings.
TEST_F(PlotPicture_, CelsiusAxisKeepsTheEndsGiven)
{
    struct Case
    {
        std::optional<double> low, high;
    };
    for (const Case c : {Case{0.0, 37.0}, Case{-3.5, std::nullopt}, Case{std::nullopt, 250.0}}) {
        request.celsius = {c.low, c.high};
        plot();
        const QValueAxis &axis = *plotter->picture().chart().celsiusAxis();
        EXPECT_EQ(axis.min(), c.low.value_or(axis.min()));
        EXPECT_EQ(axis.max(), c.high.value_or(axis.max()));
        if (!c.low || !c.high) {
            EXPECT_LT(axis.min(), celsiusOf(1, 0));
            EXPECT_GT(axis.max(), celsiusOf(10, 3));
            const double fitted = c.low ? axis.max() : axis.min();
            EXPECT_NEAR(fitted / axis.tickInterval(),
                        std::round(fitted / axis.tickInterval()),
                        1e-6);
        }
    }
}

// Every text the chart shows, whole, as its items hold it once laid out.
QStringList textsOf(trend::TrendChart &chart)
{
    chart.layOut();
    QStringList texts;
    for (QGraphicsItem *item : chart.chart()->scene()->items()) {
        const auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (text && text->isVisible() && !text->toPlainText().isEmpty())
            texts << text->toPlainText();
    }
    return texts;
}

// A small picture keeps every channel's name in its legend and its whole title: the
// title is broken into lines and the legend becomes a column where a row cannot hold it.
TEST_F(PlotPicture_, SmallPicturesCutNoNameShort)
{
    std::string text = kOneStationHeader;
    for (int row = 0; row < kRows; ++row) {
        Readings readings;
        for (int channel = 1; channel <= 10; ++channel)
            readings[channel - 1] = celsiusOf(channel, row);
        readings[6].reset();
        readings[9].reset();
        text += rowText(kStartMs + row * kStepMs, readings);
    }
    request.logPath = writeLog(text, "a-rather-long-name-of-a-log.csv");
    for (const QSize size : {QSize(400, 300), QSize(640, 480)}) {
        request.size = size;
        plot();
        const QStringList texts = textsOf(plotter->picture().chart());
        const std::string shown = texts.join(QStringLiteral(" | ")).toStdString();
        for (int channel = 1; channel <= 10; ++channel) {
            const QString name = QStringLiteral("CH%1").arg(channel)
                                 + (channel == 7 || channel == 10 ? QStringLiteral(" (no reading)")
                                                                  : QString());
            EXPECT_TRUE(texts.contains(name))
                << size.width() << ": " << name.toStdString() << " not in " << shown;
        }
        const QString title = texts.filter(QStringLiteral("a-rather-long")).join(QString());
        EXPECT_TRUE(title.contains(QStringLiteral("14:30:00"))) << size.width() << ": " << shown;
        EXPECT_FALSE(title.contains(QStringLiteral("...")) || title.contains(QChar(0x2026)))
            << shown;
    }
}

// --- What the command says and returns -----------------------------------------------

struct BadCase
{
    const char *name;
    std::string log;                // the log's text; "-" for no file at all
    std::vector<std::string> extra; // arguments after LOG -o PICTURE
    PlotExit exit;
    std::string says;
    const char *picture = "plot.png";
};

class PlotRefuses : public PlotTest, public ::testing::WithParamInterface<BadCase>
{};

std::string busOfTwo()
{
    return kBusHeader + rowText(kStartMs, allAt(20), 1) + rowText(kStartMs, allAt(21), 3);
}

TEST_P(PlotRefuses, SaysWhyAndLeavesThePictureAsItWas)
{
    const BadCase &c = GetParam();
    const std::string log = c.log == "-" ? path("absent.csv") : writeLog(c.log);
    const std::string picture = path(c.picture);
    writeText(path("plot.png"), "an older picture");
    std::vector<std::string> arguments{log, "-o", picture};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(arguments), int(c.exit));
    EXPECT_NE(m_err.str().find(c.says), std::string::npos) << m_err.str();
    EXPECT_EQ(m_out.str(), "");
    QFile old(QString::fromStdString(path("plot.png")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "an older picture");
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), c.log == "-" ? 1 : 2)
        << "a temporary file was left behind";
}

const std::string kGoodLog = kOneStationHeader + rowText(kStartMs, allAt(20))
                             + rowText(kStartMs + 60'000, allAt(21));

INSTANTIATE_TEST_SUITE_P(
    Inputs,
    PlotRefuses,
    ::testing::Values(
        BadCase{"notALog",
                "date,temperature\n2024-05-01,21\n",
                {},
                PlotExit::NotALog,
                "is not a CSV log of tqm7205ctl"},
        BadCase{"unknownColumn",
                kOneStationHeader.substr(0, kOneStationHeader.size() - 1) + ",comment\n",
                {},
                PlotExit::NotALog,
                "line 1 has an unknown column 'comment'"},
        BadCase{"missingChannel",
                "time,CH1,CH2,status\n",
                {},
                PlotExit::NotALog,
                "line 1 has the column 'status' where a log has 'CH3' (column 4)"},
        BadCase{"emptyFile", "", {}, PlotExit::NoRows, "holds no rows"},
        BadCase{"headerOnly", kOneStationHeader, {}, PlotExit::NoRows, "holds no rows"},
        BadCase{"onlyJunk", kOneStationHeader + "x,y\n", {}, PlotExit::NoRows, "holds no rows"},
        BadCase{"noSuchLog", "-", {}, PlotExit::FileError, "cannot read"},
        BadCase{"pictureInAFile",
                kGoodLog,
                {},
                PlotExit::FileError,
                "cannot write",
                "log.csv/plot.png"},
        BadCase{"pictureInNoFolder",
                kGoodLog,
                {},
                PlotExit::FileError,
                "cannot write",
                "none/plot.png"},
        BadCase{"severalStations",
                busOfTwo(),
                {},
                PlotExit::Usage,
                "holds stations 1, 3: choose one with --station"},
        BadCase{"absentStation",
                busOfTwo(),
                {"--station", "2"},
                PlotExit::NoRows,
                "no rows of station 2"},
        BadCase{"stationOfOne", kGoodLog, {"--station", "1"}, PlotExit::Usage, "log of one station"},
        BadCase{"timesOutside",
                kGoodLog,
                {"--from", "2024-05-02"},
                PlotExit::NoRows,
                "runs from 2024-05-01 14:00:00 to 2024-05-01 14:01:00"},
        BadCase{"otherFormat", kGoodLog, {}, PlotExit::Usage, "ending in .png or .svg", "plot.jpg"},
        BadCase{"tinySize", kGoodLog, {"--size", "40x30"}, PlotExit::Usage, "takes WIDTHxHEIGHT"},
        BadCase{"sizeNoNumber", kGoodLog, {"--size", "wide"}, PlotExit::Usage, "takes WIDTHxHEIGHT"},
        BadCase{"channelEleven", kGoodLog, {"--channels", "1,11"}, PlotExit::Usage, "takes channels"},
        BadCase{"badTime", kGoodLog, {"--from", "yesterday"}, PlotExit::Usage, "takes a local time"},
        BadCase{"backwards",
                kGoodLog,
                {"--from", "2024-05-01T15:00", "--to", "2024-05-01T14:00"},
                PlotExit::Usage,
                "--from must come before --to"},
        BadCase{"limitNoNumber",
                kGoodLog,
                {"--limit", "hot"},
                PlotExit::Usage,
                "--limit: takes degrees"},
        BadCase{"limitEmptyLabel", kGoodLog, {"--limit", "80:"}, PlotExit::Usage, "takes degrees"},
        BadCase{"limitHundredths", kGoodLog, {"--limit", "80.25"}, PlotExit::Usage, "takes degrees"},
        BadCase{"limitLabelFirst",
                kGoodLog,
                {"--limit", "alarm:80"},
                PlotExit::Usage,
                "takes degrees"},
        BadCase{"yminNoNumber", kGoodLog, {"--ymin", "low"}, PlotExit::Usage, "--ymin: takes degrees"},
        BadCase{"yminAboveYmax",
                kGoodLog,
                {"--ymin", "40", "--ymax", "-3.5"},
                PlotExit::Usage,
                "--ymin must be below --ymax"},
        BadCase{"unknownOption", kGoodLog, {"--colour", "red"}, PlotExit::Usage, "--colour"},
        BadCase{"followToAPicture", kGoodLog, {"--follow"}, PlotExit::Usage, "takes no --output"},
        BadCase{"windowWithoutFollow",
                kGoodLog,
                {"--window", "5m"},
                PlotExit::Usage,
                "--window is the span of time that --follow shows"}),
    [](const auto &info) { return info.param.name; });

// Without a picture to write the log is shown in a window; without a log, nothing.
TEST_F(PlotTest, NeedsALogAndShowsItWithoutAPicture)
{
    EXPECT_EQ(run({}), int(PlotExit::Usage));
    EXPECT_NE(m_err.str().find("give the log"), std::string::npos) << m_err.str();
    const std::string log = writeLog(kGoodLog);
    EXPECT_EQ(parseRequest({log}, kZone).action, ParsedRequest::Action::Window);
    const ParsedRequest following = parseRequest({log, "--follow", "--window", "2h"}, kZone);
    EXPECT_EQ(following.action, ParsedRequest::Action::Window);
    EXPECT_TRUE(following.request.follow);
    EXPECT_EQ(following.request.windowMs, 2 * 3600 * 1000);
    EXPECT_EQ(parseRequest({log, "--follow"}, kZone).request.windowMs, 10 * 60 * 1000);
}

// Limits are kept in the order given, each with its label.
TEST_F(PlotTest, TakesEveryLimitWithItsLabel)
{
    const std::string log = writeLog(kGoodLog);
    const ParsedRequest parsed
        = parseRequest({log, "--limit", "80:high alarm", "--limit", "-3.5", "--limit", "0:x:y"},
                       kZone);
    ASSERT_EQ(parsed.action, ParsedRequest::Action::Window) << parsed.error;
    const auto &limits = parsed.request.limits;
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0].celsius, 80.0);
    EXPECT_EQ(limits[0].label, QStringLiteral("high alarm"));
    EXPECT_EQ(limits[1].celsius, -3.5);
    EXPECT_TRUE(limits[1].label.isEmpty());
    EXPECT_EQ(limits[2].label, QStringLiteral("x:y"));
}

TEST_F(PlotTest, SaysWhichLinesWereNotRows)
{
    const std::string log = writeLog(kOneStationHeader + rowText(kStartMs, allAt(20))
                                     + "2024-05-01T14:00:30.000+02:00,20.1,20\n"
                                     + rowText(kStartMs + 60'000, allAt(21)) + "garbage\n");
    EXPECT_EQ(run({log, "-o", path("plot.svg")}), 0) << m_err.str();
    EXPECT_NE(m_err.str().find("skipped 2 lines that are not rows (the first is line 3)"),
              std::string::npos)
        << m_err.str();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("plot.svg"))));
}

// A log cut short by copytruncate and written on has rows and no header: it is drawn,
// and stderr says how it was read.
TEST_F(PlotTest, DrawsALogThatLostItsHeader)
{
    const std::string log = writeLog(rowText(kStartMs, allAt(20))
                                     + rowText(kStartMs + 60'000, allAt(21)));
    EXPECT_EQ(run({log, "-o", path("plot.png")}), 0) << m_err.str();
    EXPECT_NE(m_err.str().find("has no header: its rows are read as the log of one station"),
              std::string::npos)
        << m_err.str();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("plot.png"))));
}

TEST_F(PlotTest, AnswersHelpAndVersion)
{
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(m_out.str().find("Usage: tqm7205-plot LOG.csv [-o"), std::string::npos);
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(m_out.str().rfind("tqm7205-plot ", 0), 0u);
}

} // namespace
} // namespace tqm::plot
