// SPDX-License-Identifier: GPL-3.0-or-later
// The console's only way to a serial port: eleven calls keyed by a port number
// (1 to 100). All results are 32-bit; 0 means success where a call can fail.
#pragma once

#include <cstdint>

namespace tqm {

// Line mode bits of sio_ioctl: parity | data bits | stop bits.
namespace LineMode {
constexpr std::int32_t Bit8 = 3;
constexpr std::int32_t DataBitsMask = 3; // 0 = 5 bits … 3 = 8 bits
constexpr std::int32_t Stop1 = 0;
constexpr std::int32_t Stop2 = 4;
constexpr std::int32_t ParityNone = 0;
constexpr std::int32_t ParityOdd = 8;
constexpr std::int32_t ParityEven = 24;
constexpr std::int32_t ParityMask = 24;
} // namespace LineMode

// Flow modes of sio_flowctrl.
namespace FlowMode {
constexpr std::int32_t None = 0;
constexpr std::int32_t Hardware = 3;  // CTS and RTS
constexpr std::int32_t Software = 12; // XON/XOFF both ways
} // namespace FlowMode

class SerialLibrary
{
public:
    virtual ~SerialLibrary() = default;

    // 0 when the port opened; fails on a port that is open already, here or elsewhere.
    virtual std::int32_t sio_open(std::int32_t port) = 0;
    // Harmless on any number, open or not.
    virtual std::int32_t sio_close(std::int32_t port) = 0;
    virtual std::int32_t sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode) = 0;
    virtual std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) = 0;
    virtual std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) = 0;
    // Copies what has arrived, up to len bytes, and returns the count; never blocks.
    // 0 or less: nothing read.
    virtual std::int32_t sio_read(std::int32_t port, std::uint8_t *buf, std::int32_t len) = 0;
    // Returns once the bytes are written or the write timeout has passed.
    virtual std::int32_t sio_write(std::int32_t port, const std::uint8_t *buf, std::int32_t len) = 0;
    // The configured rate in bit/s.
    virtual std::int32_t sio_getbaud(std::int32_t port) = 0;
    virtual std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t &timeoutMs) = 0;
    virtual std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t timeoutMs) = 0;

    // True once the device of an open port has failed or gone away (an adapter pulled
    // out, the far end of a virtual line closed): reads and writes fail from then on,
    // and only sio_close helps. False for a number that is not open.
    virtual bool lineLost(std::int32_t port) const = 0;
};

} // namespace tqm
