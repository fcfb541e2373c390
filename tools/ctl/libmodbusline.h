// SPDX-License-Identifier: GPL-3.0-or-later
// A ModbusLine over libmodbus: RTU on a serial port, opened for this program alone,
// or TCP to a gateway. Every frame can be traced with its time.
#pragma once

#include "modbusline.h"

#include <memory>
#include <optional>
#include <string>

struct _modbus;

namespace tqm::ctl {

class LibmodbusLine final : public ModbusLine
{
public:
    // An answer may pause this long between two of its pieces: USB adapters hand
    // bytes on in packets, every 16 ms by default. A tail that does not come within
    // it ends the exchange.
    static constexpr Micros kPieceGap{100'000};

    // Nothing, with `error` saying why and what helps, when the port cannot be
    // opened and set up or the gateway cannot be reached.
    static std::unique_ptr<ModbusLine> open(const Endpoint &endpoint,
                                            const LineOptions &options,
                                            std::string &error);
    ~LibmodbusLine() override;
    LibmodbusLine(const LibmodbusLine &) = delete;
    LibmodbusLine &operator=(const LibmodbusLine &) = delete;

    Result<ByteArray> exchange(std::uint8_t station, const ByteArray &pdu) override;

private:
    LibmodbusLine(_modbus *context, const Endpoint &endpoint, const LineOptions &options);

    bool isTcp() const { return m_endpoint.isTcp(); }
    std::string setUpSerial();
    void waitForQuietLine() const;
    ByteArray wireFrame(const ByteArray &request) const;
    Result<ByteArray> answerOf(std::uint8_t station, const ByteArray &frame);
    Fault failure(std::uint8_t station, int error, const std::uint8_t *received);
    void trace(FrameEvent::Direction direction, const ByteArray &bytes, std::string_view note = {});

    _modbus *m_context;
    Endpoint m_endpoint;
    LineOptions m_options;
    bool m_exclusive = false;
    std::optional<SteadyTime> m_lastFrameEnd;
};

// Why a device did not open, in words that say what helps: a missing permission
// names the group to join.
std::string describeOpenError(int error, const std::string &device);

} // namespace tqm::ctl
