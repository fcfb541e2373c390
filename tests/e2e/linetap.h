// SPDX-License-Identifier: GPL-3.0-or-later
// A tap in the line between the console and the simulator: the console opens one
// end of a pseudo-terminal pair, the tap relays its requests to the simulator and
// hands each answer back through a mutation (noise, a cut, a flipped bit).
#pragma once

#include "codec/codec.h"
#include "support/pty.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tqm::test {

class LineTap
{
public:
    using Mutation = std::function<ByteArray(const ByteArray &answer)>;

    // `moduleDevice`: the simulator's line (its link).
    explicit LineTap(const QString &moduleDevice);
    ~LineTap();
    LineTap(const LineTap &) = delete;
    LineTap &operator=(const LineTap &) = delete;

    bool isValid() const { return m_moduleFd >= 0 && m_console.isValid(); }
    // The device for the console's port map.
    const QString &consoleDevice() const { return m_console.slavePath(); }
    void setMutation(Mutation mutation);

private:
    void relay();
    void deliver(ByteArray &answer);

    PtyPair m_console;
    int m_moduleFd = -1;
    std::mutex m_mutex;
    Mutation m_mutation;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tqm::test
