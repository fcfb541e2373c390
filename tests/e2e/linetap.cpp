// SPDX-License-Identifier: GPL-3.0-or-later
#include "linetap.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tqm::test {

namespace {

// An answer is complete after this much silence from the simulator.
constexpr int kAnswerGapMs = 15;

// Loops because write may take only part of the buffer; it gives up at the first call that returns
// zero or less, with nothing reported.
void forward(int to, const ByteArray &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(to, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// A single read of at most 512 bytes; a longer burst is picked up over later poll rounds and
// joined in relay.
ByteArray readAvailable(int fd)
{
    std::uint8_t buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 ? ByteArray(buffer, buffer + n) : ByteArray{};
}

} // namespace

LineTap::LineTap(const QString &moduleDevice)
{
    m_moduleFd = ::open(moduleDevice.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (m_moduleFd >= 0) {
        termios raw{};
        tcgetattr(m_moduleFd, &raw);
        // Raw mode, so the simulator's bytes reach the tap without echo or line editing.
        cfmakeraw(&raw);
        tcsetattr(m_moduleFd, TCSANOW, &raw);
    }
    // Until setMutation is called, answers pass through unchanged.
    m_mutation = [](const ByteArray &answer) { return answer; };
    m_thread = std::thread([this] { relay(); });
}

LineTap::~LineTap()
{
    // relay checks the flag on each round of its loop; the join comes before close so the thread
    // never polls a closed descriptor.
    m_stop = true;
    m_thread.join();
    if (m_moduleFd >= 0)
        ::close(m_moduleFd);
}

void LineTap::setMutation(Mutation mutation)
{
    std::lock_guard lock(m_mutex);
    m_mutation = std::move(mutation);
}

void LineTap::deliver(ByteArray &answer)
{
    Mutation mutation;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so setMutation never waits on a mutation
        // that is running.
        mutation = m_mutation;
    }
    forward(m_console.masterFd(), mutation(answer));
    answer.clear();
}

void LineTap::relay()
{
    ByteArray answer;
    while (!m_stop && isValid()) {
        pollfd fds[] = {{m_console.masterFd(), POLLIN, 0}, {m_moduleFd, POLLIN, 0}};
        // When idle, poll wakes every 20 ms to recheck the stop flag; while an answer is pending,
        // a gap of kAnswerGapMs with no new byte ends it.
        const int ready = ::poll(fds, 2, answer.empty() ? 20 : kAnswerGapMs);
        if (ready == 0 && !answer.empty())
            deliver(answer);
        if (ready <= 0)
            continue;
        // Requests go to the simulator untouched; only answers pass through the mutation.
        if (fds[0].revents & POLLIN)
            forward(m_moduleFd, readAvailable(m_console.masterFd()));
        if (fds[1].revents & POLLIN) {
            const ByteArray bytes = readAvailable(m_moduleFd);
            answer.insert(answer.end(), bytes.begin(), bytes.end());
        }
    }
}

} // namespace tqm::test
