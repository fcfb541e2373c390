// SPDX-License-Identifier: GPL-3.0-or-later
// The Modbus requests the tool makes (03, 06, 10 hex), each tried again on silence or
// a damaged answer; an exception is the module's word and is not asked again. A stop
// request (Ctrl-C) lets the exchange in progress finish and starts no other.
#pragma once

#include "fault.h"
#include "modbusline.h"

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
    Result<ByteArray> transact(std::uint8_t station, const ByteArray &request);

    ModbusLine &m_line;
    int m_retries;
    std::function<bool()> m_stopRequested;
};

namespace pdu {

ByteArray readRequest(std::uint16_t first, std::uint16_t count);
ByteArray writeSingleRequest(std::uint16_t address, std::uint16_t value);
ByteArray writeMultipleRequest(std::uint16_t first, const std::vector<std::uint16_t> &values);

// The answer's PDU if it fits the request: the same function with the registers
// asked for, or the echo a write calls for. An exception, or why it does not fit.
Result<ByteArray> checkAnswer(std::uint8_t station,
                              const ByteArray &request,
                              const ByteArray &answer);

// The registers of a good read answer, high byte first on the line.
std::vector<std::uint16_t> registersOf(const ByteArray &readAnswer);

} // namespace pdu

} // namespace tqm::ctl
