// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trendchart.h"

#include "trend/tracelayer.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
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
// Dark red, dashed: no channel's colour, and read as a bound.
constexpr QRgb kLimitColour = 0xa00000;
constexpr qreal kLegendLineWidth = 2;
constexpr int kHiddenAlpha = 70; // of 255: a hidden channel's legend entry
// Below this size a chart is small: its title no larger than its text, its legend's
// names smaller.
constexpr qreal kRoomyWidth = 640;
constexpr qreal kRoomyHeight = 400;
constexpr qreal kTitleScale = 1.25;
constexpr qreal kSmallLegendScale = 0.85;
// The chart's own margins either side of its title and legend.
constexpr qreal kTitleMargins = 40;
// A legend entry's swatch and the spaces around it, beside its name.
constexpr qreal kLegendEntryExtra = 34;
// The room a °C tick takes up the axis; before the layout, as many as a small plot's.
constexpr int kPixelsPerCelsiusTick = 40;
constexpr int kCelsiusTicksUnlaidOut = 6;

qreal msOnAxis(std::int64_t timeMs)
{
    return qreal(timeMs); // exact: a double holds every millisecond until year 287396
}

// Channels 1 to 10 become indexes 0 to 9.
std::size_t indexOf(int channel)
{
    return std::size_t(channel - 1);
}

} // namespace

// m_anchor is a series with no points attached to both axes: positionOf and valueAt map through
// it, and its legend marker is hidden.
TrendChart::TrendChart()
    : m_chart(new QChart)
    , m_timeAxis(new QCategoryAxis)
    , m_celsiusAxis(new QValueAxis)
    , m_anchor(new QLineSeries)
{
    // Every channel starts shown.
    m_shown.fill(true);
    m_chart->setBackgroundRoundness(0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    QFont titleFont = m_chart->titleFont();
    titleFont.setBold(true);
    m_chart->setTitleFont(titleFont);
    // The base sizes are kept so fitFonts scales from them each time rather than from its own last
    // result.
    m_titlePointSize = titleFont.pointSizeF();
    m_legendPointSize = m_chart->legend()->font().pointSizeF();
    m_axisTitlePointSize = m_timeAxis->titleFont().pointSizeF();

    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_celsiusAxis->setTitleText(QStringLiteral("°C"));
    m_celsiusAxis->setTickType(QValueAxis::TicksDynamic);
    // With dynamic ticks anchored at 0, °C ticks fall on whole multiples of the interval.
    m_celsiusAxis->setTickAnchor(0);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_celsiusAxis, Qt::AlignLeft);
    m_chart->addSeries(m_anchor);
    m_anchor->attachAxis(m_timeAxis);
    m_anchor->attachAxis(m_celsiusAxis);
    for (QLegendMarker *marker : m_chart->legend()->markers(m_anchor))
        marker->setVisible(false);

    // The layer holds references to these members and reads them at each paint, so the setters
    // below only need to update it.
    m_layer = new TraceLayer(m_chart,
                             m_timeAxis,
                             m_celsiusAxis,
                             m_traces,
                             m_limits,
                             m_markersMs,
                             m_shown);
    // A moved plot area or a changed range moves every pixel the layer computes, so its bounds are
    // refreshed and it repaints.
    const auto changed = [this] { m_layer->plotChanged(); };
    QObject::connect(m_chart, &QChart::plotAreaChanged, m_chart, changed);
    QObject::connect(m_timeAxis, &QValueAxis::rangeChanged, m_chart, changed);
    QObject::connect(m_celsiusAxis, &QValueAxis::rangeChanged, m_chart, changed);
    // The °C step depends on both the range and the plot's height, so either change recomputes the
    // ticks.
    QObject::connect(m_celsiusAxis, &QValueAxis::rangeChanged, m_chart, [this] { tickCelsius(); });
    QObject::connect(m_chart, &QChart::plotAreaChanged, m_chart, [this] { tickCelsius(); });
    // Before any layout the plot has no height, so the first fit uses kCelsiusTicksUnlaidOut
    // ticks.
    fitCelsius();
    fitFonts();
    // Fonts first: fitTitle and fitLegend measure text with the fonts fitFonts has just set.
    QObject::connect(m_chart, &QGraphicsWidget::geometryChanged, m_chart, [this] {
        fitFonts();
        fitTitle();
        fitLegend();
    });
}

