// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/connection.h"

#include "output/timetext.h"

namespace tqm::ctl {

// The line options take the common line settings, an empty trace and the services' stop check, and
// the master is given this connection and the retry count, which is --retries when given and
// `defaultRetries` otherwise.
Connection::Connection(ToolServices &services, const CommonOptions &options, int defaultRetries)
    : m_services(services)
    , m_options{options.line, options.rs485, options.rts, options.timeout, {}, services.stopRequested}
    , m_master(*this, options.retries.value_or(defaultRetries), services.stopRequested)
{}

std::optional<Endpoint> Connection::endpointOf(const PortName &port) const
{
    // A name without a COM number already carries its endpoint, a device or a gateway.
    if (!port.com)
        return port.endpoint;
    const std::string device = m_services.ports.deviceFor(*port.com);
    if (device.empty())
        return std::nullopt;
    return Endpoint{device, {}};
}

std::string Connection::where() const
{
    if (!m_endpoint.isTcp())
        return m_endpoint.device;
    return "tcp://" + hostPortText(m_endpoint.host, m_endpoint.tcpPort);
}

bool Connection::open(const PortName &port, OpenError &error, std::optional<int> baud)
{
    m_line.reset(); // the port is free before it is opened again
    const auto endpoint = endpointOf(port);
    if (!endpoint) {
        error.reason = port.text
                       + " names no device; 'tqm7205ctl ports' lists the ports, and the port map "
                       + m_services.ports.mapPath() + " can add one";
        return false;
    }
    // The endpoint is kept before the open is tried, so that where() can name it in the error
    // message even when the open fails.
    m_endpoint = *endpoint;
    LineOptions options = m_options;
    // `baud` overrides the rate for this open alone; m_options keeps the configured rate, so a
    // later open without `baud` uses it again.
    options.serial.baud = baud.value_or(options.serial.baud);
    m_line = m_services.openLine(m_endpoint, options, error);
    if (m_line)
        return true;
    const std::string where = port.com ? port.text + " (" + this->where() + ")" : this->where();
    // The opener's reason ends the message, e.g. "cannot open COM3 (/dev/ttyUSB0) at 9600 bit/s
    // 8N1: no such device".
    error.reason = (m_endpoint.isTcp() ? "cannot connect to " + where
                                       : "cannot open " + where + " at " + describe(options.serial))
                   + ": " + error.reason;
    return false;
}

void Connection::traceTo(std::ostream &out)
{
    // The last event's time is shared by every copy of the lambda, so each line shows the gap
    // since the frame before it in either direction, and the first line shows "first".
    auto previous = std::make_shared<std::optional<SteadyTime>>();
    // Only the options copied at open() carry this trace, so a line opened earlier keeps its old
    // one.
    m_options.trace = [&out, previous](const FrameEvent &event) {
        const std::string gap = *previous ? gapText(
                                    std::chrono::duration_cast<Micros>(event.at - **previous))
                                          : "first";
        *previous = event.at;
        out << timeOfDay(event.wallTime) << ' ' << gap << ' '
            << (event.direction == FrameEvent::Direction::Sent ? "tx" : "rx");
        if (!event.bytes.empty())
            out << ' ' << GetHEXString(event.bytes);
        // A note with no bytes, such as a verdict, follows "rx" after a single space.
        if (!event.note.empty())
            out << (event.bytes.empty() ? " (" : "  (") << event.note << ')';
        out << std::endl;
    };
}

std::optional<Fault> Connection::failure() const
{
    if (const auto fault = notOpen())
        return fault;
    return m_line->failure();
}

std::optional<Fault> Connection::notOpen() const
{
    if (m_line)
        return std::nullopt;
    return Fault{FaultKind::LineFailed, "the port is not open"};
}

Result<std::vector<std::uint16_t>> Connection::readRegisters(std::uint8_t station,
                                                             std::uint16_t first,
                                                             std::uint16_t count)
{
    // Without an open line every operation returns this LineFailed fault rather than touching
    // m_line.
    if (const auto fault = notOpen())
        return *fault;
    return m_line->readRegisters(station, first, count);
}

Result<Done> Connection::writeRegister(std::uint8_t station,
                                       std::uint16_t address,
                                       std::uint16_t value)
{
    if (const auto fault = notOpen())
        return *fault;
    return m_line->writeRegister(station, address, value);
}

Result<Done> Connection::writeRegisters(std::uint8_t station,
                                        std::uint16_t first,
                                        const std::vector<std::uint16_t> &values)
{
    if (const auto fault = notOpen())
        return *fault;
    return m_line->writeRegisters(station, first, values);
}

} // namespace tqm::ctl
