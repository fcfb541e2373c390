// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakeline.h"

#include "protocol/registers.h"

#include <algorithm>

namespace tqm::ctl::test {

// Wall time is kWallOrigin plus the steady time since its epoch, so both clocks move together: 5 s
// on the steady clock is origin + 5 s.
WallTime ManualClock::wallNow() const
{
    const auto sinceStart = std::chrono::duration_cast<WallTime::duration>(m_now.time_since_epoch());
    return WallTime(kWallOrigin) + sinceStart;
}

void ManualClock::sleepUntil(SteadyTime until)
{
    // A past target leaves the clock where it is, so time never goes back. whileAsleep runs after
    // the jump, on every call.
    m_now = std::max(m_now, until);
    if (whileAsleep)
        whileAsleep();
}

namespace pdu {

namespace {

// Big-endian, high byte first.
void append16(ByteArray &bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

} // namespace

// A PDU without station or CRC: readRequest(0x28, 10) is the function byte followed by 00 28 00
// 0A.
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

ByteArray writeMultipleRequest(std::uint16_t first, const std::vector<std::uint16_t> &values)
{
    ByteArray request{modbus::WriteMultipleRegisters};
    append16(request, first);
    append16(request, static_cast<std::uint16_t>(values.size()));
    // The byte count is twice the number of values, cut to 8 bits.
    request.push_back(static_cast<std::uint8_t>(values.size() * 2));
    for (const std::uint16_t value : values)
        append16(request, value);
    return request;
}

} // namespace pdu

class LineBank::Line final : public ModbusLine
{
public:
    // The far end's closing count is noted at open; the line counts as failed once that count
    // moves on.
    Line(LineBank &bank, const std::string &device, const LineOptions &options)
        : m_bank(bank)
        , m_device(device)
        , m_options(options)
        , m_closingsAtOpen(bank.far(device).closings)
    {}

    // Only closings after this line opened count, so a line reopened after a closing works again.
    std::optional<Fault> failure() const override
    {
        if (m_bank.far(m_device).closings == m_closingsAtOpen)
            return std::nullopt;
        return Fault{FaultKind::LineFailed, "the line failed: the gateway closed the connection"};
    }

    Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                     std::uint16_t first,
                                                     std::uint16_t count) override
    {
        // The expected size is the function byte, the byte count and two bytes per register: 10
        // registers give 22.
        const auto answer = ask(station, pdu::readRequest(first, count), 2u + 2u * count);
        if (!answer.ok())
            return answer.fault();
        std::vector<std::uint16_t> values;
        // Values are taken as big-endian pairs from byte 2 on.
        for (std::size_t i = 2; i + 1 < answer.value().size(); i += 2)
            values.push_back(
                static_cast<std::uint16_t>((answer.value()[i] << 8) | answer.value()[i + 1]));
        return values;
    }
    Result<Done> writeRegister(std::uint8_t station,
                               std::uint16_t address,
                               std::uint16_t value) override
    {
        // A write answer is the function byte plus the echoed address and value, 5 bytes.
        return done(ask(station, pdu::writeSingleRequest(address, value), 5));
    }
    Result<Done> writeRegisters(std::uint8_t station,
                                std::uint16_t first,
                                const std::vector<std::uint16_t> &values) override
    {
        return done(ask(station, pdu::writeMultipleRequest(first, values), 5));
    }

private:
    static Result<Done> done(const Result<ByteArray> &answer)
    {
        if (!answer.ok())
            return answer.fault();
        return Done{};
    }
    Result<ByteArray> ask(std::uint8_t station, const ByteArray &pdu, std::size_t answerSize)
    {
        // A failed line answers at once, without recording the request or moving the clock.
        if (auto closed = failure())
            return *closed;
        // The request is recorded, and duringExchange runs, before the peer is asked, so a test
        // can act in the middle of an exchange.
        m_bank.m_sent.push_back({station, pdu});
        if (m_bank.duringExchange)
            m_bank.duringExchange();
        const Peer &peer = m_bank.far(m_device).peer;
        // A device without a peer behaves as a silent module and times out.
        auto answer = peer ? peer(station, pdu, m_options)
                           : Result<ByteArray>(Fault{FaultKind::Timeout, "no answer"});
        const bool silent = !answer.ok() && answer.fault().kind == FaultKind::Timeout;
        // A timeout costs the full responseTimeout of virtual time. Every other outcome costs
        // kExchangeTime, faults and exception answers included.
        m_bank.m_clock.advance(silent ? m_options.responseTimeout : kExchangeTime);
        if (!answer.ok())
            return answer;
        const ByteArray &bytes = answer.value();
        // An exception answer is two bytes: the request's function with ExceptionFlag set, then
        // the code.
        if (bytes.size() == 2 && bytes[0] == (pdu[0] | modbus::ExceptionFlag))
            return exceptionFault(station, bytes[1]);
        // Any other size, or a different function byte, is a BadAnswer quoting the bytes in hex.
        if (bytes.size() != answerSize || bytes[0] != pdu[0])
            return Fault{FaultKind::BadAnswer, "invalid answer: " + GetHEXString(bytes)};
        return answer;
    }

    LineBank &m_bank;
    std::string m_device;
    LineOptions m_options;
    int m_closingsAtOpen;
};

LineBank::Far &LineBank::add(const std::string &device, Peer peer)
{
    // operator[] reuses an existing entry, so adding a device again only replaces its peer and
    // keeps its other fields.
    Far &far = m_far[device];
    far.peer = std::move(peer);
    return far;
}

LineOpener LineBank::opener()
{
    return [this](const Endpoint &endpoint,
                  const LineOptions &options,
                  OpenError &error) -> std::unique_ptr<ModbusLine> {
        const std::string device = endpoint.isTcp() ? "tcp://" + endpoint.host + ':'
                                                          + std::to_string(endpoint.tcpPort)
                                                    : endpoint.device;
        // Every attempt is recorded with its virtual time, including those that fail below.
        m_attempts.emplace_back(device, m_clock.now());
        const auto far = m_far.find(device);
        if (far == m_far.end()) {
            error = {"no such device"};
            return nullptr;
        }
        // A non-empty openError makes every open of this device fail with that text.
        if (!far->second.openError.empty()) {
            error = {far->second.openError};
            return nullptr;
        }
        const std::vector<int> &refused = far->second.ratesRefused;
        // A refused rate fails with the second field set, which the other failures leave at its
        // default.
        if (std::find(refused.begin(), refused.end(), options.serial.baud) != refused.end()) {
            error = {"the device takes no rate of " + std::to_string(options.serial.baud) + " bit/s",
                     true};
            return nullptr;
        }
        // Only opens that succeed are listed.
        m_opened.emplace_back(device, options);
        // Each line keeps a reference to the bank, so the bank must outlive every line it opens.
        return std::make_unique<Line>(*this, device, options);
    };
}

} // namespace tqm::ctl::test
