// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's command line.
#pragma once

#include "modulemodel.h"
#include "tcpserver.h"

#include <optional>
#include <string>
#include <vector>

namespace tqm::sim {

struct SimOptions
{
    static constexpr int kDefaultAnswerDelayMs = 5;

    std::string linkPath;                  // empty: no pseudo-terminal
    std::optional<ListenAddress> tcp;      // serve Modbus TCP there too
    static constexpr int kAutoComPort = 0; // --com auto: the lowest free number
    std::optional<int> comPort;
    std::optional<std::string> portsIni; // the port map; the user's own when not given
    // The modules on the line, one a station, in the order --station names them.
    std::vector<ModuleSetup> modules{ModuleSetup{}};
    int answerDelayMs = kDefaultAnswerDelayMs;
    bool log = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    std::optional<SimOptions> options; // nothing when the line was refused
    std::string error;                 // why it was refused
};

ParsedOptions parseOptions(const std::vector<std::string> &arguments);
std::string usage(const std::string &program);

} // namespace tqm::sim
