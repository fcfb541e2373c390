// SPDX-License-Identifier: GPL-3.0-or-later
// Where the rows of the last stretch of a log start, found without reading what comes
// before them: the last row's time from the file's end, then a search halving the file
// by the rows' times (a log is written in time order). Following a log that has grown
// for months costs what its window holds, not what the file does.
#pragma once

#include "logcsv/logrow.h"

#include <QFile>

#include <cstdint>

namespace tqm::plot {

// The offset of a line's start at or after `from` (a line's start: the first after
// the header) from which the rows are at most `windowMs` older than the last one;
// `from` when the file is small or its rows give no time. `bytesRead` counts what was
// read to find it.
qint64 windowStartOf(
    QFile &file, qint64 from, logcsv::Layout layout, std::int64_t windowMs, qint64 &bytesRead);

} // namespace tqm::plot
