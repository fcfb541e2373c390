// SPDX-License-Identifier: GPL-3.0-or-later
// Thins a log to the points a picture can show: the time axis is cut into one column
// a pixel, and of each channel every column keeps its lowest and its highest reading,
// in their order, so a spike of a single row survives any length of log. A column in
// which the channel was in error, or the reading failed, is a gap in its line: a
// fault stays visible however many rows share its pixel.
#pragma once

#include "logcsv/logrow.h"

#include <cstdint>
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
};

class ColumnThinner
{
public:
    // `channels`: the channels to keep, 1 to 10; `columns`: at least 1.
    ColumnThinner(TimeSpan span, int columns, std::vector<int> channels);

    // A row outside the span is ignored.
    void add(const logcsv::Row &row);
    std::vector<ChannelTrace> traces() const;

private:
    struct Cell
    {
        bool seen = false;
        bool gap = false;
        TracePoint low;
        TracePoint high;
    };

    int columnOf(std::int64_t timeMs) const;
    std::size_t cellIndex(int column, std::size_t channelIndex) const;
    static void take(Cell &cell, std::int64_t timeMs, const std::optional<float> &celsius);
    Segment pointsOf(const Cell &cell) const;

    TimeSpan m_span;
    int m_columns;
    std::vector<int> m_channels;
    std::vector<Cell> m_cells; // column by column, the channels of each in a row
};

} // namespace tqm::trend
