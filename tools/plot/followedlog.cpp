// SPDX-License-Identifier: GPL-3.0-or-later
#include "followedlog.h"

#include "windowstart.h"

#include "logcsv/logcsv.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace tqm::plot {

namespace {

// Writes of one round (a row a station) come within a few milliseconds: a tenth of a
// second after the first, the burst is read. Changes in that tenth do not put the
// read off, so that a log written without a pause is read ten times a second.
constexpr int kReadAfterMs = 100;
// What a read takes at most, and a line at most: a row is some 120 bytes.
constexpr qint64 kChunk = 1 << 20;
constexpr qint64 kLongestLine = 64 * 1024;

} // namespace

FollowedLog::FollowedLog(const PlotRequest &request, const QTimeZone &zone)
    : trend::LiveRows(request.windowMs, request.windowMs, zone)
    , m_request(request)
    , m_path(QString::fromStdString(request.logPath))
{
    setName(fileNameOf(request.logPath));
    m_readSoon.setSingleShot(true);
    m_readSoon.setInterval(kReadAfterMs);
    connect(&m_readSoon, &QTimer::timeout, this, &FollowedLog::readMore);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &FollowedLog::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &FollowedLog::changed);
}

std::optional<Failure> FollowedLog::open()
{
    // The window may open before the logger makes its file: it waits for it, watching
    // the folder. A folder that is not there is a mistake, said at once.
    const QFileInfo file(m_path);
    if (!file.exists() && !file.isSymLink() && file.absoluteDir().exists()) {
        note(QStringLiteral("%1 does not exist yet: waiting for it").arg(m_path));
        watch();
        return std::nullopt;
    }
    QString error;
    if (!openFile(error))
        return Failure{PlotExit::FileError,
                       "cannot read " + m_request.logPath + ": " + error.toStdString()};
    readAvailable();
    if (m_notALog)
        return Failure{PlotExit::NotALog,
                       m_request.logPath + " is not a CSV log of tqm7205ctl: " + m_headerFault};
    watch();
    return std::nullopt;
}

bool FollowedLog::openFile(QString &error)
{
    m_file.close();
    m_file.setFileName(m_path);
    if (QFileInfo(m_path).isDir()) {
        error = QStringLiteral("it is a directory");
        return false;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        error = m_file.errorString();
        return false;
    }
    struct stat info
    {};
    if (::fstat(m_file.handle(), &info) == 0) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    m_position = 0;
    m_partial.clear();
    m_inHeader = true;
    m_notALog = false;
    m_lineNumber = 0;
    startAtWindow();
    return true;
}

void FollowedLog::startAtWindow()
{
    // The first line tells the layout.
    const QByteArray first = m_file.readLine(kLongestLine);
    m_bytesRead += first.size();
    if (!first.endsWith('\n'))
        return; // not a whole line yet: read as it comes
    m_position = first.size();
    takeLine(std::string_view(first.constData(), std::size_t(first.size() - 1)));
    if (m_notALog || !m_layout)
        return;
    const qint64 start = windowStartOf(m_file,
                                       m_position,
                                       *m_layout,
                                       m_request.windowMs,
                                       m_bytesRead);
    if (start > m_position) {
        m_position = start;
        m_lineNumber = -1; // not counted past the skipped lines
    }
}

FollowedLog::Change FollowedLog::changeOfFile() const
{
    struct stat info
    {};
    if (::stat(m_path.toLocal8Bit().constData(), &info) != 0)
        return Change::Gone;
    if (info.st_dev != m_device || info.st_ino != m_inode)
        return Change::Replaced;
    if (info.st_size < m_position)
        return Change::Cut;
    return Change::None;
}

void FollowedLog::changed()
{
    if (!m_readSoon.isActive())
        m_readSoon.start();
}

void FollowedLog::readMore()
{
    bool changed = false;
    const Change change = changeOfFile();
    if (change == Change::Cut) {
        note(QStringLiteral("%1 was cut short: reading it again from its start").arg(m_path));
    } else {
        changed = readAvailable(); // a file moved away may still have gained its last rows
    }
    if (change == Change::Cut || change == Change::Replaced) {
        QString error;
        if (openFile(error)) {
            if (change == Change::Replaced)
                note(QStringLiteral("%1 is a new file: reading it from its start").arg(m_path));
            changed = readAvailable() || changed;
        } else {
            note(QStringLiteral("cannot read %1: %2").arg(m_path, error));
        }
    }
    watch();
    if (changed)
        emit rowsChanged();
}

