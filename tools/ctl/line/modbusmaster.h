// SPDX-License-Identifier: GPL-3.0-or-later
// The Modbus requests the tool makes (03, 06, 10 hex), each tried again on silence or
// a damaged answer; an exception is the module's word and is not asked again. A stop
// request (Ctrl-C) lets the exchange in progress finish and starts no other.
#pragma once

#include "line/fault.h"
#include "line/modbusline.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tqm::ctl {

class ModbusMaster
{
public:
    // `retries`: further attempts after the first.
    ModbusMaster(ModbusLine &line, int retries, std::function<bool()> stopRequested);

    Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                     std::uint16_t first,
                                                     std::uint16_t count);
    Result<Done> writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value);
    Result<Done> writeRegisters(std::uint8_t station,
                                std::uint16_t first,
                                const std::vector<std::uint16_t> &values);

private:
    template<typename T>
    Result<T> withRetries(const std::function<Result<T>()> &attempt);

    ModbusLine &m_line;
    int m_retries;
    std::function<bool()> m_stopRequested;
};

} // namespace tqm::ctl
