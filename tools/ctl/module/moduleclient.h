// SPDX-License-Identifier: GPL-3.0-or-later
// One TQM7205 at one station, in the terms of its register map: temperatures and
// settings read in as few requests as the map allows, and writes read back.
#pragma once

#include "line/fault.h"
#include "line/modbusmaster.h"
#include "module/settings.h"

#include "protocol/registers.h"

#include <array>
#include <cstdint>

namespace tqm::ctl {

using Temperatures = std::array<std::uint16_t, reg::ChannelCount>;
using ChannelEnables = std::array<bool, reg::ChannelCount>;

struct ModuleState
{
    Configuration configuration; // every setting
    std::uint16_t identity = 0;
    std::uint16_t deviceTemperature = 0;
    Temperatures temperatures{};
};

class ModuleClient
{
public:
    ModuleClient(ModbusMaster &master, std::uint8_t station);

    // Follows a new station address once it was written.
    std::uint8_t station() const { return m_station; }

    Result<Temperatures> temperatures();
    // Which of the ten channels are switched on.
    Result<ChannelEnables> channelEnables();
    Result<std::uint16_t> readRegister(std::uint16_t address);
    Result<Configuration> configuration();
    // Every setting, the identity and device temperature, and with `withTemperatures`
    // the ten channels.
    Result<ModuleState> state(bool withTemperatures = true);

    // Writes one setting (06) and, with `verify`, reads it back. A new station
    // address is read back from, and used from then on, at the new address.
    Result<Done> write(SettingKey key, std::uint16_t value, bool verify);
    // The ten enables in one request (10 hex).
    Result<Done> writeAllEnables(std::uint16_t value, bool verify);
    // The module answers, then restarts and is deaf for its boot time.
    Result<Done> restart();

private:
    Result<Done> readSettings(ModuleState &state);
    // Consecutive registers in one request; a module that refuses so long a read is
    // asked register by register.
    Result<std::vector<std::uint16_t>> readBlock(std::uint16_t first, std::uint16_t count);
    Result<Done> verify(SettingKey key, std::uint16_t expected);

    ModbusMaster &m_master;
    std::uint8_t m_station;
};

} // namespace tqm::ctl
