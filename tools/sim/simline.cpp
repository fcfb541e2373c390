// SPDX-License-Identifier: GPL-3.0-or-later
#include "simline.h"

#include "portclaim.h"

#include "serial/portdirectory.h"
#include "serial/portmapfile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tqm::sim {

namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// readlink adds no terminating NUL. A result that fills the whole buffer may have been cut short,
// so it counts as no target.
std::optional<std::string> linkTarget(const std::string &path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (size < 0 || static_cast<std::size_t>(size) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
}

} // namespace

bool LineLink::create(const std::string &path, const std::string &target, std::string &error)
{
    struct stat existing
    {};
    // lstat looks at the link itself, not what it points to. Any existing file that is not a link
    // is refused and never replaced; a missing path or an existing link goes ahead.
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return false;
    }
    // Made beside the final name and renamed over it, so that the link is never
    // missing or half made for a console that looks at it meanwhile.
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // The temporary name was unlinked just before this, so a leftover link with the same name
    // cannot make symlink fail.
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = systemError("symlink " + path);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("rename to " + path);
        ::unlink(temporary.c_str());
        return false;
    }
    // The path is recorded only on success; an empty m_path tells the destructor that nothing was
    // made.
    m_path = path;
    m_target = target;
    return true;
}

LineLink::~LineLink()
{
    // The link is removed only while it still points at this target, so a link put at the same
    // path since then is left alone.
    if (!m_path.empty() && linkTarget(m_path) == m_target)
        ::unlink(m_path.c_str());
}

bool PortMapEntry::create(const QString &mapPath,
                          int port,
                          const QString &device,
                          std::string &error)
{
    const std::string where = " in the port map " + mapPath.toStdString();
    PortMapFile map(mapPath);
    if (!map.read()) {
        error = "cannot read the port map " + mapPath.toStdString();
        return false;
    }
    const auto mapped = map.devices();
    // The refusal check sees the map's own entries and also every number the port directory
    // assigns, including the system's devices.
    if (const auto refusal = comPortRefusal(port,
                                            device,
                                            mapped,
                                            PortDirectory(mapPath).assignments())) {
        error = *refusal;
        return false;
    }
    const auto it = mapped.find(port);
    // Returns without recording anything, so m_device stays empty and the destructor leaves the
    // existing entry in place.
    if (it != mapped.end() && it->second == device)
        return true; // the map names the line already, and keeps doing so
    std::optional<QByteArray> replaced;
    // The old map line of the vanished device is kept so the destructor can put it back; it stays
    // empty when the number was unused.
    if (it != mapped.end())
        replaced = map.lineFor(port); // a device that is gone: stood in for until the end
    if (!map.setDevice(port, device)) {
        error = "cannot put " + device.toStdString() + where + " (it holds a control character)";
        return false;
    }
    if (!map.write()) {
        error = "cannot write the port map " + mapPath.toStdString();
        return false;
    }
    // These fields are set only after the write has succeeded; until then the destructor sees an
    // empty m_device and touches nothing.
    m_mapPath = mapPath;
    m_port = port;
    m_device = device;
    m_replacedLine = replaced;
    return true;
}

PortMapEntry::~PortMapEntry()
{
    if (m_device.isEmpty())
        return;
    PortMapFile map(m_mapPath);
    if (!map.read())
        return;
    const auto mapped = map.devices();
    const auto it = mapped.find(m_port);
    // The saved line is restored only while the entry still names this device, so a later change
    // to that number made by someone else is kept.
    if (it != mapped.end() && it->second == m_device && map.replaceLine(m_port, m_replacedLine))
        map.write();
}

} // namespace tqm::sim
