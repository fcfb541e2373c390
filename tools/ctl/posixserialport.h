// The real line: a serial device through POSIX termios, raw, eight data bits, no
// flow control, waits through poll() to the microsecond. Pseudo-terminals work too:
// they take neither parity nor modem lines, and a parity they drop is accepted.
#pragma once

#include "transport.h"

#include <string>

namespace tqm::ctl {

// Why a device did not open (an errno of open()), and what helps: for a missing
// permission, the group that owns serial devices and how to join it.
std::string describeOpenError(int error, const std::string &device);

class PosixSerialPort final : public Transport
{
public:
    PosixSerialPort() = default;
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort &) = delete;
    PosixSerialPort &operator=(const PosixSerialPort &) = delete;

    bool open(const std::string &device) override;
    bool configure(const LineSettings &line) override;
    bool write(const ByteArray &bytes, SteadyTime deadline) override;
    bool read(ByteArray &into, SteadyTime deadline) override;
    void discardInput() override;
    void close() override;
    std::string errorString() const override { return m_error; }

private:
    enum class Wait { Ready, Deadline, Signal, Failed };

    bool fail(std::string why);
    // Waits for `events` on the device until `deadline` (to the microsecond).
    Wait waitFor(short events, SteadyTime deadline);

    int m_fd = -1;
    bool m_pseudoTerminal = false;
    std::string m_device;
    std::string m_error;
};

} // namespace tqm::ctl
