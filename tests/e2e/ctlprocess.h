// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the tqm7205ctl program, as a shell script would make it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tqm::test {

struct CtlRun
{
    int exitCode = -1; // -1: it crashed or did not end in time
    QString out;
    QString err;
};

class CtlProgram
{
public:
    // Generous: a loaded two-core machine may be slow; a run that works ends at once.
    static constexpr std::chrono::milliseconds kRunTimeout{60000};

    explicit CtlProgram(QString program);

    // XDG_CONFIG_HOME for the port map; the rest of the environment is the test's.
    void setConfigHome(const QString &path);
    // `stdoutFile`: where its standard output goes instead of the test (/dev/full).
    CtlRun run(const QStringList &arguments, const QString &stdoutFile = {}) const;
    // Starts without waiting, for runs that the test ends itself.
    void start(QProcess &process, const QStringList &arguments) const;

private:
    QString m_program;
    QProcessEnvironment m_environment;
};

} // namespace tqm::test
