// SPDX-License-Identifier: GPL-3.0-or-later
// The last stretch of a log that 'tqm7205ctl log --csv' is still writing. The file is
// watched (inotify, through QFileSystemWatcher), never polled: what it gains is read
// from where the last read ended, a burst of rows at a time. A file cut short
// (truncated) is read again from its start; a file moved away and made anew
// (rotated) is read to its end and then left for the new one. A file is read from
// where its window starts (windowStartOf) and a chunk at a time: only the rows within
// the window are held, however long the file. Noted for the user: the file was cut short or replaced, holds
// lines that are not rows, or rows of other stations.
#pragma once

#include "logselection.h"

#include "trend/liverows.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tqm::plot {

class FollowedLog final : public trend::LiveRows
{
    Q_OBJECT

public:
    FollowedLog(const PlotRequest &request, const QTimeZone &zone);

    // Reads the file's rows and starts watching it; says why it cannot be shown.
    std::optional<Failure> open();
    // Reads what the file gained since the last read.
    void readMore();
    // What was read of the file so far, in bytes.
    qint64 bytesRead() const { return m_bytesRead; }

private:
    enum class Change { None, Cut, Replaced, Gone };

    void changed();
    bool openFile(QString &error);
    void startAtWindow();
    Change changeOfFile() const;
    bool readAvailable();
    bool takeLine(std::string_view savedLine);
    bool takeHeader(const std::string &line);
    bool takeLayout(logcsv::Layout layout);
    bool takeRow(const std::string &line);
    void noteStationMissing(int other);
    void skipLine();
    void watch();

    const PlotRequest &m_request;
    QString m_path;
    QFile m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_position = 0;
    std::string m_partial;  // a line whose end has not been written yet
    bool m_inHeader = true; // the next line is the file's first
    bool m_notALog = false; // its first line was no header: its lines are not read
    std::string m_headerFault;
    long m_lineNumber = 0; // of the line taken last; -1 past lines skipped unread
    qint64 m_bytesRead = 0;
    long m_skipped = 0;
    bool m_otherStations = false;
    // With --station: whether a row of it was read, and the other stations read before.
    bool m_ownStationSeen = false;
    std::set<int> m_otherStationsSeen;
    std::optional<logcsv::Layout> m_layout;
    std::optional<int> m_station;
    QFileSystemWatcher m_watcher;
    QTimer m_readSoon; // after the first change of a burst of writes
};

} // namespace tqm::plot
