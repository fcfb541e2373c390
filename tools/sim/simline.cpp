#include "simline.h"

#include "serial/portmapfile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace tqm::sim {

namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::optional<std::string> linkTarget(const std::string &path)
{
    char buffer[4096];
    const ssize_t size = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (size < 0 || static_cast<std::size_t>(size) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
}

} // namespace

std::optional<PseudoTerminal> PseudoTerminal::open(std::string &error)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error = systemError("posix_openpt");
        return std::nullopt;
    }
    const char *name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master))) {
        error = systemError("pseudo-terminal set-up");
        ::close(master);
        return std::nullopt;
    }
    const std::string slavePath = name;
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
        error = systemError("open " + slavePath);
        closeIfOpen(slave);
        ::close(master);
        return std::nullopt;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return PseudoTerminal(master, slave, slavePath);
}

PseudoTerminal::PseudoTerminal(int master, int slaveKeeper, std::string slavePath)
    : m_master(master)
    , m_slaveKeeper(slaveKeeper)
    , m_slavePath(std::move(slavePath))
{}

PseudoTerminal::PseudoTerminal(PseudoTerminal &&other) noexcept
    : m_master(std::exchange(other.m_master, -1))
    , m_slaveKeeper(std::exchange(other.m_slaveKeeper, -1))
    , m_slavePath(std::move(other.m_slavePath))
{}

PseudoTerminal::~PseudoTerminal()
{
    closeIfOpen(m_slaveKeeper);
    closeIfOpen(m_master);
}

bool LineLink::create(const std::string &path, const std::string &target, std::string &error)
{
    struct stat existing
    {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = path + " exists and is not a symbolic link";
        return false;
    }
    // Made beside the final name and renamed over it, so that the link is never
    // missing or half made for a console that looks at it meanwhile.
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        error = systemError("symlink " + path);
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("rename to " + path);
        ::unlink(temporary.c_str());
        return false;
    }
    m_path = path;
    m_target = target;
    return true;
}

LineLink::~LineLink()
{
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
    std::optional<QByteArray> replaced;
    if (const auto it = mapped.find(port); it != mapped.end()) {
        if (it->second == device)
            return true; // the map names the line already, and keeps doing so
        if (QFileInfo::exists(it->second)) {
            error = "COM" + std::to_string(port) + " already names " + it->second.toStdString()
                    + where + "; choose another number, or --com auto";
            return false;
        }
        replaced = map.lineFor(port);
    }
    if (!map.setDevice(port, device)) {
        error = "cannot put " + device.toStdString() + where + " (it holds a control character)";
        return false;
    }
    if (!map.write()) {
        error = "cannot write the port map " + mapPath.toStdString();
        return false;
    }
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
    if (it != mapped.end() && it->second == m_device && map.replaceLine(m_port, m_replacedLine))
        map.write();
}

} // namespace tqm::sim
