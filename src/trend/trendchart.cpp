// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trendchart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <functional>
#include <limits>

namespace tqm::trend {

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
constexpr qreal kFaultMarkSize = 11;
constexpr int kHiddenAlpha = 70; // of 255: a hidden channel's legend entry

qreal msOnAxis(std::int64_t timeMs)
{
    return qreal(timeMs); // exact: a double holds every millisecond until year 287396
}

std::size_t indexOf(int channel)
{
    return std::size_t(channel - 1);
}

// The point of `segment` nearest to `timeMs`; the segment is in time order.
const TracePoint &nearestIn(const Segment &segment, std::int64_t timeMs)
{
    const auto after = std::lower_bound(segment.begin(),
                                        segment.end(),
                                        timeMs,
                                        [](const TracePoint &point, std::int64_t time) {
                                            return point.timeMs < time;
                                        });
    if (after == segment.begin())
        return *after;
    if (after == segment.end())
        return segment.back();
    const auto before = std::prev(after);
    return timeMs - before->timeMs <= after->timeMs - timeMs ? *before : *after;
}

std::optional<float> readingOf(const ChannelTrace &trace,
                               std::int64_t timeMs,
                               std::int64_t toleranceMs)
{
    for (const Segment &segment : trace.segments) {
        if (segment.empty())
            continue;
        if (timeMs >= segment.front().timeMs - toleranceMs
            && timeMs <= segment.back().timeMs + toleranceMs)
            return nearestIn(segment, timeMs).celsius;
    }
    return std::nullopt;
}

} // namespace

TrendChart::TrendChart(Strokes strokes)
    : m_strokes(strokes)
    , m_chart(new QChart)
    , m_timeAxis(new QCategoryAxis)
    , m_celsiusAxis(new QValueAxis)
    , m_anchor(new QLineSeries)
{
    m_shown.fill(true);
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

void TrendChart::setTitle(const QString &title)
{
    m_chart->setTitle(title);
}

void TrendChart::setTimeAxis(TimeSpan span, const TimeAxisPlan &plan)
{
    for (const QString &label : m_timeAxis->categoriesLabels())
        m_timeAxis->remove(label);
    m_timeAxis->setTitleText(plan.title);
    m_timeAxis->setStartValue(msOnAxis(span.firstMs));
    for (const TimeTick &tick : plan.ticks)
        m_timeAxis->append(tick.label, msOnAxis(tick.timeMs));
    m_timeAxis->setRange(msOnAxis(span.firstMs), msOnAxis(span.lastMs));
}

void TrendChart::setTimeAxis(TimeSpan span, const QTimeZone &zone)
{
    setTimeAxis(span, planTimeAxis(span, std::max(2, plotWidth() / kPixelsPerTick), zone));
}

TimeSpan TrendChart::timeRange() const
{
    return {std::llround(m_timeAxis->min()), std::llround(m_timeAxis->max())};
}

int TrendChart::plotWidth()
{
    return std::max(1, int(plotArea().width()));
}

void TrendChart::setTraces(const std::vector<ChannelTrace> &traces, bool fitCelsius)
{
    clearTraces();
    m_traces = traces;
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
        if (!trace.faults.empty()) {
            auto *marks = new QScatterSeries;
            QList<QPointF> points;
            appendPoints(points, trace.faults);
            marks->replace(points);
            addMarks(marks, trace.channel);
        }
        if (!m_shown[indexOf(trace.channel)])
            setChannelShown(trace.channel, false);
    }
    if (fitCelsius)
        setCelsiusRange(traces);
}

void TrendChart::clearTraces()
{
    for (std::vector<QXYSeries *> &series : m_seriesOf) {
        for (QXYSeries *one : series) {
            m_chart->removeSeries(one);
            delete one;
        }
        series.clear();
    }
    m_traces.clear();
}

void TrendChart::setChannelShown(int channel, bool shown)
{
    m_shown[indexOf(channel)] = shown;
    for (QXYSeries *series : m_seriesOf[indexOf(channel)])
        series->setVisible(shown);
    // The chart hides the entry of a hidden series; this one stays, to be clicked again.
    if (QLegendMarker *marker = legendMarkerOf(channel)) {
        marker->setVisible(true);
        QColor label = marker->labelBrush().color();
        label.setAlpha(shown ? 255 : kHiddenAlpha);
        marker->setLabelBrush(label);
        QColor swatch = channelColour(channel);
        swatch.setAlpha(shown ? 255 : kHiddenAlpha);
        marker->setBrush(swatch);
        QPen border = marker->pen();
        border.setColor(swatch);
        marker->setPen(border);
    }
}