// m_title stays unbroken; fitTitle rebuilds the shown title from it on each resize.
void TrendChart::setTitle(const QString &title)
{
    m_title = title;
    fitTitle();
}

void TrendChart::fitFonts()
{
    // A title a quarter larger than the text where there is room for it; a small
    // picture keeps its room for the plot and every channel's name in the legend.
    const QSizeF size = m_chart->size();
    // Small if either side is under its size. Example: with a 10 pt base title, a roomy chart's is
    // 12.5 pt.
    const bool small = size.width() < kRoomyWidth || size.height() < kRoomyHeight;
    QFont title = m_chart->titleFont();
    title.setPointSizeF(m_titlePointSize * (small ? 1.0 : kTitleScale));
    // Set only when it differs, since this runs on every geometry change.
    if (title != m_chart->titleFont())
        m_chart->setTitleFont(title);
    QFont legend = m_chart->legend()->font();
    legend.setPointSizeF(m_legendPointSize * (small ? kSmallLegendScale : 1.0));
    if (legend != m_chart->legend()->font())
        m_chart->legend()->setFont(legend);
    // Axis titles shrink like the legend's names.
    for (QAbstractAxis *axis :
         {static_cast<QAbstractAxis *>(m_timeAxis), static_cast<QAbstractAxis *>(m_celsiusAxis)}) {
        QFont axisTitle = axis->titleFont();
        axisTitle.setPointSizeF(m_axisTitlePointSize * (small ? kSmallLegendScale : 1.0));
        if (axisTitle != axis->titleFont())
            axis->setTitleFont(axisTitle);
    }
}

void TrendChart::fitTitle()
{
    // A title wider than the chart is broken after its file's name, and then before
    // the end of the span it names, rather than cut short.
    const QFontMetricsF metrics(m_chart->titleFont());
    // The width the title may use, inside the chart's margins and kTitleMargins.
    const qreal room = m_chart->size().width() - kTitleMargins - m_chart->margins().left()
                       - m_chart->margins().right();
    QStringList lines{m_title};
    // Each pass breaks only while some line is still too wide. Example: "A · B – C" too wide
    // becomes "A·" and "B – C"; if still too wide, "A·", "B–" and "C". After both kinds the lines
    // stay, wide or not.
    for (const QString &breakAfter : {QStringLiteral(" · "), QStringLiteral(" – ")}) {
        const bool fits = std::all_of(lines.begin(), lines.end(), [&](const QString &line) {
            return metrics.horizontalAdvance(line) <= room;
        });
        if (fits)
            break;
        lines = lines.join(QLatin1Char('\n'))
                    .replace(breakAfter, breakAfter.trimmed() + QLatin1Char('\n'))
                    .split(QLatin1Char('\n'));
    }
    // The title is set as HTML, so each line is escaped and the lines are joined with <br>.
    QStringList escaped;
    for (const QString &line : lines)
        escaped << line.trimmed().toHtmlEscaped();
    const QString fitted = escaped.join(QStringLiteral("<br>"));
    if (m_chart->title() != fitted)
        m_chart->setTitle(fitted);
}

void TrendChart::fitLegend()
{
    // On one row under the plot while the entries fit it; else a column at its right,
    // so that no channel's name is cut short.
    const QFontMetricsF metrics(m_chart->legend()->font());
    qreal row = 0;
    for (const QLineSeries *entry : m_legendOf) {
        if (entry)
            row += metrics.horizontalAdvance(entry->name()) + kLegendEntryExtra;
    }
    // The row's width: each entry's name plus kLegendEntryExtra, compared with the chart's width
    // less kTitleMargins.
    const Qt::Alignment side = row > m_chart->size().width() - kTitleMargins ? Qt::AlignRight
                                                                             : Qt::AlignBottom;
    if (m_chart->legend()->alignment() != side)
        m_chart->legend()->setAlignment(side);
}

