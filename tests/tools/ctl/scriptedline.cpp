/*
 * Implements the manual clock and the scripted line. A write logs the bytes and asks the peer for
 * timed pieces, which wait in a time-ordered multimap. A read takes the earliest piece due before
 * its deadline and moves the clock to that piece's time, or moves the clock to the deadline when
 * no piece is due by then. LineBank keeps one ScriptedLine per device and hands out Handles that
 * forward each call to the line their device names, counting the opens that succeed.
 */
#include "scriptedline.h"

namespace tqm::ctl::test {

WallTime ManualClock::wallNow() const
{
    const auto sinceStart = std::chrono::duration_cast<WallTime::duration>(m_now.time_since_epoch());
    return WallTime(kWallOrigin) + sinceStart;
}

void ManualClock::sleepUntil(SteadyTime until)
{
    // Runs before the clock moves, so the hook sees the time as it was when the sleep began.
    if (onSleep)
        onSleep();
    // moveTo never goes back: a sleep until a time already past leaves the clock where it is.
    moveTo(until);
}

bool ScriptedLine::open(const std::string &device)
{
    // The device is kept even when opening fails, so a test can still see which one was asked for.
    m_device = device;
    if (!openError.empty()) {
        m_error = openError;
        return false;
    }
    m_open = true;
    return true;
}

bool ScriptedLine::configure(const LineSettings &line)
{
    if (!configureError.empty()) {
        m_error = configureError;
        return false;
    }
    // Only a configuration that succeeds becomes the line's settings and is logged.
    m_line = line;
    m_configurations.push_back(line);
    return true;
}

bool ScriptedLine::write(const ByteArray &bytes, SteadyTime)
{
    if (lineGone || !m_open) {
        m_error = "the device is gone";
        return false;
    }
    // The write is logged at the current clock time, before the peer is asked, so a peer with no
    // answer still shows up in sent().
    m_sent.push_back({m_clock.now(), bytes});
    if (!m_peer)
        return true;
    for (Piece &piece : m_peer(bytes, m_line))
        m_arrivals.emplace(m_clock.now() + piece.after, std::move(piece.bytes));
    return true;
}

bool ScriptedLine::read(ByteArray &into, SteadyTime deadline)
{
    if (lineGone || !m_open) {
        m_error = "the device is gone";
        return false;
    }
    // A byte due exactly at the deadline comes too late: the silence was complete.
    if (m_arrivals.empty() || m_arrivals.begin()->first >= deadline) {
        // Silence is a read that succeeds with nothing appended; the clock ends at the deadline,
        // so a caller's timeout is reached without sleeping.
        m_clock.moveTo(deadline);
        return true;
    }
    const auto next = m_arrivals.begin();
    // A read delivers one piece. The clock moves to its time, or stays put if arriveAt placed it
    // in the past.
    m_clock.moveTo(next->first);
    into.insert(into.end(), next->second.begin(), next->second.end());
    m_arrivals.erase(next);
    return true;
}

void ScriptedLine::discardInput()
{
    // upper_bound drops pieces due at or before now and keeps those due later, such as a late
    // answer.
    m_arrivals.erase(m_arrivals.begin(), m_arrivals.upper_bound(m_clock.now()));
}

void ScriptedLine::arriveAt(SteadyTime at, ByteArray bytes)
{
    m_arrivals.emplace(at, std::move(bytes));
}

class LineBank::Handle final : public Transport
{
public:
    explicit Handle(LineBank &bank)
        : m_bank(bank)
    {}

    bool open(const std::string &device) override
    {
        // Only devices given to add() can be opened; any other device fails with the Handle's own
        // error.
        const auto found = m_bank.m_lines.find(device);
        if (found == m_bank.m_lines.end()) {
            m_error = "no such device";
            return false;
        }
        m_line = found->second.get();
        if (!m_line->open(device))
            return false;
        // Counted only once the line has opened, so a failing open leaves opens() unchanged.
        ++m_bank.m_opens;
        return true;
    }
    bool configure(const LineSettings &line) override { return m_line->configure(line); }
    bool write(const ByteArray &bytes, SteadyTime deadline) override
    {
        return m_line->write(bytes, deadline);
    }
    bool read(ByteArray &into, SteadyTime deadline) override
    {
        return m_line->read(into, deadline);
    }
    void discardInput() override { m_line->discardInput(); }
    void close() override
    {
        if (m_line)
            m_line->close();
    }
    // Before a line is found, the Handle's own message (no such device) is the error.
    std::string errorString() const override { return m_line ? m_line->errorString() : m_error; }

private:
    LineBank &m_bank;
    ScriptedLine *m_line = nullptr;
    std::string m_error;
};

ScriptedLine &LineBank::add(const std::string &device, Peer peer)
{
    // A second add() for the same device puts a new line in its place.
    auto &line = m_lines[device];
    line = std::make_unique<ScriptedLine>(m_clock, std::move(peer));
    return *line;
}

std::unique_ptr<Transport> LineBank::makeTransport()
{
    return std::make_unique<Handle>(*this);
}

} // namespace tqm::ctl::test
