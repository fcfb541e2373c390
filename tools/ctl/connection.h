// What the commands need from the outside world, and the stack they talk through:
// a port opened by its COM number or device, the RTU link and the Modbus master.
#pragma once

#include "clock.h"
#include "modbusmaster.h"
#include "options.h"
#include "rtulink.h"
#include "transport.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tqm::ctl {

// The console's numbering of serial ports.
class PortLookup
{
public:
    virtual ~PortLookup() = default;

    virtual std::map<int, std::string> assignments() const = 0;
    // Empty when the number names no device.
    virtual std::string deviceFor(int port) const = 0;
    virtual std::string mapPath() const = 0;
};

struct ToolServices
{
    Clock &clock;
    const PortLookup &ports;
    std::function<std::unique_ptr<Transport>()> makeTransport;
    // Ctrl-C or SIGTERM came: log and scan end after the step in progress.
    std::function<bool()> stopRequested = [] { return false; };
    // stderr is a terminal, so scan may show a progress line there.
    bool errIsTerminal = false;
};

class Connection
{
public:
    // `defaultRetries` applies unless --retries was given.
    Connection(ToolServices &services, const CommonOptions &options, int defaultRetries);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Finds the device and opens it at the options' line settings; false, with
    // `error` for the user, when that fails.
    bool open(const PortName &port, std::string &error);
    // The device a port name stands for; nothing when a COM number names none.
    std::optional<std::string> deviceOf(const PortName &port) const;
    bool setBaud(int baud, std::string &error);
    // Every frame in hex on `out`, with its time and the gap since the one before.
    void traceTo(std::ostream &out);

    const std::string &device() const { return m_device; }
    ModbusMaster &master() { return m_master; }

private:
    ToolServices &m_services;
    std::unique_ptr<Transport> m_transport;
    RtuLink m_link;
    ModbusMaster m_master;
    LineSettings m_line;
    std::string m_device;
};

} // namespace tqm::ctl