void TrendChart::setTimeAxis(TimeSpan span, const TimeAxisPlan &plan)
{
    // All old categories go before the new ones are appended; QCategoryAxis needs its labels
    // unique, which the plan's are.
    for (const QString &label : m_timeAxis->categoriesLabels())
        m_timeAxis->remove(label);
    m_timeAxis->setTitleText(plan.title);
    m_timeAxis->setStartValue(msOnAxis(span.firstMs));
    for (const TimeTick &tick : plan.ticks)
        m_timeAxis->append(tick.label, msOnAxis(tick.timeMs));
    // The range is set last, after the categories it shows.
    m_timeAxis->setRange(msOnAxis(span.firstMs), msOnAxis(span.lastMs));
}

void TrendChart::setTimeAxis(TimeSpan span, const QTimeZone &zone)
{
    // One tick per kPixelsPerTick of plot, at least 2. Example: an 880 px plot allows 8.
    setTimeAxis(span, planTimeAxis(span, std::max(2, plotWidth() / kPixelsPerTick), zone));
}

TimeSpan TrendChart::timeRange() const
{
    // The axis holds doubles; rounding gives whole milliseconds back.
    return {std::llround(m_timeAxis->min()), std::llround(m_timeAxis->max())};
}

int TrendChart::plotWidth()
{
    // At least 1, for a plot not yet laid out or too narrow.
    return std::max(1, int(plotArea().width()));
}

void TrendChart::setTraces(const std::vector<ChannelTrace> &traces, bool fitCelsius)
{
    // The layer reads m_traces, so the copy is what it draws.
    m_traces = traces;
    setLegend(traces);
    // Called with false, the °C range is kept, such as while zooming.
    if (fitCelsius)
        this->fitCelsius();
    m_layer->plotChanged();
}

// Only a repaint: the °C range takes the new limits at the next fitCelsius.
void TrendChart::setLimits(std::vector<LimitLine> limits)
{
    m_limits = std::move(limits);
    m_layer->update();
}

void TrendChart::setMarkers(std::vector<std::int64_t> markersMs)
{
    m_markersMs = std::move(markersMs);
    m_layer->update();
}

// An entry per traced channel, and channels without a trace lose theirs; drawn records which
// channels the traces name.
void TrendChart::setLegend(const std::vector<ChannelTrace> &traces)
{
    std::array<bool, reg::ChannelCount> drawn{};
    for (const ChannelTrace &trace : traces) {
        drawn[indexOf(trace.channel)] = true;
        QString name = QStringLiteral("CH%1").arg(trace.channel);
        if (trace.segments.empty()) // seen to be missing rather than forgotten
            name += QStringLiteral(" (no reading)");
        legendEntry(trace.channel)->setName(name);
        // A new entry's marker starts undimmed; applying the stored state dims it again if the
        // channel is hidden.
        setChannelShown(trace.channel, isChannelShown(trace.channel));
    }
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        QLineSeries *&entry = m_legendOf[indexOf(channel)];
        if (!drawn[indexOf(channel)] && entry) {
            // removeSeries hands the series back to the caller, so it is deleted here.
            m_chart->removeSeries(entry);
            delete entry;
            entry = nullptr;
        }
    }
    fitLegend();
}

// Legend entries are point-less series, made on first need, only to show a swatch and a name; the
// layer draws the lines.
QLineSeries *TrendChart::legendEntry(int channel)
{
    QLineSeries *&entry = m_legendOf[indexOf(channel)];
    if (!entry) {
        entry = new QLineSeries;
        entry->setPen(QPen(channelColour(channel), kLegendLineWidth));
        m_chart->addSeries(entry);
        entry->attachAxis(m_timeAxis);
        entry->attachAxis(m_celsiusAxis);
    }
    return entry;
}

void TrendChart::setChannelShown(int channel, bool shown)
{
    // The stored state is what the layer and fitCelsius read.
    m_shown[indexOf(channel)] = shown;
    m_layer->update();
    // The entry stays, dimmed, to be clicked again.
    if (QLegendMarker *marker = legendMarkerOf(channel)) {
        QColor label = marker->labelBrush().color();
        // A hidden channel's label, swatch and border drop to kHiddenAlpha.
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
    QLineSeries *entry = m_legendOf[indexOf(channel)];
    if (!entry)
        return nullptr;
    const QList<QLegendMarker *> markers = m_chart->legend()->markers(entry);
    // A series' first marker, or null for a channel without an entry.
    return markers.isEmpty() ? nullptr : markers.front();
}

// 0 for null or a marker of no channel's entry, such as the anchor's.
int TrendChart::channelOfMarker(const QLegendMarker *marker) const
{
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (marker && legendMarkerOf(channel) == marker)
            return channel;
    }
    return 0;
}

