// SPDX-License-Identifier: GPL-3.0-or-later
// The channels' traces, drawn over the chart's plot area: a channel's runs of readings
// are one path with a move between runs, so any number of runs are lines (one <path>
// a channel in SVG, however many gaps); a reading alone between two gaps is a dot, a
// fault too short for a gap a hollow triangle on the line. Readings are placed by the
// chart's axes at each paint, so a zoom or pan shows at once, before the view is
// thinned again.
#pragma once

#include "trend/thinning.h"

#include "protocol/registers.h"

#include <QGraphicsItem>

#include <array>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QValueAxis;
QT_END_NAMESPACE

namespace tqm::trend {

struct LimitLine;

class TraceLayer final : public QGraphicsItem
{
public:
    // What it draws belongs to the chart that owns the layer.
    TraceLayer(QChart *chart,
               const QValueAxis *timeAxis,
               const QValueAxis *celsiusAxis,
               const std::vector<ChannelTrace> &traces,
               const std::vector<LimitLine> &limits,
               const std::vector<std::int64_t> &markersMs,
               const std::array<bool, reg::ChannelCount> &shown);

    // The plot area moved or the axes' ranges changed.
    void plotChanged();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override;

private:
    QPointF pixelOf(const TracePoint &point) const;
    void paintTrace(QPainter &painter, const ChannelTrace &trace) const;
    void paintLimit(QPainter &painter, const LimitLine &limit) const;
    void paintMarkers(QPainter &painter) const;

    QChart *m_chart;
    const QValueAxis *m_timeAxis;
    const QValueAxis *m_celsiusAxis;
    const std::vector<ChannelTrace> &m_traces;
    const std::vector<LimitLine> &m_limits;
    const std::vector<std::int64_t> &m_markersMs;
    const std::array<bool, reg::ChannelCount> &m_shown;
    QRectF m_area;
};

} // namespace tqm::trend
