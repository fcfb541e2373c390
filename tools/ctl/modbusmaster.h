// Modbus requests the tool makes (03, 06, 10 hex), each tried again on silence or a
// damaged answer; an exception is the module's word and is not asked again.
#pragma once

#include "fault.h"
#include "rtulink.h"

#include <cstdint>
#include <vector>

namespace tqm::ctl {

class ModbusMaster
{
public:
    // `retries`: further attempts after the first.
    ModbusMaster(RtuLink &link, int retries);

    RtuLink &link() { return m_link; }
    void setRetries(int retries) { m_retries = retries; }

    Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                     std::uint16_t first,
                                                     std::uint16_t count);
    Result<Done> writeRegister(std::uint8_t station, std::uint16_t address, std::uint16_t value);
    Result<Done> writeRegisters(std::uint8_t station,
                                std::uint16_t first,
                                const std::vector<std::uint16_t> &values);

private:
    Result<ByteArray> transact(const ByteArray &request);

    RtuLink &m_link;
    int m_retries;
};

} // namespace tqm::ctl
