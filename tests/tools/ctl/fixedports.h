// SPDX-License-Identifier: GPL-3.0-or-later
// The console's port numbering as a fixed table, for the command tests.
#pragma once

#include "line/connection.h"

#include <map>
#include <string>

namespace tqm::ctl::test {

// Ports by COM number, and a map path that is only ever shown.
class FixedPorts final : public PortLookup
{
public:
    explicit FixedPorts(std::map<int, std::string> ports = {})
        : m_ports(std::move(ports))
    {}

    std::map<int, std::string> assignments() const override { return m_ports; }
    std::string deviceFor(int port) const override
    {
        const auto found = m_ports.find(port);
        return found == m_ports.end() ? std::string() : found->second;
    }
    std::string mapPath() const override { return "ports.ini"; }

private:
    std::map<int, std::string> m_ports;
};

} // namespace tqm::ctl::test
