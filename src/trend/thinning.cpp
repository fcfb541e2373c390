// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/thinning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tqm::trend {

namespace {

// Builds a channel's trace column by column: runs of readings, the gaps between them,
// and the marks of faults too short for a gap.
class TraceBuilder
{
public:
    // columnMs is one column's width: a fault between readings less than a column apart can't show
    // as a gap, so readings() turns it into a mark instead.
    TraceBuilder(int channel, std::int64_t columnMs)
        : m_trace{channel, {}, {}}
        , m_columnMs(columnMs)
    {}

    // A fault at `timeMs` after the readings taken so far.
    void fault(std::int64_t timeMs)
    {
        // Only the earliest fault since the last readings is kept, so a mark sits where the fault
        // began, not where it ended.
        if (!m_fault)
            m_fault = timeMs;
    }

    // The next readings, from `firstMs` to `lastMs`.
    void readings(std::int64_t firstMs, std::int64_t lastMs, const Segment &points)
    {
        // A pending fault counts only while a run is open; one before a run's first readings is
        // dropped. Example: readings end at 1000 ms, a fault at 1200, a column of 500 ms: next
        // readings at 1600 (600 > 500) start a new run, at 1400 (400 ≤ 500) leave a mark at 1200.
        if (m_fault && !m_run.empty()) {
            if (firstMs - m_lastMs > m_columnMs)
                endRun(); // the readings stopped for longer than a column: a gap shows it
            else
                mark(*m_fault);
        }
        // Whatever happened above, the fault is spent: it became a gap or a mark, or had no run to
        // belong to.
        m_fault.reset();
        // Consecutive columns' points join into one run until a gap ends it.
        m_run.insert(m_run.end(), points.begin(), points.end());
        m_lastMs = lastMs;
    }

    // The rows stopped: the run ends.
    void silence()
    {
        // The gap shows the silence, so a fault pending from before it is dropped rather than
        // marked.
        endRun();
        m_fault.reset();
    }

    // A fault between two readings of the run.
    void mark(std::int64_t timeMs) { m_marks.push_back(timeMs); }

    // Closes the last run and moves the trace out, so it is called once, after the last column.
    ChannelTrace finish()
    {
        endRun();
        return std::move(m_trace);
    }

private:
    // Marks are placed while their run is still here, since heightAt reads the run's points;
    // clearing the moved-from run leaves it empty for the next.
    void endRun()
    {
        for (const std::int64_t timeMs : m_marks)
            m_trace.faults.push_back({timeMs, heightAt(m_run, timeMs)});
        m_marks.clear();
        if (!m_run.empty())
            m_trace.segments.push_back(std::move(m_run));
        m_run.clear();
    }

    // Where the line of `run` passes at `timeMs`.
    static float heightAt(const Segment &run, std::int64_t timeMs)
    {
        // The first point at or after timeMs.
        const auto after = std::lower_bound(run.begin(),
                                            run.end(),
                                            timeMs,
                                            [](const TracePoint &point, std::int64_t time) {
                                                return point.timeMs < time;
                                            });
        // Before the run's first point the line is taken as flat at that point's height, and
        // likewise past its last.
        if (after == run.begin())
            return after->celsius;
        if (after == run.end())
            return run.back().celsius;
        const TracePoint &before = *std::prev(after);
        // Straight-line interpolation. Example: points (1000 ms, 20.0) and (2000 ms, 22.0), timeMs
        // 1250: share 0.25, height 20.5.
        const double share = double(timeMs - before.timeMs) / double(after->timeMs - before.timeMs);
        return float(before.celsius + share * (after->celsius - before.celsius));
    }

    ChannelTrace m_trace;
    std::int64_t m_columnMs;
    // The open run: points of consecutive columns with no gap between them.
    Segment m_run;
    std::int64_t m_lastMs = 0;           // of the run's last reading
    std::optional<std::int64_t> m_fault; // since then
    std::vector<std::int64_t> m_marks;   // within the run
};

} // namespace

