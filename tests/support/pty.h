// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual serial line for tests: a pseudo-terminal pair made inside the test.
#pragma once

#include "codec/codec.h"
#include "sim/pseudoterminal.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tqm::test {

class PtyPair
{
public:
    PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return m_terminal && m_terminal->master() >= 0; }
    // The device the console opens.
    const QString &slavePath() const { return m_slavePath; }
    int masterFd() const { return m_terminal ? m_terminal->master() : -1; }

    // The far end: writes all bytes, or reads what arrives until `expected` bytes are
    // in or `timeout` has passed.
    bool write(const ByteArray &bytes);
    ByteArray read(std::size_t expected, std::chrono::milliseconds timeout);
    // Waits until at least `count` bytes written at the far end wait unread at the
    // console's end, or `timeout` has passed; false then.
    bool waitUntilDelivered(std::size_t count, std::chrono::milliseconds timeout) const;
    // Drops the far end, as when the cable or the adapter is pulled.
    void closeMaster();

private:
    std::optional<sim::PseudoTerminal> m_terminal;
    QString m_slavePath;
};

} // namespace tqm::test
