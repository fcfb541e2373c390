// SPDX-License-Identifier: GPL-3.0-or-later
// A CSV file that rows are added to, as log --csv and calibrate --record keep them: a
// new or empty file gets the header first; a file whose first line is the same header
// is continued; a file with another first line is refused, so that nothing else is
// mixed into it. Every write is flushed and checked.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace tqm::ctl {

class AppendedCsv
{
public:
    // Empty when the file is ready for rows; else why not. `header` ends with its
    // newline; `otherHeader` says why a file with another first line is refused.
    std::string open(const std::string &path,
                     const std::string &header,
                     const std::string &otherHeader);
    // Nothing happens before open(). A file emptied meanwhile (logrotate's
    // copytruncate) gets the header again before the text.
    bool write(const std::string &text);
    bool close();
    const std::string &error() const { return m_error; }

private:
    std::string fail(const std::string &why);

    std::string m_path;
    std::string m_header;
    std::ofstream m_file;
    std::string m_error;
};

// A field as CSV has it: in double quotes, with inner ones doubled, when it holds a
// comma, a double quote or a line break; as it is otherwise.
std::string csvField(std::string_view text);

} // namespace tqm::ctl