bool TrendChart::isChannelShown(int channel) const
{
    return m_shown[indexOf(channel)];
}

QLegendMarker *TrendChart::legendMarkerOf(int channel) const
{
    const std::vector<QXYSeries *> &series = m_seriesOf[indexOf(channel)];
    if (series.empty())
        return nullptr;
    const QList<QLegendMarker *> markers = m_chart->legend()->markers(series.front());
    return markers.isEmpty() ? nullptr : markers.front();
}

int TrendChart::channelOfMarker(const QLegendMarker *marker) const
{
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (marker && legendMarkerOf(channel) == marker)
            return channel;
    }
    return 0;
}

std::array<std::optional<float>, reg::ChannelCount> TrendChart::readingsAt(
    std::int64_t timeMs, std::int64_t toleranceMs) const
{
    std::array<std::optional<float>, reg::ChannelCount> readings;
    for (const ChannelTrace &trace : m_traces) {
        if (isChannelShown(trace.channel))
            readings[indexOf(trace.channel)] = readingOf(trace, timeMs, toleranceMs);
    }
    return readings;
}

int TrendChart::seriesCount() const
{
    return int(m_chart->series().size());
}

std::size_t TrendChart::shortestLineOf(const std::vector<ChannelTrace> &traces)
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

void TrendChart::appendPoints(QList<QPointF> &points, const Segment &segment)
{
    for (const TracePoint &point : segment)
        points.append({msOnAxis(point.timeMs), qreal(point.celsius)});
}

void TrendChart::addLine(QLineSeries *line, int channel, bool inLegend)
{
    QPen pen(channelColour(channel), kLineWidth);
    // A solid pen makes the chart draw a run as many separate strokes; any other
    // style, as one path (one <path> in SVG, joins rounded). A dash longer than any
    // picture is solid to the eye, but costs the painter dearly on a path that runs
    // far beyond the view.
    if (m_strokes == Strokes::OnePathARun)
        pen.setDashPattern({kSolidDash, kSolidDashGap});
    pen.setCapStyle(Qt::FlatCap); // a gap as wide as the time it lasted
    pen.setJoinStyle(Qt::RoundJoin);
    line->setPen(pen);
    attach(line, channel, inLegend);
}

void TrendChart::addDots(QScatterSeries *dots, int channel, bool inLegend)
{
    dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    dots->setMarkerSize(kDotSize);
    dots->setColor(channelColour(channel));
    dots->setBorderColor(channelColour(channel));
    attach(dots, channel, inLegend);
}

void TrendChart::addMarks(QScatterSeries *marks, int channel)
{
    // Hollow, so that the line stays seen through it.
    marks->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    marks->setMarkerSize(kFaultMarkSize);
    marks->setColor(Qt::white);
    marks->setPen(QPen(channelColour(channel), kLineWidth));
    attach(marks, channel, false);
}

void TrendChart::attach(QXYSeries *series, int channel, bool inLegend)
{
    series->setName(QStringLiteral("CH%1").arg(channel));
    m_chart->addSeries(series);
    series->attachAxis(m_timeAxis);
    series->attachAxis(m_celsiusAxis);
    // The entry that stands for the channel comes first in its list.
    std::vector<QXYSeries *> &ofChannel = m_seriesOf[indexOf(channel)];
    ofChannel.insert(inLegend ? ofChannel.begin() : ofChannel.end(), series);
    if (!inLegend) {
        for (QLegendMarker *marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
    }
}

void TrendChart::setCelsiusRange(const std::vector<ChannelTrace> &traces)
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

QPointF TrendChart::positionOf(std::int64_t timeMs, double celsius)
{
    layOut();
    return m_chart->mapToPosition({msOnAxis(timeMs), celsius}, m_anchor);
}

QRectF TrendChart::plotArea()
{
    layOut();
    return m_chart->plotArea();
}

QPointF TrendChart::valueAt(QPointF position)
{
    layOut();
    return m_chart->mapToValue(position, m_anchor);
}

QColor TrendChart::channelColour(int channel)
{
    return QColor(kChannelColours.at(indexOf(channel)));
}

void TrendChart::layOut()
{
    // Only the layout: a window's paint waits for its event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_chart->layout()->invalidate();
    m_chart->layout()->activate();
}

} // namespace tqm::trend
