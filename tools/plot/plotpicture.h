// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a log: Qt Charts lays out and draws the title, the axes, the legend
// and a line a channel, on a scene of its own (no window), and renders it as PNG or
// SVG. A channel's line is one series a run of readings, so that nothing joins the
// readings on either side of a gap; only its first run shows in the legend.
//
// The chart's cost grows faster than the number of its series (adding or removing one
// touches all the others), and a log whose channels fail every few minutes for days
// has thousands of runs. So the longest runs are lines, kMaxLines at most; the other
// runs, and every run of a single reading, are dots, one series a channel. A dot is
// a reading all the same, and nothing is ever drawn across a gap.
#pragma once

#include "thinning.h"
#include "timeaxis.h"

#include <QColor>
#include <QGraphicsScene>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>

class QIODevice;

QT_BEGIN_NAMESPACE
class QChart;
class QCategoryAxis;
class QValueAxis;
class QLineSeries;
class QScatterSeries;
class QXYSeries;
QT_END_NAMESPACE

namespace tqm::plot {

class PlotPicture
{
public:
    explicit PlotPicture(QSize size);
    ~PlotPicture();
    PlotPicture(const PlotPicture &) = delete;
    PlotPicture &operator=(const PlotPicture &) = delete;

    void setTitle(const QString &title);
    void setTimeAxis(TimeSpan span, const TimeAxisPlan &plan);
    // The width of the plot area in whole pixels: the columns to thin the log to.
    int plotWidth();
    void setTraces(const std::vector<ChannelTrace> &traces);

    QImage image();
    // Empty when written; else why not.
    QString writePng(QIODevice &device);
    QString writeSvg(QIODevice &device, const QString &title);

    // Where the picture draws a reading, and the plot area, in its pixels.
    QPointF positionOf(std::int64_t timeMs, double celsius);
    QRectF plotArea();

    static QColor channelColour(int channel);
    static constexpr std::size_t kMaxLines = 600;
    int seriesCount() const; // lines, dots and the chart's own

private:
    void layOut();
    void render(QPainter &painter);
    static std::size_t shortestLineOf(const std::vector<ChannelTrace> &traces);
    static void appendPoints(QList<QPointF> &points, const Segment &segment);
    void addLine(QLineSeries *line, int channel, bool inLegend);
    void addDots(QScatterSeries *dots, int channel, bool inLegend);
    void attach(QXYSeries *series, int channel, bool inLegend);
    void setCelsiusRange(const std::vector<ChannelTrace> &traces);

    QSize m_size;
    QGraphicsScene m_scene;
    QChart *m_chart;
    QCategoryAxis *m_timeAxis;
    QValueAxis *m_celsiusAxis;
    QLineSeries *m_anchor; // maps readings to pixels, even with no line drawn
};

} // namespace tqm::plot
