// Fakes for the command-line tool's tests: a clock that moves only when told or
// slept on, and a line whose far end is a script run on that clock. Nothing sleeps.
#pragma once

#include "clock.h"
#include "transport.h"

#include "codec/codec.h"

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
    void moveTo(SteadyTime time) { m_now = std::max(m_now, time); }
    // Run inside every sleep, before the time moves (a Ctrl-C arriving meanwhile).
    std::function<void()> onSleep;

private:
    SteadyTime m_now{std::chrono::hours(1)};
};

// Bytes of the far end, `after` the end of the request that caused them.
struct Piece
{
    Micros after;
    ByteArray bytes;
};

// What the far end does with a request: the pieces of its answer, or none.
using Peer = std::function<std::vector<Piece>(const ByteArray &request, const LineSettings &line)>;

struct SentFrame
{
    SteadyTime at;
    ByteArray bytes;
};

class ScriptedLine final : public Transport
{
public:
    explicit ScriptedLine(ManualClock &clock, Peer peer = {})
        : m_clock(clock)
        , m_peer(std::move(peer))
    {}

    bool open(const std::string &device) override;
    bool configure(const LineSettings &line) override;
    bool write(const ByteArray &bytes, SteadyTime deadline) override;
    bool read(ByteArray &into, SteadyTime deadline) override;
    void discardInput() override;
    void close() override { m_open = false; }
    std::string errorString() const override { return m_error; }

    // Bytes arriving at `at` without a request (noise, a late answer).
    void arriveAt(SteadyTime at, ByteArray bytes);

    std::string openError;      // open fails with it when set
    std::string configureError; // configure fails with it when set
    bool lineGone = false;      // reads and writes fail

    const std::vector<SentFrame> &sent() const { return m_sent; }
    const std::vector<LineSettings> &configurations() const { return m_configurations; }
    const std::string &device() const { return m_device; }
    bool isOpen() const { return m_open; }

private:
    ManualClock &m_clock;
    Peer m_peer;
    std::multimap<SteadyTime, ByteArray> m_arrivals;
    std::vector<SentFrame> m_sent;
    std::vector<LineSettings> m_configurations;
    LineSettings m_line;
    std::string m_device;
    std::string m_error;
    bool m_open = false;
};

// The lines of a test by device, for code that makes its own transports: each
// transport made opens whichever line its device names, and the test keeps the
// lines (and what went over them) after the transports are gone.
class LineBank
{
public:
    explicit LineBank(ManualClock &clock)
        : m_clock(clock)
    {}

    ScriptedLine &add(const std::string &device, Peer peer = {});
    ScriptedLine &line(const std::string &device) { return *m_lines.at(device); }
    std::unique_ptr<Transport> makeTransport();
    // How many transports opened a line.
    int opens() const { return m_opens; }

private:
    class Handle;

    ManualClock &m_clock;
    std::map<std::string, std::unique_ptr<ScriptedLine>> m_lines;
    int m_opens = 0;
};

} // namespace tqm::ctl::test
