// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of a trend: Qt Charts lays out and draws the title, the axes and the
// legend, an entry a channel; the readings themselves are the chart's trace layer
// (TraceLayer), a path a channel however many gaps it has. The same chart is rendered
// into a picture (TrendPicture) or shown in a window (TrendWindow).
#pragma once

#include "trend/celsiusaxis.h"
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
QT_END_NAMESPACE

namespace tqm::trend {

class TraceLayer;

// A line across the plot at a temperature: an alarm, or a bound the process must keep.
struct LimitLine
{
    double celsius = 0;
    QString label; // may be empty
};

class TrendChart
{
public:
    // The chart is made here and belongs to the scene or view it is put in.
    TrendChart();
    TrendChart(const TrendChart &) = delete;
    TrendChart &operator=(const TrendChart &) = delete;
    QChart *chart() const { return m_chart; }
    QCategoryAxis *timeAxis() const { return m_timeAxis; }
    QValueAxis *celsiusAxis() const { return m_celsiusAxis; }

    void setTitle(const QString &title);
    // The axis's ticks and range; ticks of an earlier plan go.
    void setTimeAxis(TimeSpan span, const TimeAxisPlan &plan);
    // The same, with ticks planned for the plot's width in `zone`.
    void setTimeAxis(TimeSpan span, const QTimeZone &zone);
    TimeSpan timeRange() const;
    // The width of the plot area in whole pixels: the columns to thin the log to.
    int plotWidth();
    // The lines and dots of each channel, in place of any drawn before. With
    // `fitCelsius` the °C axis is fitted to them (fitCelsius()); else it stays.
    void setTraces(const std::vector<ChannelTrace> &traces, bool fitCelsius = true);
    // The ends of the °C axis the user fixed; a free end is fitted.
    void setCelsiusBounds(const CelsiusBounds &bounds);
    const CelsiusBounds &celsiusBounds() const { return m_bounds; }
    // Fits the °C axis to the readings of the shown channels held (those of the
    // view) and the limits, with round ticks; an end fixed stays.
    void fitCelsius();
    const std::vector<ChannelTrace> &traces() const { return m_traces; }
    // Lines across the plot, drawn above the traces; a fitted °C axis takes them in,
    // so that a limit is seen even where the readings stay far from it.
    void setLimits(std::vector<LimitLine> limits);
    const std::vector<LimitLine> &limits() const { return m_limits; }
    // Upright lines at the markers' times, named A and B in turn.
    void setMarkers(std::vector<std::int64_t> markersMs);

    // A hidden channel keeps its legend entry, dimmed, and can be shown again.
    void setChannelShown(int channel, bool shown);
    bool isChannelShown(int channel) const;
    // The legend entry that stands for the channel; null when it is not drawn.
    QLegendMarker *legendMarkerOf(int channel) const;
    // The channel whose legend entry this is; 0 when none.
    int channelOfMarker(const QLegendMarker *marker) const;

    // The rows the readout shows: of each pixel column, the row nearest its middle.
    void setSamples(std::vector<logcsv::Row> samples) { m_samples = std::move(samples); }
    // The row nearest to `timeMs`, within `toleranceMs`; none where there is none.
    std::optional<logcsv::Row> rowNear(std::int64_t timeMs, std::int64_t toleranceMs) const;

    // Where the chart draws a reading, the plot area, and the time and °C under a
    // point of the chart, in the chart's own coordinates.
    QPointF positionOf(std::int64_t timeMs, double celsius);
    QRectF plotArea();
    QPointF valueAt(QPointF position);

    static QColor channelColour(int channel);
    static QColor limitColour();
    int seriesCount() const; // the legend's entries and the chart's own

    // Lays the chart out now: it lays itself out on posted events.
    void layOut();

private:
    void setLegend(const std::vector<ChannelTrace> &traces);
    void fitFonts();
    void fitTitle();
    void fitLegend();
    QLineSeries *legendEntry(int channel);
    // Round ticks for the °C axis's range as it is (after a zoom or a pan too).
    void tickCelsius();
    int celsiusTickRoom() const;

    QChart *m_chart;
    QCategoryAxis *m_timeAxis;
    QValueAxis *m_celsiusAxis;
    QLineSeries *m_anchor; // maps readings to pixels, even with no line drawn
    std::vector<ChannelTrace> m_traces;
    std::vector<LimitLine> m_limits;
    std::vector<std::int64_t> m_markersMs;
    QString m_title; // as given, before it is fitted to the chart's width
    qreal m_titlePointSize = 0;
    qreal m_legendPointSize = 0;
    qreal m_axisTitlePointSize = 0;
    CelsiusBounds m_bounds;
    std::vector<logcsv::Row> m_samples; // in time order
    std::array<bool, reg::ChannelCount> m_shown;
    // A series without points a channel: its legend entry, in its colour.
    std::array<QLineSeries *, reg::ChannelCount> m_legendOf{};
    TraceLayer *m_layer; // a child of the chart
};

} // namespace tqm::trend
