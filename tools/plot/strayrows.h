// SPDX-License-Identifier: GPL-3.0-or-later
// Rows stamped far from the rows around them: a clock that jumped for a row (a real
// time clock reset, a hand-edited line). Left in, one row years early would squeeze
// every other row of a picture into a pixel; so a row that is more than an hour from
// both of its neighbours in the file, while they are within an hour of each other
// (or, at either end of the file, of the next row in), is found in the first pass
// and left out, and counted.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace tqm::plot {

class StrayRows
{
public:
    static constexpr std::int64_t kFarMs = 3600 * 1000;

    // Each row of the pass in the order of the file; `line` is its line number.
    void add(std::int64_t timeMs, long line);
    // After the pass's last row.
    void finish();

    bool isStray(long line) const { return m_lines.count(line) != 0; }
    std::size_t count() const { return m_lines.size(); }
    std::optional<long> firstLine() const;
    // The time of the first row left out.
    std::optional<std::int64_t> firstTimeMs() const { return m_firstTimeMs; }

private:
    struct Seen
    {
        std::int64_t timeMs;
        long line;
    };
    static bool near(const Seen &a, const Seen &b);
    void leaveOut(const Seen &row);

    std::optional<Seen> m_beforeLast; // the three rows read last, oldest first
    std::optional<Seen> m_last;
    std::optional<Seen> m_current;
    long m_rows = 0;
    std::set<long> m_lines;
    std::optional<std::int64_t> m_firstTimeMs;
};

} // namespace tqm::plot
