// SPDX-License-Identifier: GPL-3.0-or-later
#include "logreader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tqm::plot {

LogReader::Opened LogReader::open(const std::string &path)
{
    std::error_code ignored;
    // With an error_code, is_directory does not throw; a path that cannot be checked goes on to
    // the open below and fails there with errno.
    if (std::filesystem::is_directory(path, ignored)) {
        m_error = "it is a directory";
        return Opened::Unreadable;
    }
    m_file.open(path, std::ios::binary);
    if (!m_file) {
        m_error = std::strerror(errno);
        return Opened::Unreadable;
    }
    // The size taken at open is what share() measures against.
    m_size = std::filesystem::file_size(path, ignored);
    std::string first;
    // getline fails at once on a file of no bytes, which is Empty; bad() tells a read error apart
    // from that.
    if (!std::getline(m_file, first)) {
        if (m_file.bad()) {
            m_error = std::strerror(errno);
            return Opened::Unreadable;
        }
        return Opened::Empty;
    }
    const std::string_view header = logcsv::withoutSpreadsheetMarks(first, true);
    m_lineNumber = 1;
    if (const auto layout = logcsv::layoutOfHeader(header)) {
        m_layout = *layout;
        return Opened::Ok;
    }
    // A log that lost its header (cut short by copytruncate, then written on) is read
    // when its first line is a row of one of the layouts.
    if (const auto layout = logcsv::layoutOfRow(header)) {
        m_layout = *layout;
        // The line taken as header is the first row, so rewind() goes back to byte 0 and, being
        // headerless, skips no line.
        m_headerless = true;
        return rewind() ? Opened::Ok : Opened::Unreadable;
    }
    m_headerFault = logcsv::headerFault(header);
    return Opened::NotALog;
}

bool LogReader::next(logcsv::Row &row)
{
    while (std::getline(m_file, m_line)) {
        ++m_lineNumber;
        const std::string_view line = logcsv::withoutSpreadsheetMarks(m_line, m_lineNumber == 1);
        if (line.empty())
            continue;
        if (logcsv::parseRow(line, m_layout, row))
            return true;
        // The line is counted and the loop goes on, so one bad line never ends the pass.
        skip();
    }
    if (m_file.bad())
        m_error = std::strerror(errno);
    return false;
}

double LogReader::share()
{
    const std::streamoff at = m_file.tellg();
    // After the stream has failed at the end, tellg gives -1: that and an empty file both count as
    // all read.
    if (at < 0 || m_size == 0)
        return 1;
    return std::min(1.0, double(at) / double(m_size));
}

bool LogReader::rewind()
{
    m_file.clear();
    m_file.seekg(0);
    std::string header;
    if (!m_file || (!m_headerless && !std::getline(m_file, header))) {
        m_error = std::strerror(errno);
        return false;
    }
    // The next line read gets the number it had in the first pass, and the skip counts start again
    // so that a second pass does not double them.
    m_lineNumber = m_headerless ? 0 : 1;
    m_skipped = 0;
    m_firstSkipped = 0;
    return true;
}

void LogReader::skip()
{
    if (m_skipped++ == 0)
        m_firstSkipped = m_lineNumber;
}

} // namespace tqm::plot
