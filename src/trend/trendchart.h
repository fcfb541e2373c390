// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of a log: Qt Charts lays out and draws the title, the axes, the legend
// and a line a channel. The same chart is rendered into a picture (TrendPicture) or
// shown in a window (TrendWindow). A channel's line is one series a run of readings,
// so that nothing joins the readings on either side of a gap; only its first run
// shows in the legend, and that entry stands for all of them.
//
// The chart's cost grows faster than the number of its series (adding or removing one
// touches all the others), and a log whose channels fail every few minutes for days
// has thousands of runs. So the longest runs are lines, kMaxLines at most; the other
// runs, and every run of a single reading, are dots, one series a channel. A dot is
// a reading all the same, and nothing is ever drawn across a gap. A fault too short
// for a gap is a hollow triangle on the line, in the channel's colour.
#pragma once

#include "trend/thinning.h"
#include "trend/timeaxis.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <array>
#include <optional>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
class QCategoryAxis;
class QLegendMarker;
class QValueAxis;
class QLineSeries;
class QScatterSeries;
class QXYSeries;
QT_END_NAMESPACE

namespace tqm::trend {

class TrendChart
{
public:
    // How a channel's run is stroked. For a file, one path a run (one <path> in SVG);
    // on screen, a solid line, which stays quick however far a view zooms in before
    // it is thinned again.
    enum class Strokes { OnePathARun, Solid };

    // The chart is made here and belongs to the scene or view it is put in.
    explicit TrendChart(Strokes strokes = Strokes::OnePathARun);
    QChart *chart() const { return m_chart; }
    QCategoryAxis *timeAxis() const { return m_timeAxis; }

    void setTitle(const QString &title);
    // The axis's ticks and range; ticks of an earlier plan go.
    void setTimeAxis(TimeSpan span, const TimeAxisPlan &plan);
    // The same, with ticks planned for the plot's width in `zone`.
    void setTimeAxis(TimeSpan span, const QTimeZone &zone);
    TimeSpan timeRange() const;
    // The width of the plot area in whole pixels: the columns to thin the log to.
    int plotWidth();
    // The lines and dots of each channel, in place of any drawn before. With
    // `fitCelsius` the °C axis takes the range of the readings; else it stays.
    void setTraces(const std::vector<ChannelTrace> &traces, bool fitCelsius = true);
    const std::vector<ChannelTrace> &traces() const { return m_traces; }

    // A hidden channel keeps its legend entry, dimmed, and can be shown again.
    void setChannelShown(int channel, bool shown);
    bool isChannelShown(int channel) const;
    // The legend entry that stands for the channel; null when it is not drawn.
    QLegendMarker *legendMarkerOf(int channel) const;
    // The channel whose legend entry this is; 0 when none.
    int channelOfMarker(const QLegendMarker *marker) const;

    // The reading each shown channel had at `timeMs`: the point drawn nearest to it in
    // the run it falls in, or within `toleranceMs` of a run's end; none in a gap.
    std::array<std::optional<float>, reg::ChannelCount> readingsAt(std::int64_t timeMs,
                                                                   std::int64_t toleranceMs) const;

    // Where the chart draws a reading, the plot area, and the time and °C under a
    // point of the chart, in the chart's own coordinates.
    QPointF positionOf(std::int64_t timeMs, double celsius);
    QRectF plotArea();
    QPointF valueAt(QPointF position);

    static QColor channelColour(int channel);
    static constexpr std::size_t kMaxLines = 600;
    int seriesCount() const; // lines, dots and the chart's own

    // Lays the chart out now: it lays itself out on posted events.
    void layOut();

private:
    void clearTraces();
    static std::size_t shortestLineOf(const std::vector<ChannelTrace> &traces);
    static void appendPoints(QList<QPointF> &points, const Segment &segment);
    void addLine(QLineSeries *line, int channel, bool inLegend);
    void addDots(QScatterSeries *dots, int channel, bool inLegend);
    void addMarks(QScatterSeries *marks, int channel);
    void attach(QXYSeries *series, int channel, bool inLegend);
    void setCelsiusRange(const std::vector<ChannelTrace> &traces);

    Strokes m_strokes;
    QChart *m_chart;
    QCategoryAxis *m_timeAxis;
    QValueAxis *m_celsiusAxis;
    QLineSeries *m_anchor; // maps readings to pixels, even with no line drawn
    std::vector<ChannelTrace> m_traces;
    std::array<std::vector<QXYSeries *>, reg::ChannelCount> m_seriesOf;
    std::array<bool, reg::ChannelCount> m_shown;
};

} // namespace tqm::trend
