// SPDX-License-Identifier: GPL-3.0-or-later
#include "logcsv/appendedcsv.h"

#include "logcsv/logcsv.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace tqm::logcsv {

std::string AppendedCsv::open(const std::string &path,
                              const std::string &header,
                              const std::string &otherHeader)
{
    m_path = path;
    m_header = header;
    m_otherHeader = otherHeader;
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return fail(Failure::Directory, "it is a directory");
    const bool continued = fs::is_regular_file(path, ignored) && fs::file_size(path, ignored) > 0;
    bool cutShort = false;
    if (continued) {
        std::ifstream existing(path, std::ios::binary);
        std::string firstLine;
        errno = 0;
        std::getline(existing, firstLine);
        if (!existing)
            return failSystem("read failed");
        if (std::string(withoutSpreadsheetMarks(firstLine, true)) + '\n' != header)
            return fail(Failure::OtherHeader, otherHeader);
        existing.seekg(-1, std::ios::end);
        cutShort = existing.get() != '\n';
    }
    // Unbuffered: a text goes out in one write, and one that fails leaves nothing
    // behind to be written later.
    m_file.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    m_file.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_file)
        return failSystem("open failed");
    m_identity = identityOf(path);
    // After a row cut short (a full disk) the next starts on a line of its own.
    const std::string start = !continued ? header : cutShort ? std::string(1, '\n') : std::string();
    return append(start) ? std::string() : m_error;
}

bool AppendedCsv::write(const std::string &text)
{
    m_change = Change::None;
    if (!m_file.is_open())
        return true;
    if (identityOf(m_path) != m_identity) {
        const bool reopened = reopen();
        m_change = Change::MovedAway;
        if (!reopened)
            return false;
    }
    return append(text);
}

bool AppendedCsv::append(const std::string &text)
{
    namespace fs = std::filesystem;
    std::error_code sizeUnknown;
    const auto before = fs::file_size(m_path, sizeUnknown);
    const bool emptied = !sizeUnknown && before == 0 && text != m_header;
    if (emptied && m_change == Change::None)
        m_change = Change::Emptied;
    errno = 0;
    m_file << (emptied ? m_header + text : text) << std::flush;
    if (m_file.good())
        return true;
    failSystem("write failed");
    // A full disk takes part of a text: taken back, so that the file keeps whole rows.
    std::error_code notTakenBack;
    if (!sizeUnknown)
        fs::resize_file(m_path, before, notTakenBack);
    if (sizeUnknown || notTakenBack)
        m_error += " (a piece of it may stay at the file's end)";
    return false;
}

std::optional<AppendedCsv::Identity> AppendedCsv::identityOf(const std::string &path)
{
    struct stat info; // filled when stat() succeeds
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// The file written to so far keeps its rows, wherever it went; the next go to the
// path, where a reader of the log looks for them.
bool AppendedCsv::reopen()
{
    return close() && open(m_path, m_header, m_otherHeader).empty();
}

bool AppendedCsv::close()
{
    if (!m_file.is_open())
        return true;
    errno = 0;
    m_file.close();
    if (!m_file.fail())
        return true;
    failSystem("close failed");
    return false;
}

std::string AppendedCsv::fail(Failure failure, const std::string &why)
{
    m_failure = failure;
    m_error = "cannot write " + m_path + ": " + why;
    return m_error;
}

std::string AppendedCsv::failSystem(const char *otherwise)
{
    m_systemError = errno;
    return fail(Failure::System, errno != 0 ? std::strerror(errno) : otherwise);
}

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace tqm::logcsv
