// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl calibrate, the real program, against the simulator on a pseudo-terminal:
// channels pinned at known temperatures, an offset in the module, a noisy channel and
// an open circuit; the whole cycle, the record file, the check point's wait for Enter
// on standard input, and Ctrl-C.
#include "childprocess.h"
#include "ctlprocess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace tqm {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::CtlProgram;
using test::CtlRun;

// CH1 reads 20.4; CH2 19.0 with 1.5 in the module, so 20.5; CH3 33.0, beyond any
// offset at 20; CH4 swings 0.3 either way; CH5 is open.
const QStringList kModule = {"--answer-delay",
                             "0",
                             "--temp",
                             "1=20.4",
                             "--temp",
                             "2=19.0",
                             "--offset",
                             "2=1.5",
                             "--temp",
                             "3=33.0",
                             "--temp",
                             "4=20.0",
                             "--noise",
                             "4=0.3",
                             "--fault",
                             "5"};

// A parse error is reported as a non-fatal failure. The invalid document then yields an empty
// object, so later lookups give defaults rather than crashing.
QJsonObject jsonOf(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

// A missing record gives an empty list, so the row-count assertions fail cleanly. Blank lines,
// including the trailing one, are dropped.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Each test gets its own temporary directory and a fresh simulator built from `kModule`, so
// offsets written in one test never carry into another.
class CalibrateAgainstTheSimulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        line = dir.filePath("module");
        // `--link` makes the simulator put its end of the pseudo-terminal at `line`, which every
        // tool run then uses as its port.
        ASSERT_TRUE(simulator.start(TQM_SIM_PATH, QStringList{"--link", line} + kModule));
        // The ready line is followed by the link's path, hence the slash.
        ASSERT_TRUE(simulator.waitForLine("ready /"));
    }
    QStringList onLine(QStringList words) const
    {
        return words << "--port" << line << "--timeout"
                     << "5s";
    }
    CtlRun run(const QStringList &words) const { return ctl.run(onLine(words)); }
    // The channel is 1-based, so CH1 is element 0 of the JSON "temps" array. The value is rendered
    // with one decimal to compare as text.
    QString reads(int channel) const
    {
        const CtlRun temps = run({"read", "temps", "--json"});
        return QString::number(jsonOf(temps.out)["temps"].toArray()[channel - 1].toDouble(), 'f', 1);
    }

    QTemporaryDir dir;
    QString line;
    ChildProcess simulator;
    CtlProgram ctl{TQM_CTL_PATH};
};

TEST_F(CalibrateAgainstTheSimulator, TrimsWhatItCanRefusesTheRestAndRecordsAll)
{
    const QString record = dir.filePath("record.csv");
    const CtlRun calibrated = run(
        {"calibrate",   "--reference",   "1=20",
         "--reference", "2=20",          "--reference",
         "3=20",        "--reference",   "4=20",
         "--reference", "5=20",          "--samples",
         "4",           "--interval",    "10ms",
         "--record",    record,          "--reference-id",
         "Bath B-2",    "--technician",  "Wu Lan",
         "--json",      "--stable-wait", "0"}); // CH4's noise never settles: refused at once
    // Exit code 13 is what this run gives when some channels were refused while others were
    // adjusted.
    EXPECT_EQ(calibrated.exitCode, 13) << calibrated.err.toStdString();
    // Only the first line of standard output is parsed as the JSON report.
    const QJsonArray channels = jsonOf(calibrated.out.section('\n', 0, 0))["channels"].toArray();
    ASSERT_EQ(channels.size(), 5);
    // CH1 at 20.4 and CH2 at 20.5 are trimmed. CH3 is 13 degrees out, CH4 never settles, and CH5
    // is open, so all three are refused.
    const char *statuses[] = {"adjusted", "adjusted", "refused", "refused", "refused"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(channels[i].toObject()["status"].toString(), statuses[i]) << "CH" << i + 1;
    // CH2's 19.0 plus its 1.5 offset reads 20.5; the new offset is 1.5 − 0.5 = 1.0.
    EXPECT_EQ(channels[1].toObject()["as-found"].toDouble(), 20.5) << "the old offset is in it";
    EXPECT_EQ(channels[1].toObject()["new-offset"].toDouble(), 1.0);
    // A swing of 0.3 either way gives a spread of 0.6.
    EXPECT_EQ(channels[3].toObject()["as-found-spread"].toDouble(), 0.6);

    // CH1's new offset is 20 − 20.4 = −0.4.
    EXPECT_EQ(run({"read", "offset", "1"}).out, "-0.4\n");
    EXPECT_EQ(run({"read", "offset", "2"}).out, "1.0\n");
    EXPECT_EQ(run({"read", "offset", "3"}).out, "0.0\n") << "a refused channel is not written";
    // Both channels now read the reference, showing the simulator applies the offsets just
    // written.
    EXPECT_EQ(reads(1), "20.0");
    EXPECT_EQ(reads(2), "20.0");
    const QStringList rows = readLines(record);
    // One header row plus one row for each of the five channels.
    ASSERT_EQ(rows.size(), 6) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows[0].startsWith("time,station,id,type,channel,point,reference,"));
    EXPECT_TRUE(rows[2].contains(",CH2,trim,20.00,,20.50,0.0,0.50,1.5,1.0,20.00,0.0,0.00,"))
        << rows[2].toStdString();
}

