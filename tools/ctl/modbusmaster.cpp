// SPDX-License-Identifier: GPL-3.0-or-later
#include "modbusmaster.h"

#include "protocol/registers.h"

#include <algorithm>
#include <cstdio>

namespace tqm::ctl {

namespace {

// Only silence, a damaged frame or an answer that does not fit the request (BadAnswer, as
// `invalid` makes) earn another attempt. Any other kind ends transact on the attempt it happened
// on, and that includes an Exception.
bool worthAnotherTry(FaultKind kind)
{
    return kind == FaultKind::Timeout || kind == FaultKind::BadCrc || kind == FaultKind::BadAnswer;
}

// Modbus puts 16-bit fields high byte first: 0x1234 goes out as 12 then 34.
void append16(ByteArray &bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::string hex(std::uint8_t value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The fault kind is BadAnswer, so transact retries an answer that does not fit. The message
// carries the whole answer in hex.
Fault invalid(const std::string &why, const ByteArray &answer)
{
    return Fault{FaultKind::BadAnswer, "invalid answer, " + why + ": " + GetHEXString(answer)};
}

} // namespace

namespace pdu {

// The layout is the function byte, the first register and the count, five bytes in all.
// checkAnswer reads the count back from bytes 3 and 4 of it.
ByteArray readRequest(std::uint16_t first, std::uint16_t count)
{
    ByteArray request{modbus::ReadHoldingRegisters};
    append16(request, first);
    append16(request, count);
    return request;
}

ByteArray writeSingleRequest(std::uint16_t address, std::uint16_t value)
{
    ByteArray request{modbus::WriteSingleRegister};
    append16(request, address);
    append16(request, value);
    return request;
}

// For values {1, 2} at register 2 this gives 10, 00 02, 00 02, 04, 00 01, 00 02: the register
// count, then the byte count in one byte, then the values.
ByteArray writeMultipleRequest(std::uint16_t first, const std::vector<std::uint16_t> &values)
{
    ByteArray request{modbus::WriteMultipleRegisters};
    append16(request, first);
    append16(request, static_cast<std::uint16_t>(values.size()));
    request.push_back(static_cast<std::uint8_t>(values.size() * 2));
    for (const std::uint16_t value : values)
        append16(request, value);
    return request;
}

Result<ByteArray> checkAnswer(std::uint8_t station,
                              const ByteArray &request,
                              const ByteArray &answer)
{
    const std::uint8_t function = request.at(0);
    // An exception answer is exactly two bytes: the request's function with ExceptionFlag set,
    // then the code. It is tested first because its function byte never equals the request's, and
    // the code goes into the fault as its third field.
    if (answer.size() == 2 && answer[0] == (function | modbus::ExceptionFlag))
        return Fault{FaultKind::Exception,
                     "station " + std::to_string(station) + " refused the request: exception "
                         + hex(answer[1]) + " (" + modbus::exceptionName(answer[1]) + ")",
                     answer[1]};
    if (answer.empty() || answer[0] != function)
        return invalid("not function " + hex(function), answer);
    if (function == modbus::ReadHoldingRegisters) {
        // The count comes from the request's bytes 3 and 4. Asking for 10 registers means a good
        // answer is 22 bytes with a byte count of 20.
        const std::size_t bytes = 2u * ((request.at(3) << 8) | request.at(4));
        if (answer.size() != 2 + bytes || answer[1] != bytes)
            return invalid("not " + std::to_string(bytes / 2) + " registers", answer);
        return answer;
    }
    // 06 echoes the whole request, 10 hex its function, address and count.
    if (answer.size() != 5 || !std::equal(answer.begin(), answer.end(), request.begin()))
        return invalid("not the echo of the write", answer);
    // A write's answer is returned whole; its callers only test ok().
    return answer;
}

// Reading starts after the function byte and the byte count and takes pairs high byte first. The
// `i + 1 < size` test drops a lone trailing byte.
std::vector<std::uint16_t> registersOf(const ByteArray &readAnswer)
{
    std::vector<std::uint16_t> values;
    for (std::size_t i = 2; i + 1 < readAnswer.size(); i += 2)
        values.push_back(static_cast<std::uint16_t>((readAnswer[i] << 8) | readAnswer[i + 1]));
    return values;
}

} // namespace pdu

ModbusMaster::ModbusMaster(ModbusLine &line, int retries, std::function<bool()> stopRequested)
    : m_line(line)
    , m_retries(retries)
    , m_stopRequested(std::move(stopRequested))
{}

Result<std::vector<std::uint16_t>> ModbusMaster::readRegisters(std::uint8_t station,
                                                               std::uint16_t first,
                                                               std::uint16_t count)
{
    const auto answer = transact(station, pdu::readRequest(first, count));
    if (!answer.ok())
        return answer.fault();
    return pdu::registersOf(answer.value());
}

Result<Done> ModbusMaster::writeRegister(std::uint8_t station,
                                         std::uint16_t address,
                                         std::uint16_t value)
{
    const auto answer = transact(station, pdu::writeSingleRequest(address, value));
    if (!answer.ok())
        return answer.fault();
    return Done{};
}

Result<Done> ModbusMaster::writeRegisters(std::uint8_t station,
                                          std::uint16_t first,
                                          const std::vector<std::uint16_t> &values)
{
    const auto answer = transact(station, pdu::writeMultipleRequest(first, values));
    if (!answer.ok())
        return answer.fault();
    return Done{};
}

Result<ByteArray> ModbusMaster::transact(std::uint8_t station, const ByteArray &request)
{
    // A negative retry count counts as none, so there is always at least one exchange: retries 2
    // gives 3 attempts.
    const int attempts = 1 + std::max(m_retries, 0);
    std::string lastFailure;
    for (int attempt = 1;; ++attempt) {
        // A stop is checked before every send, the first included, so an exchange already under
        // way always completes. The message says whether anything was tried.
        if (m_stopRequested && m_stopRequested())
            return Fault{FaultKind::Interrupted,
                         lastFailure.empty() ? "stopped before sending"
                                             : "stopped before trying again after: " + lastFailure};
        auto answer = m_line.exchange(station, request);
        // A frame the line accepted still goes through checkAnswer, so a misfit becomes BadAnswer
        // and is retried like a timeout.
        if (answer.ok())
            answer = pdu::checkAnswer(station, request, answer.value());
        if (answer.ok() || attempt == attempts || !worthAnotherTry(answer.fault().kind)) {
            // The attempt count is added only when more than one try was made, for example " (3
            // attempts)". A fault on the first try keeps its message unchanged.
            if (!answer.ok() && attempt > 1) {
                Fault fault = answer.fault();
                fault.message += " (" + std::to_string(attempt) + " attempts)";
                return fault;
            }
            return answer;
        }
        // This is kept only for the Interrupted message, in case a stop comes before the next
        // attempt.
        lastFailure = answer.fault().message;
    }
}

} // namespace tqm::ctl
