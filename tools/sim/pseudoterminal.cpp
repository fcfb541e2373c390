// SPDX-License-Identifier: GPL-3.0-or-later
#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace tqm::sim {

namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Setting fd to -1 after closing makes a second call do nothing, as when the destructor runs after
// closeMaster, so a descriptor number reused elsewhere is never closed.
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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
    // ptsname gives the slave's path only after grantpt and unlockpt have succeeded. The name is
    // copied into slavePath straight away because ptsname may return static storage.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master))) {
        error = systemError("pseudo-terminal set-up");
        ::close(master);
        return std::nullopt;
    }
    const std::string slavePath = name;
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    // A failed tcgetattr is reported under the same message as a failed open; either way both
    // descriptors are closed before returning.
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

// The moved-from object keeps -1 in both fields, so its destructor closes nothing.
PseudoTerminal::PseudoTerminal(PseudoTerminal &&other) noexcept
    : m_master(std::exchange(other.m_master, -1))
    , m_slaveKeeper(std::exchange(other.m_slaveKeeper, -1))
    , m_slavePath(std::move(other.m_slavePath))
{}

PseudoTerminal::~PseudoTerminal()
{
    closeIfOpen(m_slaveKeeper);
    closeMaster();
}

void PseudoTerminal::closeMaster()
{
    closeIfOpen(m_master);
}

} // namespace tqm::sim
