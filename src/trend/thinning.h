// SPDX-License-Identifier: GPL-3.0-or-later
// Thins rows to the points a picture can show: the time axis is cut into one column a
// pixel, and of each channel every column keeps its lowest and its highest reading, in
// their order, so a spike of a single row survives any length of log.
//
// A row in which a channel was in error, or the reading failed, never costs the
// readings around it: where the readings stop for longer than a column the line has a
// gap; a shorter fault, which a gap could not show, is a fault mark on the line.
//
// Where the rows themselves stop (a logger stopped, a file rotated while it was away)
// every line has a gap: wherever two rows are more than kGapIntervals times the usual
// time between rows apart (the median of the times between the rows thinned), and
// the stretch is wider than a column.
#pragma once

#include "logcsv/logrow.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tqm::trend {

struct TimeSpan
{
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    bool contains(std::int64_t timeMs) const { return timeMs >= firstMs && timeMs <= lastMs; }
};

struct TracePoint
{
    std::int64_t timeMs = 0;
    float celsius = 0;
    bool operator==(const TracePoint &) const = default;
};

// A run of readings without a gap.
using Segment = std::vector<TracePoint>;

struct ChannelTrace
{
    int channel = 0; // 1 to 10
    std::vector<Segment> segments;
    // Faults too short for a gap: where the error was, at the line's height there.
    std::vector<TracePoint> faults;
};

class ColumnThinner
{
public:
    static constexpr int kGapIntervals = 5;

    // `channels`: the channels to keep, 1 to 10; `columns`: at least 1.
    ColumnThinner(TimeSpan span, int columns, std::vector<int> channels);

    // A row outside the span is ignored. Rows come in time order.
    void add(const logcsv::Row &row);
    std::vector<ChannelTrace> traces() const;
    // Of each column that has rows, the row nearest its middle, whole: what the
    // readout shows under the pointer. In time order.
    std::vector<logcsv::Row> samples() const;

private:
    struct Cell
    {
        bool seen = false; // a reading
        TracePoint low;
        TracePoint high;
        std::int64_t firstMs = 0; // of the readings
        std::int64_t lastMs = 0;
        std::optional<std::int64_t> errorBefore; // before the cell's first reading
        std::optional<std::int64_t> errorAfter;  // after its last reading, so far
        std::optional<std::int64_t> errorWithin; // between two of its readings
    };

    void takeInterval(int column, std::int64_t timeMs);
    void takeSample(int column, const logcsv::Row &row);
    std::int64_t usualIntervalMs() const;
    int columnOf(std::int64_t timeMs) const;
    std::size_t cellIndex(int column, std::size_t channelIndex) const;
    static void take(Cell &cell, std::int64_t timeMs, const std::optional<float> &celsius);
    ChannelTrace traceOf(std::size_t channelIndex, std::int64_t gapMs) const;
    static Segment pointsOf(const Cell &cell);

    TimeSpan m_span;
    int m_columns;
    std::vector<int> m_channels;
    std::vector<Cell> m_cells; // column by column, the channels of each in a row
    // Of each column, the time from the row before it to its first row.
    std::vector<std::int64_t> m_silenceBefore;
    std::vector<std::optional<logcsv::Row>> m_samples; // a column's row nearest its middle
    std::optional<std::int64_t> m_lastRowMs;
    // The times between rows, by their size: a bucket a quarter of an octave wide.
    std::vector<std::int64_t> m_intervals;
};

} // namespace tqm::trend
