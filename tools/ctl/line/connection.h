// SPDX-License-Identifier: GPL-3.0-or-later
// What the commands need from the outside world, and the line they talk through: a
// port opened by its COM number, its device or its gateway, with the Modbus master.
#pragma once

#include "arguments/options.h"
#include "line/clock.h"
#include "line/modbusline.h"
#include "line/modbusmaster.h"
#include "mqtt/mqttlink.h"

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

// Opens a line, or says why not.
using LineOpener = std::function<
    std::unique_ptr<ModbusLine>(const Endpoint &, const LineOptions &, OpenError &error)>;

struct ToolServices
{
    Clock &clock;
    const PortLookup &ports;
    LineOpener openLine;
    // Ctrl-C or SIGTERM came: no further exchange starts; log and scan end.
    std::function<bool()> stopRequested = [] { return false; };
    // stderr is a terminal, so scan may show a progress line there.
    bool errIsTerminal = false;
    // Connections to an MQTT broker, for log --mqtt.
    MqttLinkMaker makeMqttLink;
    // Shows `prompt` and waits until the user says go on (Enter); false when the user
    // cannot or will not (no input left, Ctrl-C). calibrate waits so before its checks.
    std::function<bool(const std::string &prompt)> awaitUser = [](const std::string &) {
        return false;
    };
    // stdout was closed when the tool started (>&-): output for it is lost from the
    // start, which log takes as a wish to log into its other outputs only.
    bool outputClosed = false;
};

class Connection final : public ModbusLine
{
public:
    // `defaultRetries` applies unless --retries was given.
    Connection(ToolServices &services, const CommonOptions &options, int defaultRetries);

    // Finds the device and opens it at the options' line settings (at `baud` when
    // given), or connects to the gateway; false, with `error` for the user, when
    // that fails. A line open before is closed first.
    bool open(const PortName &port, OpenError &error, std::optional<int> baud = {});
    // Where a port name leads; nothing when a COM number names no device.
    std::optional<Endpoint> endpointOf(const PortName &port) const;
    // Every request and every piece of an answer in hex on `out`, with its time and
    // the gap since the one before; before open().
    void traceTo(std::ostream &out);

    // The device, or tcp://HOST:PORT.
    std::string where() const;
    bool isGateway() const { return m_endpoint.isTcp(); }
    ModbusMaster &master() { return m_master; }

    Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                     std::uint16_t first,
                                                     std::uint16_t count) override;
    Result<Done> writeRegister(std::uint8_t station,
                               std::uint16_t address,
                               std::uint16_t value) override;
    Result<Done> writeRegisters(std::uint8_t station,
                                std::uint16_t first,
                                const std::vector<std::uint16_t> &values) override;
    std::optional<Fault> failure() const override;

private:
    std::optional<Fault> notOpen() const;

    ToolServices &m_services;
    LineOptions m_options;
    ModbusMaster m_master;
    Endpoint m_endpoint;
    std::unique_ptr<ModbusLine> m_line;
};

} // namespace tqm::ctl