TEST_F(CalibrateAgainstTheSimulator, WaitsForEnterBeforeTheCheckPoint)
{
    QProcess process;
    ctl.start(process,
              onLine({"calibrate",
                      "--reference",
                      "1=20",
                      "--check",
                      "1=20",
                      "--samples",
                      "2",
                      "--interval",
                      "0"}));
    ASSERT_TRUE(process.waitForStarted());
    // Enter is sent and standard input closed, so the check point is read. With the check at 20,
    // the same as the reference, the trimmed channel should read 20.00.
    process.write("\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(int(CtlProgram::kRunTimeout.count())));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Set the check points, then press Enter")) << err.toStdString();
    EXPECT_TRUE(out.contains("CH1     20.00     20.00    0.0    0.00")) << out.toStdString();
}

TEST_F(CalibrateAgainstTheSimulator, NoEnterLeavesTheTrimAndSaysTheCheckWasNotMade)
{
    QProcess process;
    ctl.start(process,
              onLine({"calibrate",
                      "--reference",
                      "1=20",
                      "--check",
                      "1=100",
                      "--samples",
                      "2",
                      "--interval",
                      "0"}));
    ASSERT_TRUE(process.waitForStarted());
    // Standard input closes without Enter, so the tool stops at the prompt with code 130. The
    // check at 100 is never read, but the trim already written stays.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(int(CtlProgram::kRunTimeout.count())));
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains("stopped before the check points"));
    EXPECT_EQ(run({"read", "offset", "1"}).out, "-0.4\n");
}

// A terminal or SSH session closed during the wait at the check points (SIGHUP): the
// offset written is in the record, and the check point is said not to be read.
TEST_F(CalibrateAgainstTheSimulator, HangUpAtTheCheckPointPromptKeepsTheRecordOfTheTrim)
{
    const QString record = dir.filePath("record.csv");
    QProcess process;
    ctl.start(process,
              onLine({"calibrate",
                      "--reference",
                      "1=20",
                      "--check",
                      "1=100",
                      "--samples",
                      "2",
                      "--interval",
                      "0",
                      "--record",
                      record,
                      "--reference-id",
                      "Bath B-2",
                      "--technician",
                      "Wu Lan"}));
    ASSERT_TRUE(process.waitForStarted());
    // Standard error is read in a loop until the prompt appears, so the hang-up lands during the
    // wait and not before it.
    process.setReadChannel(QProcess::StandardError);
    QString err;
    while (!err.contains("press Enter")
           && process.waitForReadyRead(int(CtlProgram::kRunTimeout.count())))
        err += QString::fromUtf8(process.readAllStandardError());
    ASSERT_TRUE(err.contains("press Enter")) << err.toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    ASSERT_TRUE(process.waitForFinished(int(CtlProgram::kRunTimeout.count())));
    err += QString::fromUtf8(process.readAllStandardError());
    // A normal exit with code 130 shows that the program caught SIGHUP and finished its record,
    // rather than being killed by the signal.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << err.toStdString();
    EXPECT_TRUE(err.contains("offsets written: CH1")) << err.toStdString();
    const QStringList rows = readLines(record);
    // Header, the trim row and the unread check row.
    ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows[1].contains(",CH1,trim,20.00,,20.40,") && rows[1].contains(",-0.4,20.00,")
                && rows[1].contains(",adjusted,"))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].contains(",CH1,check,") && rows[2].contains(",100.00,")
                && rows[2].contains(",not read,stopped before the check points"))
        << rows[2].toStdString();
    EXPECT_EQ(run({"read", "offset", "1"}).out, "-0.4\n");
}

TEST_F(CalibrateAgainstTheSimulator, CtrlCStopsWithARecordOfWhatWasNotWritten)
{
    const QString record = dir.filePath("record.csv");
    QProcess process;
    // A thousand samples at 50 ms take about fifty seconds, so the interrupt sent shortly after
    // start lands during sampling, before any offset is written.
    ctl.start(process,
              onLine({"calibrate",
                      "--reference",
                      "1=20",
                      "--samples",
                      "1000",
                      "--interval",
                      "50ms",
                      "--record",
                      record,
                      "--reference-id",
                      "Bath B-2",
                      "--technician",
                      "Wu Lan"}));
    ASSERT_TRUE(process.waitForStarted());
    // The record gets its header before the port opens, after the signals are caught.
    ASSERT_TRUE(test::waitForPath(record));
    // This gives the tool a moment past creating the record before it is interrupted.
    std::this_thread::sleep_for(100ms);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(int(CtlProgram::kRunTimeout.count())));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130) << process.readAllStandardError().toStdString();
    const QStringList rows = readLines(record);
    // Header plus one trim row marked as not written.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].contains(",CH1,trim,20.00,") && rows[1].contains(",not written,"))
        << rows[1].toStdString();
    // The interrupted trim left the module's offset untouched.
    EXPECT_EQ(run({"read", "offset", "1"}).out, "0.0\n");
}

} // namespace
} // namespace tqm
