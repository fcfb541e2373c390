// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's end of the virtual line: a pseudo-terminal whose other end the
// console opens through a symbolic link, and the console's port-map entry for it.
#pragma once

#include "pseudoterminal.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace tqm::sim {

// A symbolic link to the pseudo-terminal, removed again on destruction as long as it
// still points there.
class LineLink
{
public:
    // Replaces a stale link at `path`, never a file or directory. False, with `error`
    // set, when the link cannot be made.
    bool create(const std::string &path, const std::string &target, std::string &error);
    ~LineLink();

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    std::string m_target;
};

// COMn=link in the console's port map. Only this line is touched, and on destruction
// it is taken back (unless someone has pointed COMn elsewhere meanwhile): removed, or
// the line it stood in for is put back.
class PortMapEntry
{
public:
    // False, with `error` saying why, when COMn already names another device that
    // exists (see comPortRefusal), or when the map cannot be read or written. A COMn that names a device
    // that is gone is taken over until destruction.
    bool create(const QString &mapPath, int port, const QString &device, std::string &error);
    ~PortMapEntry();

private:
    QString m_mapPath;
    int m_port = 0;
    QString m_device; // empty while there is nothing to take back
    std::optional<QByteArray> m_replacedLine;
};

} // namespace tqm::sim
