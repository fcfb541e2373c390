// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/tracelayer.h"

#include "trend/trendchart.h"

#include <QChart>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QValueAxis>

namespace tqm::trend {

namespace {

constexpr qreal kLineWidth = 2;
constexpr qreal kDotRadius = kLineWidth;
constexpr qreal kFaultMarkHalf = 5.5; // half the triangle's side
constexpr qreal kLimitLineWidth = 2;
constexpr qreal kLimitLabelMargin = 4;
// The markers: solid dark grey, apart from the grid's light grey and the limits' red.
constexpr QRgb kMarkerColour = 0x404040;
constexpr qreal kMarkerLineWidth = 1.5;
// Above the chart's series and grid, below its legend.
constexpr qreal kLayerZ = 4.5;

QPolygonF triangleAt(QPointF centre)
{
    return QPolygonF({centre + QPointF(0, -kFaultMarkHalf),
                      centre + QPointF(kFaultMarkHalf, kFaultMarkHalf * 0.8),
                      centre + QPointF(-kFaultMarkHalf, kFaultMarkHalf * 0.8),
                      centre + QPointF(0, -kFaultMarkHalf)});
}

} // namespace

TraceLayer::TraceLayer(QChart *chart,
                       const QValueAxis *timeAxis,
                       const QValueAxis *celsiusAxis,
                       const std::vector<ChannelTrace> &traces,
                       const std::vector<LimitLine> &limits,
                       const std::vector<std::int64_t> &markersMs,
                       const std::array<bool, reg::ChannelCount> &shown)
    : QGraphicsItem(chart)
    , m_chart(chart)
    , m_timeAxis(timeAxis)
    , m_celsiusAxis(celsiusAxis)
    , m_traces(traces)
    , m_limits(limits)
    , m_markersMs(markersMs)
    , m_shown(shown)
{
    setZValue(kLayerZ);
}

void TraceLayer::plotChanged()
{
    if (m_chart->plotArea() != m_area) {
        prepareGeometryChange();
        m_area = m_chart->plotArea();
    }
    update();
}

QRectF TraceLayer::boundingRect() const
{
    return m_area;
}

QPointF TraceLayer::pixelOf(const TracePoint &point) const
{
    const qreal timeWidth = m_timeAxis->max() - m_timeAxis->min();
    const qreal celsiusHeight = m_celsiusAxis->max() - m_celsiusAxis->min();
    const qreal x = timeWidth > 0 ? (qreal(point.timeMs) - m_timeAxis->min()) / timeWidth : 0.5;
    const qreal y = celsiusHeight > 0 ? (point.celsius - m_celsiusAxis->min()) / celsiusHeight
                                      : 0.5;
    return {m_area.left() + x * m_area.width(), m_area.bottom() - y * m_area.height()};
}

void TraceLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    painter->setClipRect(m_area);
    for (const ChannelTrace &trace : m_traces) {
        if (m_shown[std::size_t(trace.channel - 1)])
            paintTrace(*painter, trace);
    }
    for (const LimitLine &limit : m_limits)
        paintLimit(*painter, limit);
    paintMarkers(*painter);
    painter->restore();
}

void TraceLayer::paintLimit(QPainter &painter, const LimitLine &limit) const
{
    const qreal y = pixelOf({0, float(limit.celsius)}).y();
    if (y < m_area.top() || y > m_area.bottom())
        return; // outside a °C range the user chose
    QPen pen(TrendChart::limitColour(), kLimitLineWidth, Qt::DashLine);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(m_area.left(), y), QPointF(m_area.right(), y));
    painter.setFont(m_celsiusAxis->labelsFont());
    // Its label at the right end, above the line, or below it at the plot's top.
    QString text = QString::number(limit.celsius, 'f', 1) + QStringLiteral(" °C");
    if (!limit.label.isEmpty())
        text = limit.label + QLatin1Char(' ') + text;
    const QFontMetricsF metrics(painter.font());
    const qreal above = y - kLimitLabelMargin - metrics.descent();
    const qreal baseline = above - metrics.ascent() < m_area.top()
                               ? y + kLimitLabelMargin + metrics.ascent()
                               : above;
    const qreal width = metrics.horizontalAdvance(text);
    painter.drawText(QPointF(m_area.right() - kLimitLabelMargin - width, baseline), text);
}

void TraceLayer::paintMarkers(QPainter &painter) const
{
    painter.setFont(m_celsiusAxis->labelsFont());
    const QFontMetricsF metrics(painter.font());
    for (std::size_t index = 0; index < m_markersMs.size(); ++index) {
        const qreal x = pixelOf({m_markersMs[index], 0}).x();
        painter.setPen(QPen(QColor(kMarkerColour), kMarkerLineWidth));
        painter.drawLine(QPointF(x, m_area.top()), QPointF(x, m_area.bottom()));
        const QString name = index == 0 ? QStringLiteral("A") : QStringLiteral("B");
        painter.drawText(QPointF(x + kLimitLabelMargin, m_area.top() + metrics.ascent() + 2), name);
    }
}

void TraceLayer::paintTrace(QPainter &painter, const ChannelTrace &trace) const
{
    const QColor colour = TrendChart::channelColour(trace.channel);
    QPen pen(colour, kLineWidth);
    pen.setCapStyle(Qt::FlatCap); // a gap as wide as the time it lasted
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath dots;
    // A file gets a path a channel (one <path> in SVG); pixels get each step of a run
    // stroked on its own, since the raster engine's time to stroke one path of
    // thousands of steps up and down grows far faster than the steps.
    const bool onePath = painter.paintEngine()->type() == QPaintEngine::SVG;
    QPainterPath lines;
    QList<QLineF> steps;
    for (const Segment &segment : trace.segments) {
        if (segment.size() == 1) {
            dots.addEllipse(pixelOf(segment.front()), kDotRadius, kDotRadius);
            continue;
        }
        QPointF from = pixelOf(segment.front());
        lines.moveTo(from);
        for (auto point = segment.begin() + 1; point != segment.end(); ++point) {
            const QPointF to = pixelOf(*point);
            if (onePath)
                lines.lineTo(to);
            else
                steps.append(QLineF(from, to));
            from = to;
        }
    }
    if (onePath)
        painter.drawPath(lines);
    else
        painter.drawLines(steps);
    if (!dots.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(dots);
    }
    if (!trace.faults.empty()) {
        QPainterPath marks;
        for (const TracePoint &fault : trace.faults)
            marks.addPolygon(triangleAt(pixelOf(fault)));
        // Hollow, so that the line stays seen through it.
        painter.setPen(QPen(colour, kLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(marks);
    }
}

} // namespace tqm::trend
