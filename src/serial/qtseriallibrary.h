// SPDX-License-Identifier: GPL-3.0-or-later
// The serial library over Qt Serial Port. Port numbers are resolved through the
// PortDirectory when a port is opened.
#pragma once

#include "serial/portdirectory.h"
#include "serial/seriallibrary.h"

#include <QString>

#include <map>
#include <memory>

class QSerialPort;

namespace tqm {

class QtSerialLibrary final : public SerialLibrary
{
public:
    // Results other than 0; the console only tells 0 from the rest.
    enum Error : std::int32_t {
        BadPort = -1,      // number outside 1 to 100, or no device behind it
        NotOpen = -2,      // the call needs an open port
        Busy = -3,         // open already, in this process or another
        OpenFailed = -4,   // the system refused to open the device
        BadParameter = -5, // a code the library does not know
        Refused = -6,      // the device refused a setting
        IoError = -7,      // the device failed a read or a write, or is gone
    };

    explicit QtSerialLibrary(PortDirectory directory = PortDirectory());
    ~QtSerialLibrary() override;

    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baudCode, std::int32_t mode) override;
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override;
    std::int32_t sio_read(std::int32_t port, std::uint8_t *buf, std::int32_t len) override;
    std::int32_t sio_write(std::int32_t port, const std::uint8_t *buf, std::int32_t len) override;
    std::int32_t sio_getbaud(std::int32_t port) override;
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t &timeoutMs) override;
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t timeoutMs) override;

    bool lineLost(std::int32_t port) const override;

private:
    struct OpenPort;
    OpenPort *find(std::int32_t port) const;
    // A pseudo terminal has neither parity nor modem lines; settings it cannot take
    // are accepted so that virtual lines work like real ones.
    std::int32_t settingResult(const OpenPort &open, bool applied) const;

    PortDirectory m_directory;
    std::map<std::int32_t, std::unique_ptr<OpenPort>> m_ports;
};

} // namespace tqm
