// The tool's way to a serial line: open, configure, write, read until a deadline,
// drop what is waiting. The real one is a POSIX serial port; tests script their own.
#pragma once

#include "clock.h"

#include "codec/codec.h"

#include <string>

namespace tqm::ctl {

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

// The PC side of the line; always eight data bits.
struct LineSettings
{
    int baud = 9600;
    StopBits stopBits = StopBits::One;
    Parity parity = Parity::None;

    bool operator==(const LineSettings &) const = default;
};

// "9600 bit/s 8N1"
std::string describe(const LineSettings &line);

class Transport
{
public:
    virtual ~Transport() = default;

    // False, with errorString() saying why and what helps, when the device cannot be
    // opened for this program alone.
    virtual bool open(const std::string &device) = 0;
    virtual bool configure(const LineSettings &line) = 0;
    // All bytes, or false when the line failed or `deadline` came first.
    virtual bool write(const ByteArray &bytes, SteadyTime deadline) = 0;
    // Appends what has arrived to `into`. Returns as soon as anything arrived, at
    // `deadline` with nothing, or early with nothing when a signal came. False when
    // the line failed (the device is gone).
    virtual bool read(ByteArray &into, SteadyTime deadline) = 0;
    // Drops whatever arrived and was not read.
    virtual void discardInput() = 0;
    virtual void close() = 0;

    virtual std::string errorString() const = 0;
};

} // namespace tqm::ctl
