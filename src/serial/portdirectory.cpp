// SPDX-License-Identifier: GPL-3.0-or-later
#include "portdirectory.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStandardPaths>

#include <algorithm>
#include <set>

namespace tqm {

namespace {

// A fetched list of system devices is reused for 2000 ms, then fetched again.
constexpr qint64 kSystemDevicesLifetimeMs = 2000;

// The system's own name of a port on Windows.
[[maybe_unused]] QString keyFor(int port)
{
    // Called only in the Windows branches of assignments and deviceFor.
    return QStringLiteral("COM%1").arg(port);
}

// ttyS2 before ttyS10: runs of digits compare by their value.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            const QString runA = a.mid(startA, i - startA);
            const QString runB = b.mid(startB, j - startB);
            const qulonglong valueA = runA.toULongLong();
            const qulonglong valueB = runB.toULongLong();
            if (valueA != valueB)
                return valueA < valueB;
            // Runs of equal value, as 02 and 2, count as equal, and the scan goes on after both.
            continue;
        }
        // Other characters compare by UTF-16 code, so case matters: "TTY" sorts before "tty".
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one text runs out, the one with less left over comes first: ttyUSB before ttyUSB0.
    return a.size() - i < b.size() - j;
}

QStringList systemSerialDevices()
{
    QStringList devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices << info.systemLocation();
    return devices;
}

} // namespace

QString canonicalDevicePath(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString PortDirectory::defaultMapPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/TQM7205/ports.ini");
}

PortDirectory::PortDirectory(QString mapPath)
    : m_mapPath(std::move(mapPath))
{}

std::map<int, QString> PortDirectory::mappedPorts() const
{
    PortMapFile map(m_mapPath);
    if (!map.read())
        return {}; // a map that cannot be read maps nothing, like a missing one
    return map.devices();
}

bool PortDirectory::setMappedPort(int port, const QString &device) const
{
    PortMapFile map(m_mapPath);
    // Stops at the first step that fails, so the file is written only after a successful read and
    // an accepted device.
    return map.read() && map.setDevice(port, device) && map.write();
}

bool PortDirectory::removeMappedPort(int port) const
{
    PortMapFile map(m_mapPath);
    if (!map.read())
        return false;
    // A port that no line maps already counts as removed: true without writing the file.
    return !map.replaceLine(port, std::nullopt) || map.write();
}

std::map<int, QString> PortDirectory::assign(const std::map<int, QString> &mapped,
                                             QStringList systemDevices)
{
    std::map<int, QString> result = mapped;
    std::set<QString> taken;
    // Mapped devices are held by canonical path, so a system device reached through a link to a
    // mapped one gets no second number.
    for (const auto &[port, device] : mapped)
        taken.insert(canonicalDevicePath(device));

    std::sort(systemDevices.begin(), systemDevices.end(), naturalLess);

    int next = kFirstPort;
    for (const QString &device : std::as_const(systemDevices)) {
        // The insert also drops a system device that is listed twice.
        if (!taken.insert(canonicalDevicePath(device)).second)
            continue;
        // next only grows, so each search resumes above the last number given and skips mapped
        // ones. Example: map {1: /dev/ttyUSB0} and system list [/dev/ttyUSB0, /dev/ttyS1,
        // /dev/ttyS0] sort to ttyS0, ttyS1, ttyUSB0, giving 2 to ttyS0, 3 to ttyS1 and nothing to
        // ttyUSB0.
        while (next <= kLastPort && result.count(next))
            ++next;
        // Devices beyond the last free number get none.
        if (next > kLastPort)
            break;
        result[next] = device;
    }
    return result;
}

std::map<int, QString> PortDirectory::assignments() const
{
#ifdef Q_OS_WIN
    std::map<int, QString> ports;
    // Every number from 1 to 100 is listed, whether or not such a port exists.
    for (int port = kFirstPort; port <= kLastPort; ++port)
        ports[port] = keyFor(port);
    return ports;
#else
    return assign(mappedPorts(), systemDevices());
#endif
}

QStringList PortDirectory::systemDevices() const
{
    // An invalid timer means that no list has been fetched yet.
    if (!m_systemDevicesAge.isValid() || m_systemDevicesAge.hasExpired(kSystemDevicesLifetimeMs)) {
        m_systemDevices = systemSerialDevices();
        m_systemDevicesAge.start();
    }
    return m_systemDevices;
}

QString PortDirectory::deviceFor(int port) const
{
    if (port < kFirstPort || port > kLastPort)
        return {};
#ifdef Q_OS_WIN
    return keyFor(port);
#else
    // A mapped number needs no scan of the system's devices.
    const auto mapped = mappedPorts();
    if (const auto it = mapped.find(port); it != mapped.end())
        return it->second;
    // The number of an unmapped port depends on the whole sorted list, so the full assignment is
    // computed to find it.
    const auto all = assign(mapped, systemDevices());
    const auto it = all.find(port);
    return it == all.end() ? QString() : it->second;
#endif
}

} // namespace tqm
