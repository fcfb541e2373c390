// SPDX-License-Identifier: GPL-3.0-or-later
// Which device each COM number names. On Windows port n is "COMn". Elsewhere the
// user's port map (ports.ini, section [Ports], keys COM1 … COM100; see PortMapFile)
// comes first, then the serial devices the system lists, in natural name order, each
// taking the lowest number still free.
#pragma once

#include "serial/portmapfile.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <map>

namespace tqm {

// The device a path names, with every symbolic link resolved; the path as it stands
// when it names nothing. Two paths of one device give the same text.
QString canonicalDevicePath(const QString &path);

class PortDirectory
{
public:
    static constexpr int kFirstPort = PortMapFile::kFirstPort;
    static constexpr int kLastPort = PortMapFile::kLastPort;

    // <per-user config>/TQM7205/ports.ini ($XDG_CONFIG_HOME or ~/.config on Linux).
    static QString defaultMapPath();

    explicit PortDirectory(QString mapPath = defaultMapPath());

    const QString &mapPath() const { return m_mapPath; }

    // The user's entries only, keyed by COM number.
    std::map<int, QString> mappedPorts() const;
    // Writes or removes the line of COMn in the map; every other line stays as it
    // was. False when the map cannot be read or written.
    bool setMappedPort(int port, const QString &device) const;
    bool removeMappedPort(int port) const;

    // Every COM number with its device: the map, then the system's devices.
    std::map<int, QString> assignments() const;
    // The device of one COM number, or an empty text.
    QString deviceFor(int port) const;

    // The numbering rule alone, for any list of system devices.
    static std::map<int, QString> assign(const std::map<int, QString> &mapped,
                                         QStringList systemDevices);

private:
    // Listing the system's devices takes milliseconds; a port search asks 100 times
    // in a row, so the list is kept for a moment. The map is read every time.
    QStringList systemDevices() const;

    QString m_mapPath;
    mutable QStringList m_systemDevices;
    mutable QElapsedTimer m_systemDevicesAge;
};

} // namespace tqm
