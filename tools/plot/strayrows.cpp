// SPDX-License-Identifier: GPL-3.0-or-later
#include "strayrows.h"

#include <cstdlib>

namespace tqm::plot {

namespace {

// A log whose clock jumps all the time has no stray rows to speak of: past this many
// the rest are kept.
constexpr std::size_t kMostStrays = 10'000;

} // namespace

bool StrayRows::near(const Seen &a, const Seen &b)
{
    return std::llabs(a.timeMs - b.timeMs) <= kFarMs;
}

void StrayRows::add(std::int64_t timeMs, long line)
{
    m_beforeLast = m_last;
    m_last = m_current;
    m_current = Seen{timeMs, line};
    ++m_rows;
    if (m_rows == 3 && !near(*m_beforeLast, *m_last) && near(*m_last, *m_current))
        leaveOut(*m_beforeLast); // the first row of the file
    if (m_rows >= 3 && !near(*m_last, *m_beforeLast) && !near(*m_last, *m_current)
        && near(*m_beforeLast, *m_current))
        leaveOut(*m_last);
}

void StrayRows::finish()
{
    if (m_rows >= 3 && !near(*m_current, *m_last) && near(*m_last, *m_beforeLast))
        leaveOut(*m_current); // the last row of the file
}

void StrayRows::leaveOut(const Seen &row)
{
    if (m_lines.size() >= kMostStrays)
        return;
    if (m_lines.empty() || row.line < *m_lines.begin())
        m_firstTimeMs = row.timeMs;
    m_lines.insert(row.line);
}

std::optional<long> StrayRows::firstLine() const
{
    if (m_lines.empty())
        return std::nullopt;
    return *m_lines.begin();
}

} // namespace tqm::plot