std::optional<logcsv::Row> TrendChart::rowNear(std::int64_t timeMs, std::int64_t toleranceMs) const
{
    // m_samples is in time order, so only the first sample at or after timeMs and the one before
    // it can be nearest.
    const auto after = std::lower_bound(m_samples.begin(),
                                        m_samples.end(),
                                        timeMs,
                                        [](const logcsv::Row &row, std::int64_t time) {
                                            return row.timeMs < time;
                                        });
    std::optional<logcsv::Row> nearest;
    const auto consider = [&](const logcsv::Row &row) {
        // Within the tolerance and strictly nearer. Example: samples at 1000 and 1100 ms, timeMs
        // 1050, tolerance 100: both are 50 away, and 1100, considered first, is kept.
        if (std::llabs(row.timeMs - timeMs) <= toleranceMs
            && (!nearest || std::llabs(row.timeMs - timeMs) < std::llabs(nearest->timeMs - timeMs)))
            nearest = row;
    };
    if (after != m_samples.end())
        consider(*after);
    if (after != m_samples.begin())
        consider(*std::prev(after));
    return nearest;
}

int TrendChart::seriesCount() const
{
    // Counts the anchor and the legend entries.
    return int(m_chart->series().size());
}

void TrendChart::setCelsiusBounds(const CelsiusBounds &bounds)
{
    m_bounds = bounds;
    fitCelsius();
}

// The range covers the shown channels' readings and every limit line; with neither, both ends stay
// empty for trend::fitCelsius to handle.
void TrendChart::fitCelsius()
{
    std::optional<double> lowest;
    std::optional<double> highest;
    const auto take = [&](double celsius) {
        lowest = std::min(lowest.value_or(celsius), celsius);
        highest = std::max(highest.value_or(celsius), celsius);
    };
    for (const ChannelTrace &trace : m_traces) {
        if (!isChannelShown(trace.channel))
            continue;
        for (const Segment &segment : trace.segments) {
            for (const TracePoint &point : segment)
                take(point.celsius);
        }
    }
    for (const LimitLine &limit : m_limits)
        take(limit.celsius);
    const CelsiusScale scale = trend::fitCelsius(lowest, highest, m_bounds, celsiusTickRoom());
    m_celsiusAxis->setRange(scale.low, scale.high);
    tickCelsius();
}

void TrendChart::tickCelsius()
{
    // Step and decimals come from the range the axis has now, whether fitted or zoomed.
    const CelsiusScale scale = ticksOf(m_celsiusAxis->min(),
                                       m_celsiusAxis->max(),
                                       celsiusTickRoom());
    if (m_celsiusAxis->tickInterval() != scale.step)
        m_celsiusAxis->setTickInterval(scale.step);
    // Example: 1 decimal gives "%.1f".
    const QString format = QStringLiteral("%.%1f").arg(scale.decimals);
    if (m_celsiusAxis->labelFormat() != format)
        m_celsiusAxis->setLabelFormat(format);
}

// One °C tick per kPixelsPerCelsiusTick of plot height, at least 2. Example: 300 px gives 7.
int TrendChart::celsiusTickRoom() const
{
    const qreal height = m_chart->plotArea().height();
    if (height <= 0)
        return kCelsiusTicksUnlaidOut;
    return std::max(2, int(height / kPixelsPerCelsiusTick));
}

QPointF TrendChart::positionOf(std::int64_t timeMs, double celsius)
{
    // The layout runs first so the mapping uses the current plot area.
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

QColor TrendChart::limitColour()
{
    return QColor(kLimitColour);
}

void TrendChart::layOut()
{
    // Only the layout: a window's paint waits for its event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Invalidating first makes activate lay the chart out again even where it already counts as
    // laid out.
    m_chart->layout()->invalidate();
    m_chart->layout()->activate();
}

} // namespace tqm::trend
