// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's way to its modules: a serial port speaking Modbus RTU, or a gateway
// speaking Modbus TCP. The real one is libmodbus (libmodbusline.h); tests put the
// simulator's module model behind the same interface.
#pragma once

#include "line/clock.h"
#include "line/fault.h"

#include "codec/codec.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm::ctl {

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };
// RTS as the tool drives it around each request, for adapters that switch their
// RS-485 driver by it: raised (Up) or lowered (Down) while sending.
enum class RtsControl { None, Up, Down };

// The PC side of a serial line; always eight data bits.
struct LineSettings
{
    int baud = 9600;
    StopBits stopBits = StopBits::One;
    Parity parity = Parity::None;

    bool operator==(const LineSettings &) const = default;
};

// "9600 bit/s 8N1"
std::string describe(const LineSettings &line);

// Where the modules are: a serial device, or a Modbus TCP gateway.
struct Endpoint
{
    static constexpr int kModbusTcpPort = 502;

    std::string device; // empty for a gateway
    std::string host;
    int tcpPort = kModbusTcpPort;

    bool isTcp() const { return device.empty(); }
};

struct FrameEvent
{
    enum class Direction { Sent, Received };

    Direction direction;
    const ByteArray &bytes; // as on the wire: a request whole, an answer piece by piece;
                            // none: the verdict on the answer shown before
    SteadyTime at;          // when the request went out, or when the piece came in
    WallTime wallTime;      // the same moment on the wall clock
    std::string_view note;  // empty, or why received bytes were dropped or refused
};

using FrameObserver = std::function<void(const FrameEvent &)>;

// Why a line did not open, in words that say what helps.
struct OpenError
{
    std::string reason;
    bool rateRefused = false; // the device takes no line at this rate; another may open
};

struct LineOptions
{
    LineSettings serial;
    bool rs485 = false; // the driver's own RS-485 mode
    RtsControl rts = RtsControl::None;
    // How long an answer may take to begin, and to pause between two of its pieces.
    Micros responseTimeout{500'000};
    FrameObserver trace; // every request and every piece of an answer, for -v
    // Ctrl-C or SIGTERM came: a wait for the line's turn ends, and nothing is sent.
    std::function<bool()> stopRequested = [] { return false; };
};

// The requests the tool makes, one attempt each: retries are the caller's. Each
// gives its value only for an answer that arrived whole and intact from `station`,
// with the function, byte count (and, for a write, the echo) the request calls for;
// a Modbus exception is a fault of its own kind.
class ModbusLine
{
public:
    virtual ~ModbusLine() = default;

    virtual Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                             std::uint16_t first,
                                                             std::uint16_t count)
        = 0;
    virtual Result<Done> writeRegister(std::uint8_t station,
                                       std::uint16_t address,
                                       std::uint16_t value)
        = 0;
    virtual Result<Done> writeRegisters(std::uint8_t station,
                                        std::uint16_t first,
                                        const std::vector<std::uint16_t> &values)
        = 0;
    // The line failed while no request was made (a gateway closed the connection):
    // every request would fail so.
    virtual std::optional<Fault> failure() const { return std::nullopt; }
};

// "station 7 refused the request: exception 03 (illegal data value)"
Fault exceptionFault(std::uint8_t station, std::uint8_t code);

} // namespace tqm::ctl
