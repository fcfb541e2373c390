// SPDX-License-Identifier: GPL-3.0-or-later
#include "staticlog.h"

namespace tqm::plot {

QString StaticLog::forEachRow(trend::TimeSpan span, const trend::RowTaker &take)
{
    const auto failure = m_log.forEachRow([&](const logcsv::Row &row, const std::string &line) {
        if (span.contains(row.timeMs))
            take(row, line);
    });
    return failure ? QString::fromStdString(failure->message) : QString();
}

} // namespace tqm::plot
