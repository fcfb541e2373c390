// SPDX-License-Identifier: GPL-3.0-or-later
// A CSV file that rows are added to, as the log's CSV, the calibration record and the
// console's record of readings keep them: a new or empty file gets the header first;
// a file whose first line is the same header is continued; a file with another first
// line is refused before anything is written to it, so that nothing else is mixed
// into it. Every write is checked, and is whole or absent: what a full disk took of a
// text that failed is taken back. Rows go to the file at the path: one moved away or
// removed under the writer (logrotate, rm) is left, and the path opened again.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tqm::logcsv {

class AppendedCsv
{
public:
    enum class Failure {
        None,
        Directory,   // the path names a directory
        OtherHeader, // the file's first line is another header
        System,      // the system refused: see systemError()
    };

    // Empty when the file is ready for rows; else why not. `header` ends with its
    // newline; `otherHeader` says why a file with another first line is refused.
    std::string open(const std::string &path,
                     const std::string &header,
                     const std::string &otherHeader);
    // Nothing happens before open(). A file emptied meanwhile (logrotate's
    // copytruncate) gets the header again before the text. A file moved away or
    // removed meanwhile is closed, and the path opened again as open() does: a new
    // file there gets the header, one of the same header is continued. Write a row
    // in one call: a failure takes it all back.
    bool write(const std::string &text);
    // What the last write() found of the file the text before went to: emptied, or
    // moved away or removed (and left for the path, which failed when write() did).
    // Either way the rows before are not in the file at the path.
    enum class Change { None, Emptied, MovedAway };
    Change change() const { return m_change; }
    bool close();
    bool isOpen() const { return m_file.is_open(); }
    const std::string &error() const { return m_error; }
    // What the last failure was, for a caller that words it in its own language.
    Failure failure() const { return m_failure; }
    // The errno of a System failure; 0 when the system gave none.
    int systemError() const { return m_systemError; }

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity &) const = default;
    };
    // Of the file at the path now; none when nothing is there.
    static std::optional<Identity> identityOf(const std::string &path);
    bool reopen();
    // To the file open now, whole or not at all.
    bool append(const std::string &text);
    std::string fail(Failure failure, const std::string &why);
    std::string failSystem(const char *otherwise);

    std::string m_path;
    std::string m_header;
    std::string m_otherHeader;
    std::ofstream m_file;
    std::optional<Identity> m_identity; // of the file m_file writes to
    Change m_change = Change::None;
    std::string m_error;
    Failure m_failure = Failure::None;
    int m_systemError = 0;
};

// A field as CSV has it: in double quotes, with inner ones doubled, when it holds a
// comma, a double quote or a line break; as it is otherwise.
std::string csvField(std::string_view text);

} // namespace tqm::logcsv
