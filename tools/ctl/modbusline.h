// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's way to its modules: a serial port speaking Modbus RTU, or a gateway
// speaking Modbus TCP. The real one is libmodbus (libmodbusline.h); tests put the
// simulator's module model behind the same interface.
#pragma once

#include "clock.h"
#include "fault.h"

#include "codec/codec.h"

#include <functional>
#include <string>
#include <string_view>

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
    const ByteArray &bytes; // as on the wire: with the CRC, or after the TCP header
    SteadyTime at;          // when the frame went out, or when its last byte came in
    WallTime wallTime;      // the same moment on the wall clock
    std::string_view note;  // empty, or why a received frame was refused
};

using FrameObserver = std::function<void(const FrameEvent &)>;

struct LineOptions
{
    LineSettings serial;
    bool rs485 = false; // the driver's own RS-485 mode
    RtsControl rts = RtsControl::None;
    Micros responseTimeout{500'000};
    FrameObserver trace; // every frame, for -v
};

class ModbusLine
{
public:
    virtual ~ModbusLine() = default;

    // Sends `pdu` (function code and data) to `station` and returns the PDU of its
    // answer once that arrived whole, intact and from that station. One attempt;
    // retries are the caller's.
    virtual Result<ByteArray> exchange(std::uint8_t station, const ByteArray &pdu) = 0;
};

} // namespace tqm::ctl
