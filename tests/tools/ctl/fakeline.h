// SPDX-License-Identifier: GPL-3.0-or-later
// Fakes for the command-line tool's tests: a clock that moves only when told or
// slept on, and lines whose far end is a function of the request, run on that clock.
// Nothing sleeps.
#pragma once

#include "line/clock.h"
#include "line/connection.h"
#include "line/modbusline.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tqm::ctl::test {

using namespace std::chrono_literals;

class ManualClock final : public Clock
{
public:
    // Wall time at steady time zero of the test: 2024-05-01 12:00:00 UTC.
    static constexpr std::chrono::seconds kWallOrigin{1714564800};

    SteadyTime now() const override { return m_now; }
    WallTime wallNow() const override;
    void sleepUntil(SteadyTime until) override;

    void advance(Micros step) { m_now += step; }

    // Runs while the clock is slept on, after it moved: what happens meanwhile
    // elsewhere (a broker's acknowledgements).
    std::function<void()> whileAsleep;

private:
    SteadyTime m_now{std::chrono::hours(1)};
};

// The PDUs of the requests the tool makes, as the module gets them.
namespace pdu {
ByteArray readRequest(std::uint16_t first, std::uint16_t count);
ByteArray writeSingleRequest(std::uint16_t address, std::uint16_t value);
ByteArray writeMultipleRequest(std::uint16_t first, const std::vector<std::uint16_t> &values);
} // namespace pdu

// What the far end does with a request (station, PDU): the answer's PDU, or a fault
// as the line would report it (silence, a bad CRC, the device gone). The fake line
// takes an answer of the request's function and size, and an exception.
using Peer = std::function<
    Result<ByteArray>(std::uint8_t station, const ByteArray &pdu, const LineOptions &options)>;

struct SentRequest
{
    std::uint8_t station;
    ByteArray pdu;
};

// The far ends of a test by device, for code that opens its own lines: each line
// opened talks to the peer its device names, and the test keeps what went over
// them after the lines are gone.
class LineBank
{
public:
    // Each exchange takes this long on the clock; silence takes the response timeout.
    static constexpr Micros kExchangeTime{2'000};

    explicit LineBank(ManualClock &clock)
        : m_clock(clock)
    {}

    struct Far
    {
        Peer peer;
        std::string openError;         // opening fails with it when set
        std::vector<int> ratesRefused; // opening at them fails, and says the rate
        // Counts up as the far end closes the connections open: each line opened before
        // fails from then on, as a gateway's that closed does.
        int closings = 0;
    };

    Far &add(const std::string &device, Peer peer = {});
    Far &far(const std::string &device) { return m_far.at(device); }
    LineOpener opener();

    // The lines opened, by device, with their options.
    const std::vector<std::pair<std::string, LineOptions>> &opened() const { return m_opened; }
    // Every device asked for, whether it opened or not, with the clock's time.
    const std::vector<std::pair<std::string, SteadyTime>> &attempts() const { return m_attempts; }
    const std::vector<SentRequest> &sent() const { return m_sent; }
    // Run while each exchange is on the line (a Ctrl-C arriving meanwhile).
    std::function<void()> duringExchange;

private:
    class Line;

    ManualClock &m_clock;
    std::map<std::string, Far> m_far;
    std::vector<std::pair<std::string, LineOptions>> m_opened;
    std::vector<std::pair<std::string, SteadyTime>> m_attempts;
    std::vector<SentRequest> m_sent;
};

} // namespace tqm::ctl::test
