// SPDX-License-Identifier: GPL-3.0-or-later
// A raw pseudo-terminal pair: the far end of a virtual serial line, for the
// simulator and for the tests that stand in for a module. Plain POSIX, no Qt.
#pragma once

#include <optional>
#include <string>

namespace tqm::sim {

class PseudoTerminal
{
public:
    // A raw pseudo-terminal (no echo, no line-end translation) with a non-blocking
    // master. Nothing when the system has none to give; `error` says why.
    static std::optional<PseudoTerminal> open(std::string &error);

    PseudoTerminal(PseudoTerminal &&other) noexcept;
    PseudoTerminal &operator=(PseudoTerminal &&) = delete;
    PseudoTerminal(const PseudoTerminal &) = delete;
    ~PseudoTerminal();

    int master() const { return m_master; }
    // The slave end as held open here; it shares its input queue with every other
    // opener of the slave, so it shows what waits unread at the far end.
    int slaveKeeper() const { return m_slaveKeeper; }
    const std::string &slavePath() const { return m_slavePath; }

    // Drops the master, as when the cable or the adapter is pulled.
    void closeMaster();

private:
    PseudoTerminal(int master, int slaveKeeper, std::string slavePath);

    int m_master = -1;
    // Held open so that the master never sees a hang-up while nobody else has the
    // line open, and bytes can still be written to it.
    int m_slaveKeeper = -1;
    std::string m_slavePath;
};

} // namespace tqm::sim
