// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowstart.h"

#include <optional>
#include <string_view>

namespace tqm::plot {

namespace {

// What one look into the file reads: many rows, and more than any row is long.
constexpr qint64 kLook = 64 * 1024;

struct Found
{
    std::int64_t timeMs;
    qint64 lineStart;
};

class Looker
{
public:
    Looker(QFile &file, logcsv::Layout layout, qint64 &bytesRead)
        : m_file(file)
        , m_layout(layout)
        , m_bytesRead(bytesRead)
    {}

    // The first row whose line starts at or after `offset`, where `offset` may be in
    // the middle of a line.
    std::optional<Found> firstRowAfter(qint64 offset)
    {
        const QByteArray bytes = look(offset);
        const qsizetype newline = bytes.indexOf('\n');
        if (newline < 0)
            return std::nullopt;
        std::optional<Found> found;
        forEachRow(bytes, newline + 1, [&](std::int64_t timeMs, qsizetype start) {
            found = Found{timeMs, offset + start};
            return false;
        });
        return found;
    }

    // The time of the last whole row between `from` and the end.
    std::optional<std::int64_t> lastRowTime(qint64 from)
    {
        const qint64 start = std::max(from, m_file.size() - kLook);
        const QByteArray bytes = look(start);
        const qsizetype first = start == from ? 0 : bytes.indexOf('\n') + 1;
        std::optional<std::int64_t> last;
        if (first > 0 || start == from) {
            forEachRow(bytes, first, [&](std::int64_t timeMs, qsizetype) {
                last = timeMs;
                return true;
            });
        }
        return last;
    }

private:
    QByteArray look(qint64 offset)
    {
        if (!m_file.seek(offset))
            return {};
        QByteArray bytes = m_file.read(kLook);
        m_bytesRead += bytes.size();
        return bytes;
    }

    // Each whole line of `bytes` from `start` that is a row; `take` returns false to
    // stop.
    template<typename Take>
    void forEachRow(const QByteArray &bytes, qsizetype start, Take take)
    {
        for (qsizetype end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
            const std::string_view line(bytes.constData() + start, std::size_t(end - start));
            logcsv::Row row;
            if (logcsv::parseRow(logcsv::withoutSpreadsheetMarks(line, false), m_layout, row)
                && !take(row.timeMs, start))
                return;
        }
    }

    QFile &m_file;
    logcsv::Layout m_layout;
    qint64 &m_bytesRead;
};

} // namespace

qint64 windowStartOf(
    QFile &file, qint64 from, logcsv::Layout layout, std::int64_t windowMs, qint64 &bytesRead)
{
    Looker looker(file, layout, bytesRead);
    qint64 low = from; // a line's start; the rows before it are older than the window
    qint64 high = file.size();
    if (high - low <= kLook)
        return low;
    const auto last = looker.lastRowTime(from);
    if (!last)
        return low;
    const std::int64_t windowStart = *last - windowMs;
    while (high - low > kLook) {
        const qint64 middle = low + (high - low) / 2;
        const auto found = looker.firstRowAfter(middle);
        if (found && found->timeMs < windowStart && found->lineStart < high)
            low = found->lineStart;
        else
            high = middle; // in the window, or nothing to tell: looked for before it
    }
    return low;
}

} // namespace tqm::plot
