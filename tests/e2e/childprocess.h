// SPDX-License-Identifier: GPL-3.0-or-later
// A helper program run by an end-to-end test: the simulator, socat or a Modbus peer.
// The process ends with the test whatever happens: on destruction it is terminated
// (and killed if it does not go), and it dies with the test process should that crash.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tqm::test {

class ChildProcess
{
public:
    // Generous: a loaded two-core machine may take seconds to start Python.
    static constexpr std::chrono::milliseconds kStartTimeout{30000};

    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Standard error goes to the test's own, so that a failure shows the child's log.
    bool start(const QString &program, const QStringList &arguments);
    // Reads standard output up to the first line that starts with `prefix`.
    std::optional<QString> waitForLine(const QString &prefix,
                                       std::chrono::milliseconds timeout = kStartTimeout);
    // Asks the process to end (SIGTERM) and waits; true when it ended with status 0.
    bool stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Waits until `path` exists (a link that a child makes); false after `timeout`.
bool waitForPath(const QString &path,
                 std::chrono::milliseconds timeout = ChildProcess::kStartTimeout);

} // namespace tqm::test
