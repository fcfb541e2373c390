// The simulated module as every line of the simulator reaches it: the pseudo-terminal
// loop and the Modbus TCP server take turns under one lock, on one clock.
#pragma once

#include "modulemodel.h"

#include <chrono>
#include <mutex>
#include <string>

namespace tqm::sim {

class SharedModule
{
public:
    explicit SharedModule(const ModuleSetup &setup)
        : m_model(setup)
    {}

    // Milliseconds since the module was switched on.
    std::uint64_t nowMs() const
    {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - m_start)
                                              .count());
    }

    // One request frame (station … CRC), from whichever line.
    Outcome handle(const ByteArray &frame)
    {
        const std::lock_guard lock(m_mutex);
        return m_model.handle(frame, nowMs());
    }

    // "station 1, line 9600 bit/s, …"
    std::string summary() const
    {
        const std::lock_guard lock(m_mutex);
        return "station " + std::to_string(m_model.stored().station) + ", line "
               + describe(m_model.activeLine());
    }

private:
    mutable std::mutex m_mutex;
    ModuleModel m_model;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace tqm::sim
