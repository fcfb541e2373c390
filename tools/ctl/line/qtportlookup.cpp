// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/qtportlookup.h"

namespace tqm::ctl {

std::map<int, std::string> QtPortLookup::assignments() const
{
    std::map<int, std::string> ports;
    // Each of the directory's device names becomes a std::string, filed under the same port
    // number.
    for (const auto &[port, device] : m_directory.assignments())
        ports[port] = device.toStdString();
    return ports;
}

// The device name comes from the directory unchanged, only converted to a std::string.
std::string QtPortLookup::deviceFor(int port) const
{
    return m_directory.deviceFor(port).toStdString();
}

std::string QtPortLookup::mapPath() const
{
    return m_directory.mapPath().toStdString();
}

} // namespace tqm::ctl
