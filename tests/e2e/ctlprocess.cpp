// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctlprocess.h"

namespace tqm::test {

// Copies the test's environment once. setConfigHome changes only this copy, which every later run
// and start uses.
CtlProgram::CtlProgram(QString program)
    : m_program(std::move(program))
    , m_environment(QProcessEnvironment::systemEnvironment())
{}

void CtlProgram::setConfigHome(const QString &path)
{
    m_environment.insert("XDG_CONFIG_HOME", path);
}

void CtlProgram::start(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(m_environment);
    process.start(m_program, arguments);
}

CtlRun CtlProgram::run(const QStringList &arguments, const QString &stdoutFile) const
{
    QProcess process;
    // With a file set, standard output goes there, so `out` stays empty.
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    start(process, arguments);
    CtlRun result;
    // A run still going after kRunTimeout is killed and waited for again. Output is read only
    // after the end, so it holds everything the program wrote.
    if (!process.waitForFinished(static_cast<int>(kRunTimeout.count()))) {
        process.kill();
        process.waitForFinished();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // A crash or a kill leaves exitCode at -1.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

} // namespace tqm::test
