// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"

#include <QFileInfo>

#include <csignal>
#include <sys/prctl.h>
#include <thread>

namespace tqm::test {

namespace {

constexpr int kStopTimeoutMs = 10000;

} // namespace

ChildProcess::ChildProcess()
{
    // The child's standard error goes to the test's own, while its standard output stays readable
    // through m_process.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // This runs in the child between fork and exec. PR_SET_PDEATHSIG has the kernel send the child
    // SIGTERM when the thread that started it exits, including through a crash.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Sends SIGTERM first and falls back to SIGKILL after kStopTimeoutMs. It then waits again, so the
// process has normally ended before m_process is destroyed.
ChildProcess::~ChildProcess()
{
    if (!running())
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

bool ChildProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
    return m_process.waitForStarted(static_cast<int>(kStartTimeout.count()));
}

std::optional<QString> ChildProcess::waitForLine(const QString &prefix,
                                                 std::chrono::milliseconds timeout)
{
    // Unread bytes stay in m_output between calls, so lines after the match are kept for the next
    // call. Lines that do not match are dropped, and a partial line waits for its '\n'. Returns
    // nullopt once the deadline passes, or once the process has ended and no matching line is
    // left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        m_output += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_output.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_output.left(end)).trimmed();
            m_output.remove(0, end + 1);
            if (line.startsWith(prefix))
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !running())
            return std::nullopt;
        // Blocks until output arrives or the remaining time runs out, instead of spinning.
        m_process.waitForReadyRead(static_cast<int>(left.count()));
    }
}

// Returns false when nothing is running. It never kills: a process that ignores SIGTERM is left to
// the destructor.
bool ChildProcess::stop()
{
    if (!running())
        return false;
    m_process.terminate();
    return m_process.waitForFinished(kStopTimeoutMs)
           && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool waitForPath(const QString &path, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms and always checks once, even with a zero timeout.
    while (!QFileInfo::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace tqm::test
