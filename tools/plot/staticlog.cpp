// SPDX-License-Identifier: GPL-3.0-or-later
#include "staticlog.h"

namespace tqm::plot {

QString StaticLog::forEachRow(trend::TimeSpan span,
                              const trend::RowTaker &take,
                              const trend::PassProgress &progress)
{
    // Every row of the file is read, but only rows whose time lies in `span` reach `take`;
    // `progress` is handed to LogSelection's pass.
    const auto failure = m_log.forEachRow(
        [&](const logcsv::Row &row, const std::string &line) {
            if (span.contains(row.timeMs))
                take(row, line);
        },
        progress);
    // No failure gives an empty QString.
    return failure ? QString::fromStdString(failure->message) : QString();
}

std::vector<std::string> StaticLog::notes() const
{
    std::vector<std::string> notes;
    // Only non-empty notes are kept, in this order: header, skipped lines, stray rows.
    for (std::string note : {m_log.headerNote(), m_log.skippedLinesNote(), m_log.strayRowsNote()}) {
        if (!note.empty())
            notes.push_back(std::move(note));
    }
    return notes;
}

} // namespace tqm::plot
