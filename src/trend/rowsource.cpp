// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/rowsource.h"

#include <algorithm>

namespace tqm::trend {

ThinnedRows thinRows(RowSource &source,
                     TimeSpan span,
                     int columns,
                     const std::vector<int> &channels,
                     const PassProgress &progress)
{
    // The source is read in one pass: each row goes to the thinner, and rowsSpan starts at the
    // first row's time and is widened by min and max, so it stays empty when no row came.
    ColumnThinner thinner(span, columns, channels);
    ThinnedRows thinned;
    thinned.error = source.forEachRow(
        span,
        [&](const logcsv::Row &row, const std::string &) {
            thinner.add(row);
            TimeSpan &rows = thinned.rowsSpan
                                 ? *thinned.rowsSpan
                                 : thinned.rowsSpan.emplace(TimeSpan{row.timeMs, row.timeMs});
            rows.firstMs = std::min(rows.firstMs, row.timeMs);
            rows.lastMs = std::max(rows.lastMs, row.timeMs);
        },
        progress);
    // Traces and samples are taken after the pass, also when it ended with an error or was
    // stopped, so they hold the rows read up to then.
    thinned.traces = thinner.traces();
    thinned.samples = thinner.samples();
    return thinned;
}

} // namespace tqm::trend
