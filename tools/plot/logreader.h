// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a CSV log of 'tqm7205ctl log --csv' row by row, without keeping any: the file
// is read twice at most (once to find the rows to plot, once to thin them), so that
// a log of any length costs only the points drawn.
#pragma once

#include "logcsv/logrow.h"

#include <fstream>
#include <string>

namespace tqm::plot {

class LogReader
{
public:
    enum class Opened {
        Ok,
        Unreadable, // see error()
        Empty,      // no line at all
        NotALog,    // the first line is not a log's header
    };

    // A file whose first line is a row, not the header, is read as a log of the layout
    // that row fits (headerless()).
    Opened open(const std::string &path);
    logcsv::Layout layout() const { return m_layout; }
    bool headerless() const { return m_headerless; }

    // The next row; false at the end, or on a read error (error() is then set). A line
    // that is not a row (cut short by a full disk, edited by hand) is skipped and
    // counted; a blank line is skipped.
    bool next(logcsv::Row &row);
    // Back to the first row, for a second pass.
    bool rewind();

    const std::string &error() const { return m_error; }
    // Why the first line is not a log's header, after NotALog.
    const std::string &headerFault() const { return m_headerFault; }
    // The line of the row that next() gave last, as it stands in the file.
    const std::string &line() const { return m_line; }
    // The share of the file read so far, from 0 to 1.
    double share();
    // The line number of the row that next() gave last.
    long lineNumber() const { return m_lineNumber; }
    long skippedLines() const { return m_skipped; }
    long firstSkippedLine() const { return m_firstSkipped; }

private:
    void skip();

    std::ifstream m_file;
    std::uintmax_t m_size = 0;
    logcsv::Layout m_layout = logcsv::Layout::OneStation;
    bool m_headerless = false;
    std::string m_error;
    std::string m_headerFault;
    std::string m_line;
    long m_lineNumber = 0;
    long m_skipped = 0;
    long m_firstSkipped = 0;
};

} // namespace tqm::plot
