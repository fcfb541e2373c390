// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotpicture.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QImageWriter>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace tqm::plot {

namespace {

// Ten colours told apart on screen and on paper; no grey, which the grid uses.
constexpr std::array<QRgb, 10> kChannelColours{0x1f77b4,
                                               0xff7f0e,
                                               0x2ca02c,
                                               0xd62728,
                                               0x9467bd,
                                               0x8c564b,
                                               0xe377c2,
                                               0x000000,
                                               0xbcbd22,
                                               0x17becf};
constexpr qreal kLineWidth = 2;
constexpr qreal kSolidDash = 1e6; // in line widths
constexpr qreal kSolidDashGap = 1e-3;
constexpr qreal kDotSize = kLineWidth + 2;

qreal msOnAxis(std::int64_t timeMs)
{
    return qreal(timeMs); // exact: a double holds every millisecond until year 287396
}

} // namespace

PlotPicture::PlotPicture(QSize size)
    : m_size(size)
    , m_chart(new QChart)
    , m_timeAxis(new QCategoryAxis)
    , m_celsiusAxis(new QValueAxis)
    , m_anchor(new QLineSeries)
{
    m_scene.addItem(m_chart); // the scene owns the chart, the chart all the rest
    m_scene.setSceneRect(0, 0, size.width(), size.height());
    m_chart->setGeometry(0, 0, size.width(), size.height());
    m_chart->setBackgroundRoundness(0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    QFont titleFont = m_chart->titleFont();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    m_chart->setTitleFont(titleFont);

    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_celsiusAxis->setTitleText(QStringLiteral("°C"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_celsiusAxis, Qt::AlignLeft);
    m_chart->addSeries(m_anchor);
    m_anchor->attachAxis(m_timeAxis);
    m_anchor->attachAxis(m_celsiusAxis);
    for (QLegendMarker *marker : m_chart->legend()->markers(m_anchor))
        marker->setVisible(false);
}

PlotPicture::~PlotPicture() = default;

void PlotPicture::setTitle(const QString &title)
{
    m_chart->setTitle(title);
}

void PlotPicture::setTimeAxis(TimeSpan span, const TimeAxisPlan &plan)
{
    m_timeAxis->setTitleText(plan.title);
    m_timeAxis->setStartValue(msOnAxis(span.firstMs));
    for (const TimeTick &tick : plan.ticks)
        m_timeAxis->append(tick.label, msOnAxis(tick.timeMs));
    m_timeAxis->setRange(msOnAxis(span.firstMs), msOnAxis(span.lastMs));
}

int PlotPicture::plotWidth()
{
    return std::max(1, int(plotArea().width()));
}

void PlotPicture::setTraces(const std::vector<ChannelTrace> &traces)
{
    const std::size_t shortestLine = shortestLineOf(traces);
    for (const ChannelTrace &trace : traces) {
        bool named = false; // the channel's first series stands for it in the legend
        QList<QPointF> dots;
        for (const Segment &segment : trace.segments) {
            if (segment.size() < shortestLine) {
                appendPoints(dots, segment);
                continue;
            }
            auto *line = new QLineSeries;
            QList<QPointF> points;
            appendPoints(points, segment);
            line->replace(points);
            addLine(line, trace.channel, !named);
            named = true;
        }
        if (!dots.isEmpty() || !named) {
            auto *scatter = new QScatterSeries;
            scatter->replace(dots);
            addDots(scatter, trace.channel, !named);
            if (dots.isEmpty()) // seen to be missing rather than forgotten
                scatter->setName(scatter->name() + QStringLiteral(" (no reading)"));
        }
    }
    setCelsiusRange(traces);
}

int PlotPicture::seriesCount() const
{
    return int(m_chart->series().size());
}

std::size_t PlotPicture::shortestLineOf(const std::vector<ChannelTrace> &traces)
{
    constexpr std::size_t kLineFromPoints = 2;
    std::vector<std::size_t> lengths;
    for (const ChannelTrace &trace : traces) {
        for (const Segment &segment : trace.segments) {
            if (segment.size() >= kLineFromPoints)
                lengths.push_back(segment.size());
        }
    }
    if (lengths.size() <= kMaxLines)
        return kLineFromPoints;
    // Longer than the longest run left out: kMaxLines at most, ties all out.
    std::nth_element(lengths.begin(), lengths.begin() + kMaxLines, lengths.end(), std::greater<>());
    return std::max(kLineFromPoints, lengths[kMaxLines] + 1);
}

void PlotPicture::appendPoints(QList<QPointF> &points, const Segment &segment)
{
    for (const TracePoint &point : segment)
        points.append({msOnAxis(point.timeMs), qreal(point.celsius)});
}

void PlotPicture::addLine(QLineSeries *line, int channel, bool inLegend)
{
    QPen pen(channelColour(channel), kLineWidth);
    // A solid pen makes the chart draw a run as many separate strokes; any other
    // style, as one path (one <path> in SVG, joins rounded). A dash longer than any
    // picture is solid to the eye.
    pen.setDashPattern({kSolidDash, kSolidDashGap});
    pen.setCapStyle(Qt::FlatCap); // a gap as wide as the time it lasted
    pen.setJoinStyle(Qt::RoundJoin);
    line->setPen(pen);
    attach(line, channel, inLegend);
}

void PlotPicture::addDots(QScatterSeries *dots, int channel, bool inLegend)
{
    dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    dots->setMarkerSize(kDotSize);
    dots->setColor(channelColour(channel));
    dots->setBorderColor(channelColour(channel));
    attach(dots, channel, inLegend);
}

void PlotPicture::attach(QXYSeries *series, int channel, bool inLegend)
{
    series->setName(QStringLiteral("CH%1").arg(channel));
    m_chart->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(m_celsiusAxis);
    if (!inLegend) {
        for (QLegendMarker *marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
    }
}

void PlotPicture::setCelsiusRange(const std::vector<ChannelTrace> &traces)
{
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    for (const ChannelTrace &trace : traces) {
        for (const Segment &segment : trace.segments) {
            for (const TracePoint &point : segment) {
                low = std::min(low, point.celsius);
                high = std::max(high, point.celsius);
            }
        }
    }
    if (low > high) { // nothing read
        low = 0;
        high = 1;
    }
    // A flat line sits inside the plot, not on its edge.
    const qreal margin = high > low ? (high - low) * 0.05 : 1.0;
    m_celsiusAxis->setRange(low - margin, high + margin);
    m_celsiusAxis->applyNiceNumbers();
}

QImage PlotPicture::image()
{
    layOut();
    QImage image(m_size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    render(painter);
    painter.end();
    return image;
}

QString PlotPicture::writePng(QIODevice &device)
{
    const QImage picture = image();
    QImageWriter writer(&device, "png");
    if (!writer.write(picture))
        return writer.errorString();
    return {};
}

QString PlotPicture::writeSvg(QIODevice &device, const QString &title)
{
    layOut();
    QSvgGenerator generator;
    generator.setOutputDevice(&device);
    generator.setSize(m_size);
    generator.setViewBox(QRect(QPoint(), m_size));
    generator.setTitle(title);
    generator.setDescription(QStringLiteral("Temperatures of a TQM7205 log, by tqm7205-plot"));
    QPainter painter;
    if (!painter.begin(&generator))
        return device.errorString();
    render(painter);
    if (!painter.end())
        return device.errorString();
    return {};
}

QPointF PlotPicture::positionOf(std::int64_t timeMs, double celsius)
{
    layOut();
    return m_chart->mapToPosition({msOnAxis(timeMs), celsius}, m_anchor);
}

QRectF PlotPicture::plotArea()
{
    layOut();
    return m_chart->plotArea();
}

QColor PlotPicture::channelColour(int channel)
{
    return QColor(kChannelColours.at(std::size_t(channel - 1)));
}

void PlotPicture::layOut()
{
    // The chart and its legend lay themselves out on posted events; a picture is
    // drawn now.
    QCoreApplication::sendPostedEvents();
    m_chart->layout()->invalidate();
    m_chart->layout()->activate();
}

void PlotPicture::render(QPainter &painter)
{
    const QRectF whole{QPointF(), QSizeF(m_size)};
    m_scene.render(&painter, whole, whole);
}

} // namespace tqm::plot