// True when rows were taken. A chunk at a time, so that a file that gained much
// since (a log opened long after it started) costs only the window's rows.
bool FollowedLog::readAvailable()
{
    if (!m_file.isOpen() || !m_file.seek(m_position))
        return false;
    bool taken = false;
    while (true) {
        const QByteArray gained = m_file.read(kChunk);
        if (gained.isEmpty())
            break;
        m_position += gained.size();
        m_bytesRead += gained.size();
        m_partial.append(gained.constData(), std::size_t(gained.size()));
        std::size_t start = 0;
        for (std::size_t end; (end = m_partial.find('\n', start)) != std::string::npos;
             start = end + 1)
            taken = takeLine(std::string_view(m_partial).substr(start, end - start)) || taken;
        m_partial.erase(0, start);
        if (m_partial.size() > std::size_t(kLongestLine)) {
            // No row is this long: what has no end is not kept.
            m_partial.clear();
            skipLine();
        }
    }
    return taken;
}

bool FollowedLog::takeLine(std::string_view savedLine)
{
    if (m_lineNumber >= 0)
        ++m_lineNumber;
    const std::string line(logcsv::withoutSpreadsheetMarks(savedLine, m_inHeader));
    if (m_inHeader) {
        m_inHeader = false;
        return takeHeader(line);
    }
    if (m_notALog || line.empty())
        return false;
    return takeRow(line);
}

bool FollowedLog::takeHeader(const std::string &line)
{
    if (const auto layout = logcsv::layoutOfHeader(line))
        return takeLayout(*layout);
    // Rows without a header: what the logger goes on appending to a file cut short by
    // copytruncate, read with the layout already known; or a log that lost its header.
    const auto layout = logcsv::layoutOfRow(line, m_layout.value_or(logcsv::Layout::OneStation));
    if (!layout) {
        m_notALog = true;
        m_headerFault = logcsv::headerFault(line);
        note(QStringLiteral("%1 is not a CSV log of tqm7205ctl: %2")
                 .arg(m_path, QString::fromStdString(m_headerFault)));
        return false;
    }
    if (m_layout != layout)
        note(QStringLiteral("%1 has no header: its rows are read as %2")
                 .arg(m_path, QString::fromStdString(logcsv::layoutName(*layout))));
    const bool cleared = takeLayout(*layout);
    return takeRow(line) || cleared;
}

bool FollowedLog::takeLayout(logcsv::Layout layout)
{
    if (m_layout && *m_layout != layout) {
        // Another kind of log at the same place: its rows are not comparable.
        clear(layout);
        m_station.reset();
        m_layout = layout;
        return true;
    }
    if (!m_layout)
        clear(layout); // no rows yet: only the layout
    m_layout = layout;
    return false;
}

bool FollowedLog::takeRow(const std::string &line)
{
    logcsv::Row row;
    if (!logcsv::parseRow(line, *m_layout, row)) {
        skipLine();
        return false;
    }
    if (*m_layout == logcsv::Layout::Bus) {
        if (!m_station) {
            m_station = m_request.station.value_or(row.station);
            setStation(m_station);
        }
        if (row.station != *m_station) {
            noteStationMissing(row.station);
            if (!m_request.station && !m_otherStations) {
                m_otherStations = true;
                note(QStringLiteral("the log holds other stations too; showing station %1 "
                                    "(--station chooses)")
                         .arg(*m_station));
            }
            return false;
        }
    }
    if (m_request.station && !m_ownStationSeen) {
        m_ownStationSeen = true;
        if (!m_otherStationsSeen.empty())
            note({});
    }
    hold(row, line);
    return true;
}

void FollowedLog::noteStationMissing(int other)
{
    // Without a word the window would only wait for rows, as if the logger had stopped.
    if (!m_request.station || m_ownStationSeen || !m_otherStationsSeen.insert(other).second)
        return;
    QStringList stations;
    for (const int station : m_otherStationsSeen)
        stations << QString::number(station);
    note(QStringLiteral("no rows of station %1 so far: the rows read are of station %2")
             .arg(*m_request.station)
             .arg(stations.join(QStringLiteral(", "))));
}

void FollowedLog::skipLine()
{
    if (m_skipped++ > 0)
        return;
    if (m_lineNumber >= 0)
        note(QStringLiteral("%1: line %2 is not a row; such lines are skipped")
                 .arg(m_path)
                 .arg(m_lineNumber));
    else
        note(QStringLiteral("%1: a line is not a row; such lines are skipped").arg(m_path));
}

void FollowedLog::watch()
{
    // A file moved away or removed drops out of the watch; its folder tells when a new
    // one comes.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
}

} // namespace tqm::plot
