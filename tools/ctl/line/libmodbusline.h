// SPDX-License-Identifier: GPL-3.0-or-later
// A ModbusLine over libmodbus's own requests: RTU on a serial port, opened for this
// program alone, or TCP to a gateway, with transaction ids. A tap below libmodbus
// (wiretap.h) shows every piece with its time and keeps late answers away from it.
#pragma once

#include "line/lateanswers.h"
#include "line/linesilence.h"
#include "line/modbusline.h"
#include "line/wiretap.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct _modbus;

namespace tqm::ctl {

class LibmodbusLine final : public ModbusLine
{
public:
    // Nothing, with `error` saying why and what helps, when the port cannot be
    // opened and set up or the gateway cannot be reached. `clock` waits out the
    // silences; its time must be the steady clock's.
    static std::unique_ptr<ModbusLine> open(const Endpoint &endpoint,
                                            const LineOptions &options,
                                            Clock &clock,
                                            OpenError &error);
    ~LibmodbusLine() override;
    LibmodbusLine(const LibmodbusLine &) = delete;
    LibmodbusLine &operator=(const LibmodbusLine &) = delete;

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
    // What the tool knows of a request before libmodbus sends it.
    struct Request
    {
        std::uint8_t station;
        std::size_t answerSize;          // a whole RTU answer, CRC included
        ByteArray echo;                  // a write's: function, address, value or count
        std::optional<ReadRequest> read; // a read's
    };

    LibmodbusLine(_modbus *context,
                  int wire,
                  const Endpoint &endpoint,
                  const LineOptions &options,
                  Clock &clock);

    bool isTcp() const { return m_endpoint.isTcp(); }
    OpenError setUpSerial();
    std::string startTap();
    Result<Done> perform(const Request &request, const std::function<int()> &call);
    Result<Done> read(const ReadRequest &read, std::uint16_t *values);
    // Before a read that an answer the station may still owe would pass for.
    Result<Done> catchUp(const ReadRequest &read);
    void noteAnswer(const Request &request, const std::optional<Fault> &fault);
    // False when a stop came meanwhile.
    bool waitForTurn();
    void takeLatePieces();
    std::optional<Fault> conclude(const Request &request, int error);
    void account(const WireTap::Piece &piece);
    Fault failure(const Request &request, int error) const;
    Fault silence(const Request &request) const;
    Fault noisy(const Fault &fault) const;
    std::optional<Fault> checkEcho(const Request &request) const;
    std::size_t headerLength() const;
    void traceVerdict(std::string_view note);
    void trace(const WireTap::Piece &piece, std::string_view note);

    _modbus *m_context;
    int m_wire;
    Endpoint m_endpoint;
    LineOptions m_options;
    Clock &m_clock;
    std::unique_ptr<WireTap> m_tap;
    bool m_exclusive = false;
    int m_lock = -1; // the serial device's, held while the line is open
    LineSilence m_silence;
    std::optional<LineSilence::Noise> m_noise; // what held the line before the request
    LateAnswers m_lateAnswers;
    ByteArray m_answer;        // what libmodbus was handed since the request went out
    std::size_t m_dropped = 0; // frames of other requests dropped meanwhile
};

// Why a device did not open, in words that say what helps: a missing permission
// names the group to join.
std::string describeOpenError(int error, const std::string &device);

} // namespace tqm::ctl