// Columns are at least 1, so columnOf and the column width never divide by zero; -1 in
// m_silenceBefore means no interval measured for that column yet.
ColumnThinner::ColumnThinner(TimeSpan span, int columns, std::vector<int> channels)
    : m_span(span)
    , m_columns(std::max(columns, 1))
    , m_channels(std::move(channels))
    , m_cells(std::size_t(m_columns) * m_channels.size())
    , m_silenceBefore(std::size_t(m_columns), -1)
    , m_samples(std::size_t(m_columns))
{}

// Rows outside the span are ignored before any state changes, so they count in neither the
// intervals nor the samples.
void ColumnThinner::add(const logcsv::Row &row)
{
    if (!m_span.contains(row.timeMs))
        return;
    const int column = columnOf(row.timeMs);
    takeInterval(column, row.timeMs);
    takeSample(column, row);
    for (std::size_t index = 0; index < m_channels.size(); ++index)
        take(m_cells[cellIndex(column, index)], row.timeMs, row.celsius[m_channels[index] - 1]);
}

void ColumnThinner::takeInterval(int column, std::int64_t timeMs)
{
    // The previous row's time is read before this row's replaces it.
    const std::optional<std::int64_t> last = m_lastRowMs;
    m_lastRowMs = timeMs;
    // The first row, and a row earlier than the one before, give no interval; the time still moves
    // on to it.
    if (!last || timeMs < *last)
        return;
    const std::int64_t interval = timeMs - *last;
    // Only a column's first interval is kept: the time from the row before to the column's first
    // row.
    if (m_silenceBefore[std::size_t(column)] < 0)
        m_silenceBefore[std::size_t(column)] = interval;
    // Quarter-octave buckets: floor(4·log2(interval + 1)). Example: 1000 ms gives log2(1001) ≈
    // 9.967, times 4 ≈ 39.87, bucket 39.
    const auto bucket = std::size_t(std::log2(double(interval) + 1) * 4);
    if (m_intervals.size() <= bucket)
        m_intervals.resize(bucket + 1);
    ++m_intervals[bucket];
}

void ColumnThinner::takeSample(int column, const logcsv::Row &row)
{
    // Middle of column c: firstMs + (2c + 1)·width / (2·columns), in 128 bits. Example: span 0 to
    // 1000 ms, 4 columns, column 1: 3·1000/8 = 375 ms.
    const std::int64_t width = m_span.lastMs - m_span.firstMs;
    const std::int64_t middle = m_span.firstMs
                                + static_cast<std::int64_t>((__int128(2 * column + 1) * width)
                                                            / (2 * m_columns));
    std::optional<logcsv::Row> &sample = m_samples[std::size_t(column)];
    // Only a strictly nearer row replaces the sample, so on a tie the earlier row stays.
    if (!sample || std::llabs(row.timeMs - middle) < std::llabs(sample->timeMs - middle))
        sample = row;
}

// Column order is time order; columns without rows are skipped.
std::vector<logcsv::Row> ColumnThinner::samples() const
{
    std::vector<logcsv::Row> samples;
    for (const std::optional<logcsv::Row> &sample : m_samples) {
        if (sample)
            samples.push_back(*sample);
    }
    return samples;
}

// The median interval, as the upper end of its bucket: 2^((bucket + 1)/4) − 1. Example: bucket 39
// gives 2^10 − 1 = 1023 ms, so a usual 1000 ms reads as 1023.
std::int64_t ColumnThinner::usualIntervalMs() const
{
    std::int64_t count = 0;
    for (const std::int64_t inBucket : m_intervals)
        count += inBucket;
    std::int64_t below = 0;
    for (std::size_t bucket = 0; bucket < m_intervals.size(); ++bucket) {
        below += m_intervals[bucket];
        if (2 * below >= count) // the median's bucket, by its upper end
            return std::llround(std::exp2(double(bucket + 1) / 4) - 1);
    }
    return std::numeric_limits<std::int64_t>::max(); // fewer than two rows
}

