// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulebus.h"

namespace tqm::sim {

namespace {

std::string stationText(const ModuleModel &module)
{
    return "station " + std::to_string(module.stored().station);
}

} // namespace

ModuleBus::ModuleBus(const std::vector<ModuleSetup> &setups)
    : m_modules(setups.begin(), setups.end())
{}

BusOutcome ModuleBus::handle(const ByteArray &frame, std::uint64_t nowMs)
{
    BusOutcome bus;
    // Addressing is decided here once, so that a frame for one module does not log
    // "ignored" for every other module of the line.
    if (frame.size() < modbus::MinFrameSize || !CheckCRC(frame, static_cast<int>(frame.size()))) {
        bus.notes.push_back("ignored: CRC does not hold");
        return bus;
    }
    const std::uint8_t station = frame[0];
    bool heard = false;
    for (ModuleModel &module : m_modules) {
        if (station != reg::AnyStation && station != module.stored().station)
            continue;
        heard = true;
        const std::string name = stationText(module); // before the request moves it
        Outcome outcome = module.handle(frame, nowMs);
        for (std::string &note : outcome.notes)
            bus.notes.push_back(m_modules.size() > 1 ? name + ": " + note : std::move(note));
        if (outcome.answer)
            bus.answers.push_back(std::move(*outcome.answer));
        bus.restarted = bus.restarted || outcome.restarted;
    }
    if (!heard)
        bus.notes.push_back("ignored: for station " + std::to_string(station));
    return bus;
}

std::string ModuleBus::summary() const
{
    std::string text;
    for (const ModuleModel &module : m_modules) {
        text += (text.empty() ? "" : "; ") + stationText(module) + ", line "
                + describe(module.activeLine());
    }
    return text;
}

} // namespace tqm::sim
