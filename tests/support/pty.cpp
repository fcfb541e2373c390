// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tqm::test {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of `timeout` from `deadline` on, for poll(): never negative.
int millisecondsUntil(Clock::time_point deadline)
{
    // Once the deadline has passed, the difference is negative and is clamped to 0. A negative
    // timeout would make poll() wait without limit; with 0 it returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<sim::PseudoTerminal> openTerminal()
{
    // The error text is dropped; a failed open only leaves m_terminal empty.
    std::string error; // a test that needs the line fails on isValid()
    return sim::PseudoTerminal::open(error);
}

} // namespace

PtyPair::PtyPair()
    : m_terminal(openTerminal())
{
    // Without a terminal the slave path stays empty.
    if (m_terminal)
        m_slavePath = QString::fromStdString(m_terminal->slavePath());
}

void PtyPair::closeMaster()
{
    if (m_terminal)
        m_terminal->closeMaster();
}

bool PtyPair::write(const ByteArray &bytes)
{
    // The master does not block: a full queue is waited out, for a second at most.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    std::size_t done = 0;
    // A short write only moves `done` on; the loop writes the rest from there.
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write of 0 bytes or EAGAIN falls through to wait for room; any other error fails at
        // once.
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd fd{masterFd(), POLLOUT, 0};
        // The one-second deadline covers the whole write, not each wait. On timeout or poll error
        // the bytes already written stay on the line.
        if (::poll(&fd, 1, millisecondsUntil(deadline)) <= 0)
            return false;
    }
    return true;
}

ByteArray PtyPair::read(std::size_t expected, std::chrono::milliseconds timeout)
{
    ByteArray bytes;
    const auto deadline = Clock::now() + timeout;
    // Each read takes up to 256 bytes, so more than `expected` may come back: with 3 expected and
    // 10 arriving together, all 10 are returned. On timeout fewer come back.
    while (bytes.size() < expected) {
        pollfd fd{masterFd(), POLLIN, 0};
        if (::poll(&fd, 1, millisecondsUntil(deadline)) <= 0)
            break;
        std::uint8_t buffer[256];
        const ssize_t n = ::read(masterFd(), buffer, sizeof buffer);
        // End of file or a read error ends the collection with what is in.
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

bool PtyPair::waitUntilDelivered(std::size_t count, std::chrono::milliseconds timeout) const
{
    if (!m_terminal)
        return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int waiting = 0;
        // FIONREAD on the slave keeper counts the bytes queued unread at the console's end; if the
        // ioctl fails, the wait is given up.
        if (::ioctl(m_terminal->slaveKeeper(), FIONREAD, &waiting) != 0)
            return false;
        if (static_cast<std::size_t>(waiting) >= count)
            return true;
        // Between checks, poll() with no descriptors sleeps about a millisecond.
        if (Clock::now() >= deadline)
            return false;
        ::poll(nullptr, 0, 1);
    }
}

} // namespace tqm::test
