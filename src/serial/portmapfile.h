// SPDX-License-Identifier: GPL-3.0-or-later
// The user's port map, ports.ini, kept as the lines of its text: the console reads
// its entries, and an edit changes the one line it is about and leaves every other
// line, comment and blank as it stood.
//
//   [Ports]
//   COM9=/tmp/tqm-com9
//   com3 = /dev/ttyUSB0   ; the adapter on the bench
//
// - Section names and keys are not case-sensitive; the keys are COM1 to COM100.
// - Lines starting with ; or # are comments; a ; after a value starts one too.
// - Blanks around keys and values do not count.
// - A value in double quotes is taken as it stands between them, ; included; a
//   backslash takes the next character as it is (\" a quote, \\ a backslash).
// - Commas are part of a path: COM5=/tmp/a,b names /tmp/a,b.
// - Where a number is given more than once, the last line holds.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tqm {

class PortMapFile
{
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 100;

    explicit PortMapFile(QString path);

    // Reads the file; one that does not exist reads as empty. False when it exists
    // and cannot be read.
    bool read();
    // Writes the whole text through a new file renamed over the old one, making the
    // folder when needed. False when that fails; the old file is then untouched.
    bool write() const;

    QByteArray text() const;
    // Every number the map names, with its device.
    std::map<int, QString> devices() const;
    // The line that maps `port`, as it stands in the file.
    std::optional<QByteArray> lineFor(int port) const;

    // Maps `port` to `device`: the line that maps it is replaced, or a line is added
    // at the end of the last [Ports] section, which is made when there is none.
    // False, and nothing changed, for a number outside 1 to 100 and for a device
    // that is empty or holds a control character (a line break cannot be written).
    bool setDevice(int port, const QString &device);
    // Puts `line` in place of the line that maps `port`, or removes that line when
    // `line` is empty. False when no line maps `port`.
    bool replaceLine(int port, const std::optional<QByteArray> &line);

private:
    struct Line
    {
        QByteArray text; // without its line end
        QByteArray end;  // "\n", "\r\n", or nothing for a last line without one
    };
    struct Entry
    {
        std::size_t line;
        int port;
        QString device;
    };

    // The COMn lines of the [Ports] sections, in file order.
    std::vector<Entry> entries() const;
    std::optional<std::size_t> indexFor(int port) const;
    std::size_t insertionPoint();
    QByteArray newLineEnd() const;

    QString m_path;
    std::vector<Line> m_lines;
};

} // namespace tqm
