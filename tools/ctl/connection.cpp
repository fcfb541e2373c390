/*
 * Puts together the stack a command talks through: the transport comes from ToolServices, the RTU
 * link runs over it with the services' clock, and the Modbus master runs over the link. open has
 * to succeed before the master is used; it turns a port name into a device, opens it and sets the
 * line. setBaud changes the transport and the link together so they agree, and traceTo hangs a
 * frame printer on the link. The destructor closes the transport.
 */
#include "connection.h"

#include "timetext.h"

namespace tqm::ctl {

namespace {

std::string directionTag(FrameEvent::Direction direction)
{
    return direction == FrameEvent::Direction::Sent ? "tx" : "rx";
}

} // namespace

// The link holds *m_transport and the master holds m_link, so these members must stay declared in
// this order; retries come from --retries, else from defaultRetries.
Connection::Connection(ToolServices &services, const CommonOptions &options, int defaultRetries)
    : m_services(services)
    , m_transport(services.makeTransport())
    , m_link(*m_transport, services.clock, options.line, options.timeout)
    , m_master(m_link, options.retries.value_or(defaultRetries))
    , m_line(options.line)
{}

Connection::~Connection()
{
    m_transport->close();
}

std::optional<std::string> Connection::deviceOf(const PortName &port) const
{
    // A port given as a device name passes through unchanged; only a COM number goes through the
    // port map.
    if (!port.com)
        return port.text;
    const std::string device = m_services.ports.deviceFor(*port.com);
    if (device.empty())
        return std::nullopt;
    return device;
}

bool Connection::open(const PortName &port, std::string &error)
{
    const auto device = deviceOf(port);
    if (!device) {
        error = port.text
                + " names no device; 'tqm7205ctl ports' lists the ports, and the port map "
                + m_services.ports.mapPath() + " can add one";
        return false;
    }
    m_device = *device;
    // A COM port shows as "<its text> (<device>)" in errors, so the user sees both names.
    const std::string where = port.com ? port.text + " (" + m_device + ")" : m_device;
    if (!m_transport->open(m_device)) {
        error = "cannot open " + where + ": " + m_transport->errorString();
        return false;
    }
    if (!m_transport->configure(m_line)) {
        error = "cannot set " + where + " to " + describe(m_line) + ": "
                + m_transport->errorString();
        // A port that opened but would not take the line settings is closed again before the error
        // is returned.
        m_transport->close();
        return false;
    }
    return true;
}

bool Connection::setBaud(int baud, std::string &error)
{
    // Works on a copy, so m_line and the link keep the old rate when configure fails.
    LineSettings line = m_line;
    line.baud = baud;
    if (!m_transport->configure(line)) {
        error = "cannot set " + m_device + " to " + describe(line) + ": "
                + m_transport->errorString();
        return false;
    }
    m_line = line;
    m_link.setLine(line);
    return true;
}

void Connection::traceTo(std::ostream &out)
{
    // Shared by the lambda's copies; empty at first, so the first frame shows "first" in place of
    // a gap. out is captured by reference and must outlive the tracing.
    auto previous = std::make_shared<std::optional<SteadyTime>>();
    m_link.setObserver([&out, previous](const FrameEvent &event) {
        const std::string gap = *previous ? gapText(
                                    std::chrono::duration_cast<Micros>(event.at - **previous))
                                          : "first";
        *previous = event.at;
        out << timeOfDay(event.wallTime) << ' ' << gap << ' ' << directionTag(event.direction)
            << ' ' << GetHEXString(event.bytes);
        if (!event.note.empty())
            out << "  (" << event.note << ')';
        out << std::endl;
    });
}

} // namespace tqm::ctl
