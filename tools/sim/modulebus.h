// SPDX-License-Identifier: GPL-3.0-or-later
// Several simulated modules on one RS-485 line. Every module hears every frame and
// answers its own station; a frame for station 00 is answered by all of them at
// once, which on a real line garbles the answers together.
#pragma once

#include "modulemodel.h"

#include <string>
#include <vector>

namespace tqm::sim {

struct BusOutcome
{
    std::vector<ByteArray> answers; // in the order of the modules; more than one collide
    std::vector<std::string> notes; // for the log, each naming its station on a bus
    bool restarted = false;         // a module went into its boot time
};

class ModuleBus
{
public:
    // One module for each setup, in the order given; at least one.
    explicit ModuleBus(const std::vector<ModuleSetup> &setups);

    // Takes one received frame (station … CRC) as every module on the line hears it.
    BusOutcome handle(const ByteArray &frame, std::uint64_t nowMs);

    // "station 1, line 9600 bit/s, …", or for a bus every module's, one after another.
    std::string summary() const;

private:
    std::vector<ModuleModel> m_modules;
};

} // namespace tqm::sim
