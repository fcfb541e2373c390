// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/modbusmaster.h"

#include <algorithm>

namespace tqm::ctl {

ModbusMaster::ModbusMaster(ModbusLine &line, int retries, std::function<bool()> stopRequested)
    : m_line(line)
    , m_retries(retries)
    , m_stopRequested(std::move(stopRequested))
{}

Result<std::vector<std::uint16_t>> ModbusMaster::readRegisters(std::uint8_t station,
                                                               std::uint16_t first,
                                                               std::uint16_t count)
{
    return withRetries<std::vector<std::uint16_t>>(
        [&] { return m_line.readRegisters(station, first, count); });
}

Result<Done> ModbusMaster::writeRegister(std::uint8_t station,
                                         std::uint16_t address,
                                         std::uint16_t value)
{
    return withRetries<Done>([&] { return m_line.writeRegister(station, address, value); });
}

Result<Done> ModbusMaster::writeRegisters(std::uint8_t station,
                                          std::uint16_t first,
                                          const std::vector<std::uint16_t> &values)
{
    return withRetries<Done>([&] { return m_line.writeRegisters(station, first, values); });
}

template<typename T>
Result<T> ModbusMaster::withRetries(const std::function<Result<T>()> &attempt)
{
    // A negative retry count counts as zero, so there is always one attempt; 2 retries give 3
    // attempts.
    const int attempts = 1 + std::max(m_retries, 0);
    std::string lastFailure;
    for (int tried = 1;; ++tried) {
        // A stop before the attempt, or while it waited for the line's turn.
        const bool stopped = m_stopRequested && m_stopRequested();
        Result<T> answer = stopped
                               ? Result<T>(Fault{FaultKind::Interrupted, "stopped before sending"})
                               : attempt();
        // If the attempt ends in an interruption, whether from this stop or from one while the
        // line waited for its turn, and an earlier attempt had failed, the earlier failure is
        // reported instead, so the caller learns why a retry was needed.
        if (!answer.ok() && answer.fault().kind == FaultKind::Interrupted && !lastFailure.empty())
            return Fault{FaultKind::Interrupted,
                         "stopped before trying again after: " + lastFailure};
        // Only fault kinds marked garbled (silence or a damaged answer) are tried again. Any other
        // fault ends the loop at once, as do success and the last attempt.
        if (answer.ok() || tried == attempts || !factsOf(answer.fault().kind).garbled) {
            // The attempt count is added only when more than one attempt was made, for example
            // "... (3 attempts)".
            if (!answer.ok() && tried > 1) {
                Fault fault = answer.fault();
                fault.message += " (" + std::to_string(tried) + " attempts)";
                return fault;
            }
            return answer;
        }
        // This message is kept only for the interruption message above.
        lastFailure = answer.fault().message;
    }
}

} // namespace tqm::ctl