std::vector<ChannelTrace> ColumnThinner::traces() const
{
    // gapMs is kGapIntervals usual intervals, never less than a column. Example: usual 1023 ms,
    // column 2000 ms: max(2000, 5115) = 5115. Where the product would overflow, the usual interval
    // itself is the threshold.
    const std::int64_t columnMs = (m_span.lastMs - m_span.firstMs) / m_columns;
    const std::int64_t usual = usualIntervalMs();
    const std::int64_t gapMs = usual > std::numeric_limits<std::int64_t>::max() / kGapIntervals
                                   ? usual
                                   : std::max(columnMs, kGapIntervals * usual);
    std::vector<ChannelTrace> traces;
    for (std::size_t index = 0; index < m_channels.size(); ++index)
        traces.push_back(traceOf(index, gapMs));
    return traces;
}

ChannelTrace ColumnThinner::traceOf(std::size_t channelIndex, std::int64_t gapMs) const
{
    // The order within a column matters: a silence ends the run before the column's readings, a
    // fault before them is pending against the run so far, a fault between them is already inside
    // the run and marks it at once, and a fault after them waits for the next column's readings.
    const std::int64_t columnMs = (m_span.lastMs - m_span.firstMs) / m_columns;
    TraceBuilder trace(m_channels[channelIndex], columnMs);
    for (int column = 0; column < m_columns; ++column) {
        if (m_silenceBefore[std::size_t(column)] > gapMs)
            trace.silence();
        const Cell &cell = m_cells[cellIndex(column, channelIndex)];
        if (cell.errorBefore)
            trace.fault(*cell.errorBefore);
        if (!cell.seen)
            continue;
        trace.readings(cell.firstMs, cell.lastMs, pointsOf(cell));
        if (cell.errorWithin)
            trace.mark(*cell.errorWithin);
        if (cell.errorAfter)
            trace.fault(*cell.errorAfter);
    }
    return trace.finish();
}

// A span of no width puts every row in column 0. Example: span 0 to 1000 ms, 4 columns: 999 ms
// gives 3, and 1000 ms gives 4, clamped to 3, so the span's last time falls in the last column.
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
    // Column-major: a column's channels sit side by side.
    return std::size_t(column) * m_channels.size() + channelIndex;
}

void ColumnThinner::take(Cell &cell, std::int64_t timeMs, const std::optional<float> &celsius)
{
    // A missing reading is an error: before the cell's first reading it is errorBefore, after it
    // errorAfter; only the first of each is kept.
    if (!celsius) {
        std::optional<std::int64_t> &error = cell.seen ? cell.errorAfter : cell.errorBefore;
        if (!error)
            error = timeMs;
        return;
    }
    const TracePoint point{timeMs, *celsius};
    if (!cell.seen) {
        cell.seen = true;
        cell.low = cell.high = point;
        cell.firstMs = cell.lastMs = timeMs;
        return;
    }
    // A reading after errorAfter puts that error between two readings; the first such becomes
    // errorWithin, and errorAfter is cleared so it only ever holds an error after the last
    // reading.
    if (cell.errorAfter && !cell.errorWithin)
        cell.errorWithin = cell.errorAfter; // a reading came after it
    cell.errorAfter.reset();
    // Strict comparisons: of equal temperatures the earlier reading stays the low or high.
    if (point.celsius < cell.low.celsius)
        cell.low = point;
    if (point.celsius > cell.high.celsius)
        cell.high = point;
    // max keeps lastMs from moving back should a row come earlier.
    cell.lastMs = std::max(cell.lastMs, timeMs);
}

// The cell's low and high in time order; with a single reading, low and high are the same point
// and give one.
Segment ColumnThinner::pointsOf(const Cell &cell)
{
    if (cell.low == cell.high)
        return {cell.low};
    if (cell.low.timeMs <= cell.high.timeMs)
        return {cell.low, cell.high};
    return {cell.high, cell.low};
}

} // namespace tqm::trend
