// SPDX-License-Identifier: GPL-3.0-or-later
// The console's port numbering (PortDirectory) for the tool.
#pragma once

#include "line/connection.h"

#include "serial/portdirectory.h"

namespace tqm::ctl {

class QtPortLookup final : public PortLookup
{
public:
    explicit QtPortLookup(PortDirectory directory = PortDirectory())
        : m_directory(std::move(directory))
    {}

    std::map<int, std::string> assignments() const override;
    std::string deviceFor(int port) const override;
    std::string mapPath() const override;

private:
    PortDirectory m_directory;
};

} // namespace tqm::ctl
