// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/thinning.h"

#include <algorithm>

namespace tqm::trend {

ColumnThinner::ColumnThinner(TimeSpan span, int columns, std::vector<int> channels)
    : m_span(span)
    , m_columns(std::max(columns, 1))
    , m_channels(std::move(channels))
    , m_cells(std::size_t(m_columns) * m_channels.size())
{}

void ColumnThinner::add(const logcsv::Row &row)
{
    if (!m_span.contains(row.timeMs))
        return;
    const int column = columnOf(row.timeMs);
    for (std::size_t index = 0; index < m_channels.size(); ++index)
        take(m_cells[cellIndex(column, index)], row.timeMs, row.celsius[m_channels[index] - 1]);
}

std::vector<ChannelTrace> ColumnThinner::traces() const
{
    std::vector<ChannelTrace> traces;
    for (std::size_t index = 0; index < m_channels.size(); ++index) {
        ChannelTrace trace{m_channels[index], {}};
        Segment run;
        for (int column = 0; column < m_columns; ++column) {
            const Cell &c = m_cells[cellIndex(column, index)];
            if (c.gap) {
                if (!run.empty())
                    trace.segments.push_back(std::move(run));
                run.clear();
            } else if (c.seen) {
                const Segment points = pointsOf(c);
                run.insert(run.end(), points.begin(), points.end());
            }
            // A column without rows (readings further apart than a pixel) joins its
            // neighbours.
        }
        if (!run.empty())
            trace.segments.push_back(std::move(run));
        traces.push_back(std::move(trace));
    }
    return traces;
}

int ColumnThinner::columnOf(std::int64_t timeMs) const
{
    const std::int64_t width = m_span.lastMs - m_span.firstMs;
    if (width <= 0)
        return 0;
    // 128-bit: a span of years in milliseconds times thousands of columns.
    const auto column = static_cast<std::int64_t>(__int128(timeMs - m_span.firstMs) * m_columns
                                                  / width);
    return int(std::clamp<std::int64_t>(column, 0, m_columns - 1));
}

std::size_t ColumnThinner::cellIndex(int column, std::size_t channelIndex) const
{
    return std::size_t(column) * m_channels.size() + channelIndex;
}

void ColumnThinner::take(Cell &cell, std::int64_t timeMs, const std::optional<float> &celsius)
{
    if (!celsius) {
        cell.gap = true;
        return;
    }
    const TracePoint point{timeMs, *celsius};
    if (!cell.seen) {
        cell.seen = true;
        cell.low = cell.high = point;
        return;
    }
    if (point.celsius < cell.low.celsius)
        cell.low = point;
    if (point.celsius > cell.high.celsius)
        cell.high = point;
}

Segment ColumnThinner::pointsOf(const Cell &cell) const
{
    if (cell.low == cell.high)
        return {cell.low};
    if (cell.low.timeMs <= cell.high.timeMs)
        return {cell.low, cell.high};
    return {cell.high, cell.low};
}

} // namespace tqm::trend
