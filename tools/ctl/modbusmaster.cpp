#include "modbusmaster.h"

#include "rtuframe.h"

#include <algorithm>

namespace tqm::ctl {

namespace {

bool worthAnotherTry(FaultKind kind)
{
    return kind == FaultKind::Timeout || kind == FaultKind::BadCrc || kind == FaultKind::BadAnswer;
}

} // namespace

ModbusMaster::ModbusMaster(RtuLink &link, int retries)
    : m_link(link)
    , m_retries(retries)
{}

Result<std::vector<std::uint16_t>> ModbusMaster::readRegisters(std::uint8_t station,
                                                               std::uint16_t first,
                                                               std::uint16_t count)
{
    const auto answer = transact(rtu::readRequest(station, first, count));
    if (!answer.ok())
        return answer.fault();
    return rtu::registersOf(answer.value());
}

Result<Done> ModbusMaster::writeRegister(std::uint8_t station,
                                         std::uint16_t address,
                                         std::uint16_t value)
{
    const auto answer = transact(rtu::writeSingleRequest(station, address, value));
    if (!answer.ok())
        return answer.fault();
    return Done{};
}

Result<Done> ModbusMaster::writeRegisters(std::uint8_t station,
                                          std::uint16_t first,
                                          const std::vector<std::uint16_t> &values)
{
    const auto answer = transact(rtu::writeMultipleRequest(station, first, values));
    if (!answer.ok())
        return answer.fault();
    return Done{};
}

Result<ByteArray> ModbusMaster::transact(const ByteArray &request)
{
    const int attempts = 1 + std::max(m_retries, 0);
    for (int attempt = 1;; ++attempt) {
        Result<ByteArray> answer = m_link.exchange(request);
        if (answer.ok() || attempt == attempts || !worthAnotherTry(answer.fault().kind)) {
            if (!answer.ok() && attempt > 1) {
                Fault fault = answer.fault();
                fault.message += " (" + std::to_string(attempt) + " attempts)";
                return fault;
            }
            return answer;
        }
    }
}

} // namespace tqm::ctl
