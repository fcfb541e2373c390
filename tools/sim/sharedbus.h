// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated line as every side of the simulator reaches it: the pseudo-terminal
// loop and the Modbus TCP server take turns under one lock, on one clock.
#pragma once

#include "modulebus.h"

#include <chrono>
#include <mutex>
#include <string>

namespace tqm::sim {

class SharedBus
{
public:
    explicit SharedBus(const std::vector<ModuleSetup> &setups)
        : m_bus(setups)
    {}

    // Milliseconds since the modules were switched on.
    std::uint64_t nowMs() const
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - m_start)
                                              .count());
    }

    // One request frame (station … CRC), from whichever side.
    BusOutcome handle(const ByteArray &frame)
    {
        const std::lock_guard lock(m_mutex);
        return m_bus.handle(frame, nowMs());
    }

    std::string summary() const
    {
        const std::lock_guard lock(m_mutex);
        return m_bus.summary();
    }

private:
    mutable std::mutex m_mutex;
    ModuleBus m_bus;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace tqm::sim
