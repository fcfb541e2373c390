// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted serial library: records every call with its arguments and answers
// from a script (ports that open, forced results, bytes waiting to be read).
#pragma once

#include "codec/codec.h"
#include "serial/seriallibrary.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tqm::test {

struct SioCall
{
    std::string name;
    std::vector<std::int32_t> args;
    bool operator==(const SioCall &other) const = default;
};

std::ostream &operator<<(std::ostream &out, const SioCall &call);

class FakeSerialLibrary final : public SerialLibrary
{
public:
    // Ports for which sio_open answers 0 (and that are not open already).
    std::set<std::int32_t> openablePorts;
    // Forced results by call name, for example {"sio_ioctl", -5}.
    std::map<std::string, std::int32_t> forcedResults;
    // When set, sio_getbaud answers this instead of the rate of the last sio_ioctl.
    std::optional<std::int32_t> baudOverride;
    std::int32_t writeTimeoutMs = 500;
    // Whether calls and written frames are kept for calls() and written(); a
    // benchmark of hours turns it off, so that only the console's memory grows.
    bool keepLog = true;
    // Runs inside sio_write, after the bytes were recorded (a peer that answers).
    std::function<void(std::int32_t port, const ByteArray &)> onWrite;

    // Bytes the next reads return; each chunk is handed out by reads of its own.
    void queueReceived(const ByteArray &bytes)
    {
        if (!bytes.empty())
            m_chunks.push_back(bytes);
    }
    bool receivePending() const { return !m_chunks.empty(); }
    // The device of an open port goes away: reads and writes fail and lineLost is
    // true until sio_close.
    void loseLine(std::int32_t port)
    {
        if (m_open.count(port))
            m_lost.insert(port);
    }

    const std::vector<SioCall> &calls() const { return m_calls; }
    std::vector<SioCall> callsNamed(const std::string &name) const;
    std::vector<std::string> callNames() const;
    void clearCalls() { m_calls.clear(); }
    const std::vector<ByteArray> &written() const { return m_written; }
    // The write timeout in force during each sio_write.
    const std::vector<std::int32_t> &timeoutsAtWrite() const { return m_timeoutsAtWrite; }
    bool isOpen(std::int32_t port) const { return m_open.count(port) > 0; }
    // The rate of the last successful sio_ioctl.
    std::int32_t currentBaud() const { return m_baud; }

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
    bool lineLost(std::int32_t port) const override { return m_lost.count(port) > 0; }

    static constexpr std::int32_t kLineLostResult = -7;

private:
    std::int32_t record(const std::string &name,
                        std::vector<std::int32_t> args,
                        std::int32_t result);

    std::vector<SioCall> m_calls;
    std::vector<ByteArray> m_written;
    std::vector<std::int32_t> m_timeoutsAtWrite;
    std::deque<ByteArray> m_chunks;
    std::set<std::int32_t> m_open;
    std::set<std::int32_t> m_lost;
    std::int32_t m_baud = 9600;
};

} // namespace tqm::test
