// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl, the real program, against the module simulator over pseudo-terminals
// and over Modbus TCP: every command, the JSON output, a dump applied to a second
// module, the failures a line can bring (silence, a damaged answer, an exception, a
// device that vanishes), output that is lost, and Ctrl-C.
#include "childprocess.h"
#include "ctlprocess.h"
#include "linetap.h"

#include "codec/codec.h"
#include "support/qtprint.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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

constexpr int kCom = 7;
// Pinned channels read exactly; CH3 is open circuit.
const QStringList kModule = {"--answer-delay",
                             "0",
                             "--temp",
                             "1=21.5",
                             "--temp",
                             "2=-3.0",
                             "--temp",
                             "10=0.1",
                             "--fault",
                             "3"};

QJsonObject jsonOf(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

// The settings of a dump, without its comments (which name the time and the line).
QString settingsOf(const QString &dump)
{
    QStringList lines;
    for (const QString &line : dump.split('\n')) {
        if (!line.startsWith('#'))
            lines << line;
    }
    return lines.join('\n').trimmed();
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class CtlAndSimulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ctl.setConfigHome(dir.filePath("config"));
        // The first simulator sits behind the link "module" as COM 7, with a TCP gateway on port
        // 0, so a free port is chosen and announced. Its ports.ini path lies under the config home
        // given to ctl, which is how "COM7" reaches the link.
        ASSERT_TRUE(
            startSimulator(simulator, "module", kModule + QStringList{"--com", "7", "--tcp", "0"}));
    }

    // With --tcp among `extra`, the gateway's address is kept in `gateway`.
    bool startSimulator(ChildProcess &process, const QString &link, const QStringList &extra)
    {
        const QStringList arguments = QStringList{"--link",
                                                  dir.filePath(link),
                                                  "--ports-ini",
                                                  dir.filePath("config/TQM7205/ports.ini")}
                                      + extra;
        // Returns false if the simulator fails to start or never reports ready. The caller asserts
        // on the result.
        if (!process.start(TQM_SIM_PATH, arguments))
            return false;
        // The "ready tcp " line is read before "ready /". Each simulator started with --tcp
        // replaces `gateway`, so a test that starts a second one must copy the first address
        // beforehand.
        if (extra.contains("--tcp")) {
            const auto tcp = process.waitForLine("ready tcp ");
            if (!tcp)
                return false;
            gateway = "tcp://" + tcp->section(' ', 2);
        }
        return bool(process.waitForLine("ready /"));
    }
    // A module that answers ends the wait at once; the timeout is generous for a
    // loaded machine unless the test is about silence and gives its own.
    CtlRun run(QStringList arguments, const QString &port = "COM7") const
    {
        // Only adds the 5 s timeout when the caller gave none. The port defaults to COM7, the
        // first simulator.
        if (!arguments.contains("--timeout"))
            arguments << "--timeout"
                      << "5s";
        return ctl.run(arguments << "--port" << port);
    }

    QTemporaryDir dir;
    CtlProgram ctl{TQM_CTL_PATH};
    ChildProcess simulator;
    QString gateway;
};

TEST_F(CtlAndSimulator, PortsShowsTheSimulatorsComNumber)
{
    const CtlRun ports = ctl.run({"ports"});
    ASSERT_EQ(ports.exitCode, 0) << ports.err.toStdString();
    // The pattern is multiline, so one line must hold "COM7", spaces and exactly this test's link
    // path. A COM7 from another directory does not match.
    EXPECT_TRUE(ports.out.contains(QRegularExpression("^COM7 +" + dir.filePath("module") + "$",
                                                      QRegularExpression::MultilineOption)))
        << ports.out.toStdString();
    const CtlRun json = ctl.run({"ports", "--json"});
    // The JSON lists one entry per text line, so the text output can have no header or footer
    // line.
    EXPECT_EQ(jsonOf(json.out)["ports"].toArray().size(), ports.out.count('\n'));
}

TEST_F(CtlAndSimulator, ReadsEveryValue)
{
    const CtlRun temps = run({"read", "temps"});
    ASSERT_EQ(temps.exitCode, 0) << temps.err.toStdString();
    // The columns are padded to eight characters, and the faulted CH3 prints "error" in place of a
    // value.
    EXPECT_TRUE(temps.out.startsWith("CH1     21.5\nCH2     -3.0\nCH3     error\n"))
        << temps.out.toStdString();
    EXPECT_TRUE(temps.out.endsWith("CH10    0.1\n")) << temps.out.toStdString();

    // These are the simulator's defaults, since kModule pins only temperatures and the CH3 fault.
    const std::pair<QStringList, QString> singles[] = {
        {{"read", "station"}, "1\n"},
        {{"read", "baud"}, "9600\n"},
        {{"read", "stop"}, "1\n"},
        {{"read", "parity"}, "none\n"},
        {{"read", "type"}, "pt100\n"},
        {{"read", "id"}, "12097\n"},
        {{"read", "enable", "3"}, "on\n"},
        {{"read", "offset", "3"}, "0.0\n"},
    };
    for (const auto &[words, expected] : singles) {
        const CtlRun single = run(words);
        EXPECT_EQ(single.exitCode, 0) << single.err.toStdString();
        EXPECT_EQ(single.out, expected) << words.join(' ').toStdString();
    }
    // The device temperature is not pinned, so only its form is checked: an optional minus, digits
    // and one decimal.
    const CtlRun device = run({"read", "device-temp"});
    EXPECT_TRUE(QRegularExpression("^-?\\d+\\.\\d\n$").match(device.out).hasMatch())
        << device.out.toStdString();
}

TEST_F(CtlAndSimulator, ReadAllInJson)
{
    const CtlRun all = run({"read", "all", "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    const QJsonObject json = jsonOf(all.out);
    EXPECT_EQ(json["station"].toInt(), 1);
    EXPECT_EQ(json["baud"].toInt(), 9600);
    EXPECT_EQ(json["id"].toInt(), 12097);
    const QJsonArray channels = json["channels"].toArray();
    ASSERT_EQ(channels.size(), 10);
    EXPECT_EQ(channels[1].toObject()["temp"].toDouble(), -3.0);
    // CH3 reads null as a temperature while its enable is still on: the fault comes from the
    // input, not from a disabled channel.
    EXPECT_TRUE(channels[2].toObject()["temp"].isNull());
    EXPECT_TRUE(channels[2].toObject()["enable"].toBool());
}

TEST_F(CtlAndSimulator, WritesAreKeptAndReadBack)
{
    const QList<QStringList> writes = {{"write", "baud", "19200"},
                                       {"write", "stop", "2"},
                                       {"write", "parity", "even"},
                                       {"write", "type", "pt1000"},
                                       {"write", "enable", "4", "off"},
                                       {"write", "offset", "1", "-0.5"}};
    for (const QStringList &words : writes) {
        const CtlRun written = run(words);
        EXPECT_EQ(written.exitCode, 0)
            << words.join(' ').toStdString() << ": " << written.err.toStdString();
        // Each write is followed by a read-back, which the tool reports at the end of its line.
        EXPECT_TRUE(written.out.endsWith(", read back\n")) << written.out.toStdString();
    }
    const CtlRun all = run({"read", "all", "--json"});
    const QJsonObject json = jsonOf(all.out);
    EXPECT_EQ(json["baud"].toInt(), 19200);
    EXPECT_EQ(json["stop"].toDouble(), 2.0);
    EXPECT_EQ(json["parity"].toString(), "even");
    EXPECT_EQ(json["type"].toString(), "pt1000");
    const QJsonArray channels = json["channels"].toArray();
    EXPECT_FALSE(channels[3].toObject()["enable"].toBool());
    EXPECT_TRUE(channels[3].toObject()["temp"].isNull()) << "a disabled channel reads F800";
    EXPECT_EQ(channels[0].toObject()["temp"].toDouble(), 21.0) << "21.5 with its offset";

    const CtlRun allOff = run({"write", "enable", "all", "off", "--json"});
    ASSERT_EQ(allOff.exitCode, 0) << allOff.err.toStdString();
    // The comparison is by exact string, so any change in key order, spacing or the trailing
    // newline breaks it.
    EXPECT_EQ(allOff.out,
              "{\"channel\":\"all\",\"value\":false,\"verified\":true,\"written\":\"enable\"}\n");
}

TEST_F(CtlAndSimulator, NewStationThenRestart)
{
    const CtlRun moved = run({"write", "station", "5"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err.toStdString();
    // Exit 3 is the no-answer code, as in SilenceIsATimeout. The 200 ms timeout keeps the wait
    // short, and station 1 is assumed because --station is left out.
    EXPECT_EQ(run({"read", "station", "--timeout", "200"}).exitCode, 3)
        << "nobody at station 1 any more";
    EXPECT_EQ(run({"read", "station", "--station", "5"}).out, "5\n");

    const CtlRun restart = run({"restart", "--station", "5"});
    ASSERT_EQ(restart.exitCode, 0) << restart.err.toStdString();
    EXPECT_EQ(restart.out, "station 5 restarts\n");
    // Deaf for its boot time, then back at the stored address.
    const CtlRun back = run(
        {"read", "station", "--station", "5", "--timeout", "1s", "--retries", "5"});
    EXPECT_EQ(back.out, "5\n") << back.err.toStdString();
}

TEST_F(CtlAndSimulator, DumpAppliedToAnotherModuleMakesItTheSame)
{
    // Four settings changed from the defaults. That is why the second module, still at its
    // defaults, reports "4 changed" out of 24.
    for (const QStringList &words : {QStringList{"write", "baud", "57600"},
                                     QStringList{"write", "type", "pt1000"},
                                     QStringList{"write", "enable", "9", "off"},
                                     QStringList{"write", "offset", "10", "12.7"}})
        ASSERT_EQ(run(words).exitCode, 0);
    const CtlRun dump = run({"dump"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QString file = dir.filePath("module.ini");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(dump.out.toUtf8());
    out.close();

    ChildProcess second;
    // The second simulator has no COM number and no gateway. It is reached by its link path.
    ASSERT_TRUE(startSimulator(second, "second", {"--answer-delay", "0"}));
    const QString secondLine = dir.filePath("second");
    const CtlRun applied = run({"apply", file}, secondLine);
    ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
    EXPECT_TRUE(applied.out.contains("4 changed, 20 already so; read back and checked"))
        << applied.out.toStdString();
    // The comments are left out because they name the time and the line, which differ between the
    // two dumps.
    EXPECT_EQ(settingsOf(run({"dump"}, secondLine).out), settingsOf(dump.out));

    // Applying the same file again must write nothing.
    const CtlRun again = run({"apply", file}, secondLine);
    EXPECT_TRUE(again.out.startsWith("0 changed, 24 already so")) << again.out.toStdString();
}

TEST_F(CtlAndSimulator, ScanFindsTheModule)
{
    // "--ports 7" scans only COM7 and "--bauds 9600" only the simulator's speed.
    const CtlRun scan = ctl.run({"scan", "--ports", "7", "--bauds", "9600", "--timeout", "5s"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    EXPECT_TRUE(scan.out.contains(
        QRegularExpression("^COM7 +\\S+module +9600 +station 1 \\(answered at station 0\\), set to "
                           "9600 bit/s$",
                           QRegularExpression::MultilineOption)))
        << scan.out.toStdString();
    // Standard error is captured, not a terminal, so no progress line redrawn with '\r' may
    // appear.
    EXPECT_FALSE(scan.err.contains('\r')) << "no progress line off a terminal";
}

TEST_F(CtlAndSimulator, SilenceIsATimeout)
{
    // There is no module at station 9. The 100 ms timeout is read as milliseconds, as the message
    // shows. Exit 3 marks the timeout.
    const CtlRun silent = run({"read", "temps", "--station", "9", "--timeout", "100"});
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_TRUE(silent.err.contains("no answer from station 9 within 100 ms (2 attempts)"))
        << silent.err.toStdString();
}

TEST_F(CtlAndSimulator, VerboseTracesEveryFrame)
{
    const CtlRun traced = run({"read", "temps", "-v"});
    ASSERT_EQ(traced.exitCode, 0);
    const QStringList lines = traced.err.trimmed().split('\n');
    // Exactly two lines: the request, then the answer with the time since it.
    ASSERT_EQ(lines.size(), 2) << traced.err.toStdString();
    // The request is station 01, function 03, registers from 0x0028 for a count of 0x000A (ten),
    // followed by its CRC.
    EXPECT_TRUE(
        QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{6} first tx 01 03 00 28 00 0A 45 C5$")
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    // The answer is 01 03, then 0x14 = 20 data bytes for the ten registers, so 22 more bytes
    // follow: the 20 data bytes and the 2-byte CRC.
    EXPECT_TRUE(
        QRegularExpression(
            "^\\d\\d:\\d\\d:\\d\\d\\.\\d{6} \\+\\d+\\.\\d{3} ms rx 01 03 14( [0-9A-F]{2}){22}$")
            .match(lines[1])
            .hasMatch())
        << lines[1].toStdString();
}

TEST_F(CtlAndSimulator, LogEndsCleanlyOnCtrlC)
{
    const QString csv = dir.filePath("log.csv");
    QProcess log;
    ctl.start(log, {"log", "--port", "COM7", "--interval", "50ms", "--timeout", "5s", "--csv", csv});
    ASSERT_TRUE(log.waitForStarted());
    const auto deadline = std::chrono::steady_clock::now() + CtlProgram::kRunTimeout;
    // Waits for a header and at least three rows before sending Ctrl-C. If the deadline passes
    // first, ASSERT_GE below fails.
    while (readFile(csv).count('\n') < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ::kill(static_cast<pid_t>(log.processId()), SIGINT);
    ASSERT_TRUE(log.waitForFinished(static_cast<int>(CtlProgram::kRunTimeout.count())));
    EXPECT_EQ(log.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(log.exitCode(), 0);

    const QString text = readFile(csv);
    // A final newline shows that the interrupted log finished its last row and wrote no half line.
    ASSERT_TRUE(text.endsWith('\n'));
    const QStringList rows = text.trimmed().split('\n');
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(rows[0], "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status");
    // Each row is an ISO time with milliseconds and a UTC offset, then CH1 and CH2 pinned, CH3
    // empty, six free one-decimal values, CH10 at 0.1, and the status naming CH3.
    const QRegularExpression row(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d,"
        "21\\.5,-3\\.0,,(-?\\d+\\.\\d,){6}0\\.1,error CH3$");
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(row.match(rows[i]).hasMatch()) << rows[i].toStdString();
}

TEST_F(CtlAndSimulator, EveryCommandThroughTheGateway)
{
    const CtlRun temps = run({"read", "temps"}, gateway);
    ASSERT_EQ(temps.exitCode, 0) << temps.err.toStdString();
    EXPECT_TRUE(temps.out.startsWith("CH1     21.5\nCH2     -3.0\nCH3     error\n"));
    ASSERT_EQ(run({"write", "type", "pt1000"}, gateway).exitCode, 0);
    // The write went through the gateway and the read comes from COM7. Both reach the same
    // simulator.
    EXPECT_EQ(run({"read", "type"}).out, "pt1000\n") << "one module behind the pty and TCP";

    const CtlRun dump = run({"dump"}, gateway);
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    QFile file(dir.filePath("gateway.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dump.out.toUtf8());
    file.close();
    const CtlRun applied = run({"apply", file.fileName()}, gateway);
    // A dump applied to the module it came from changes nothing.
    EXPECT_TRUE(applied.out.startsWith("0 changed, 24 already so")) << applied.err.toStdString();

    // Over TCP no bauds are given, and stations 0 to 2 are scanned.
    const CtlRun scan = ctl.run({"scan", "--port", gateway, "--stations", "0-2", "--timeout", "5s"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    EXPECT_TRUE(scan.out.contains("station 1 (answered at station 0), set to 9600 bit/s"))
        << scan.out.toStdString();
    const CtlRun log = run({"log", "--count", "2", "--interval", "0"}, gateway);
    ASSERT_EQ(log.exitCode, 0) << log.err.toStdString();
    EXPECT_EQ(log.out.count('\n'), 3) << "header and two rows";
    const CtlRun nobody = run({"read", "station", "--station", "9"}, gateway);
    // Exit 5 is also the code for a module's exception in ExceptionIsReportedWithItsMeaning. Here
    // the gateway reports that station 9 did not answer.
    EXPECT_EQ(nobody.exitCode, 5);
    EXPECT_TRUE(nobody.err.contains("gateway target device failed to respond"));
    EXPECT_EQ(run({"restart"}, gateway).exitCode, 0);
}

TEST_F(CtlAndSimulator, LostOutputExitsTen)
{
    for (const QStringList &words : {QStringList{"read", "temps"}, QStringList{"dump"}}) {
        // Standard output goes to /dev/full, so every write to it fails with "No space left on
        // device". The tool must notice and exit 10 rather than end with 0.
        const CtlRun lost = ctl.run(words + QStringList{"--port", "COM7", "--timeout", "5s"},
                                    "/dev/full");
        EXPECT_EQ(lost.exitCode, 10) << words.join(' ').toStdString();
        EXPECT_TRUE(lost.err.contains("cannot write to standard output: No space left on device"))
            << lost.err.toStdString();
    }
    // The CSV file to /dev/full fails the same way, with a message that names the file.
    const CtlRun csv = run({"log", "--count", "2", "--csv", "/dev/full"});
    EXPECT_EQ(csv.exitCode, 10);
    EXPECT_TRUE(csv.err.contains("cannot write /dev/full")) << csv.err.toStdString();
}

// Reads the standard error of `process` until a line holding `marker` came.
bool waitForError(QProcess &process, const QString &marker, QString &seen)
{
    // Keeps everything read in `seen`, so the caller can keep checking and printing it. Returns
    // false once the deadline passes or the process has ended without the marker.
    const auto deadline = std::chrono::steady_clock::now() + CtlProgram::kRunTimeout;
    while (!seen.contains(marker)) {
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        seen += QString::fromUtf8(process.readAllStandardError());
    }
    return true;
}

int endedWith(QProcess &process, QString &err)
{
    // Returns −1 for a timeout or a crash, so a process killed by a signal cannot pass as an exit
    // code. The standard error left over is added to `err`.
    if (!process.waitForFinished(static_cast<int>(CtlProgram::kRunTimeout.count()))
        || process.exitStatus() != QProcess::NormalExit)
        return -1;
    err += QString::fromUtf8(process.readAllStandardError());
    return process.exitCode();
}

TEST_F(CtlAndSimulator, CtrlCDuringARetrySendsNothingMore)
{
    QProcess read;
    ctl.start(read,
              {"read",
               "temps",
               "--port",
               "COM7",
               "--station",
               "9",
               "--timeout",
               "2s",
               "--retries",
               "5",
               "-v"});
    QString err;
    // Waits for the first request to station 9 (function 03), so the SIGINT falls into the 2 s
    // wait before the first retry.
    ASSERT_TRUE(waitForError(read, " tx 09 03 ", err)) << err.toStdString();
    ::kill(static_cast<pid_t>(read.processId()), SIGINT);
    // 130 is the usual shell code for a SIGINT: 128 plus the signal's number, 2.
    EXPECT_EQ(endedWith(read, err), 130);
    // One " tx " means no retry went out after the interrupt.
    EXPECT_EQ(err.count(" tx "), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("stopped before trying again after: no answer from station 9"))
        << err.toStdString();
}

TEST_F(CtlAndSimulator, CtrlCDuringApplyFinishesTheWriteOnTheLineAndNoMore)
{
    ChildProcess slow;
    // Answering only after 1000 ms keeps the first write on the line long enough for the SIGINT to
    // fall inside it.
    ASSERT_TRUE(startSimulator(slow, "slow", {"--answer-delay", "1000"}));
    QFile file(dir.filePath("three.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three changes from the defaults: parity none to even, type pt100 to pt1000, and the CH2
    // offset to 0.5.
    file.write("[module]\nparity = even\ntype = pt1000\n[offset]\nCH2 = 0.5\n");
    file.close();
    QProcess apply;
    ctl.start(apply,
              {"apply", file.fileName(), "--port", dir.filePath("slow"), "--timeout", "5s", "-v"});
    QString err;
    // Function 06 is a single-register write. The first one seen is the parity, so the interrupt
    // comes while that write is on the line.
    ASSERT_TRUE(waitForError(apply, " tx 01 06 ", err)) << err.toStdString();
    ::kill(static_cast<pid_t>(apply.processId()), SIGINT);
    EXPECT_EQ(endedWith(apply, err), 130) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(apply.readAllStandardOutput()), "parity: none -> even\n");
    EXPECT_TRUE(err.contains("1 of 3 changes written, not written: type, offset CH2"))
        << err.toStdString();
    // The type was never written and the parity was. The module is left with exactly the changes
    // reported.
    EXPECT_EQ(run({"read", "type"}, dir.filePath("slow")).out, "pt100\n");
    EXPECT_EQ(run({"read", "parity"}, dir.filePath("slow")).out, "even\n");
}

TEST_F(CtlAndSimulator, LogWhoseModuleVanishesSaysSoAndFails)
{
    ChildProcess vanishing;
    ASSERT_TRUE(startSimulator(vanishing, "vanishing", {"--answer-delay", "0"}));
    QProcess log;
    // A count of a million makes the log run until its module goes away.
    ctl.start(log,
              {"log",
               "--port",
               dir.filePath("vanishing"),
               "--interval",
               "20ms",
               "--count",
               "1000000",
               "--timeout",
               "5s",
               "--json"});
    QString out;
    const auto deadline = std::chrono::steady_clock::now() + CtlProgram::kRunTimeout;
    while (out.count('\n') < 3 && std::chrono::steady_clock::now() < deadline) {
        log.waitForReadyRead(100);
        out += QString::fromUtf8(log.readAllStandardOutput());
    }
    // The module vanishes only after three rows have come, so the failure falls in the middle of a
    // running log.
    ASSERT_TRUE(vanishing.stop());
    QString err;
    EXPECT_EQ(endedWith(log, err), 9) << err.toStdString();
    EXPECT_TRUE(err.contains("tqm7205ctl: log ended after ")) << err.toStdString();
    out += QString::fromUtf8(log.readAllStandardOutput());
    // With --json the last line of standard output is an error object: its kind is "line" and it
    // repeats the exit code 9.
    const QJsonObject error = jsonOf(out.trimmed().section('\n', -1))["error"].toObject();
    EXPECT_EQ(error["kind"].toString(), "line") << out.toStdString();
    EXPECT_EQ(error["exit"].toInt(), 9);
}

// A gateway that restarts (a simulator stopped, and started again on its port):
// the log marks the rows of the time between as failed and goes on once it is back.
TEST_F(CtlAndSimulator, LogThroughAGatewayThatRestartsGoesOn)
{
    auto restarting = std::make_unique<ChildProcess>();
    ASSERT_TRUE(startSimulator(*restarting, "restarting", kModule + QStringList{"--tcp", "0"}));
    // `address` is copied now because the restarted simulator's startSimulator overwrites
    // `gateway`.
    const QString address = gateway;
    QProcess log;
    ctl.start(log, {"log", "--port", address, "--interval", "100ms", "--timeout", "2s", "--json"});
    QString out;
    // Polls standard output until `count` rows with this exact status have come, or the run
    // deadline passes. Returns whether they came.
    const auto rowsSaying = [&](const QString &status, int count) {
        const auto deadline = std::chrono::steady_clock::now() + CtlProgram::kRunTimeout;
        while (out.count("\"status\":\"" + status + '"') < count
               && std::chrono::steady_clock::now() < deadline) {
            log.waitForReadyRead(100);
            out += QString::fromUtf8(log.readAllStandardOutput());
        }
        return out.count("\"status\":\"" + status + '"') >= count;
    };
    ASSERT_TRUE(rowsSaying("error CH3", 2)) << out.toStdString();
    restarting.reset();
    ASSERT_TRUE(rowsSaying("line failed", 2)) << out.toStdString();
    restarting = std::make_unique<ChildProcess>();
    ASSERT_TRUE(
        startSimulator(*restarting,
                       "restarted",
                       kModule + QStringList{"--tcp", address.mid(QString("tcp://").size())}));
    // Rows from before the restart are counted first, so only two new good rows after it pass.
    const int before = out.count("\"status\":\"error CH3\"");
    ASSERT_TRUE(rowsSaying("error CH3", before + 2)) << out.toStdString();
    ::kill(static_cast<pid_t>(log.processId()), SIGINT);
    QString err;
    // As in LogEndsCleanlyOnCtrlC, Ctrl-C ends a log with 0, even though rows failed along the
    // way.
    EXPECT_EQ(endedWith(log, err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("tqm7205ctl: lost the connection to " + address)) << err.toStdString();
    EXPECT_TRUE(err.contains("tqm7205ctl: the connection to " + address + " is back after "))
        << err.toStdString();
}

class CtlThroughTap : public CtlAndSimulator
{
protected:
    void SetUp() override
    {
        CtlAndSimulator::SetUp();
        // The tap is built after the base SetUp, so the "module" link already exists. It gives the
        // tool its own console device in front of the module.
        tap = std::make_unique<test::LineTap>(dir.filePath("module"));
        ASSERT_TRUE(tap->isValid());
    }
    CtlRun runTapped(const QStringList &words) const { return run(words, tap->consoleDevice()); }

    std::unique_ptr<test::LineTap> tap;
};

TEST_F(CtlThroughTap, DamagedAnswerIsACrcError)
{
    // A first run without a mutation shows that the tap alone changes nothing.
    ASSERT_EQ(runTapped({"read", "temps"}).exitCode, 0) << "the tap passes answers through";
    tap->setMutation([](const ByteArray &answer) {
        ByteArray damaged = answer;
        // Flipping one bit of a data byte makes the frame's CRC wrong. Exit 4 marks the bad CRC.
        damaged[4] ^= 0x10;
        return damaged;
    });
    const CtlRun damaged = runTapped({"read", "temps"});
    EXPECT_EQ(damaged.exitCode, 4);
    EXPECT_TRUE(damaged.err.contains("answer with a bad CRC")) << damaged.err.toStdString();
}

TEST_F(CtlThroughTap, ExceptionIsReportedWithItsMeaning)
{
    tap->setMutation([](const ByteArray &answer) {
        // Builds a Modbus exception answer: the station, the function with its high bit set, and
        // exception code 02.
        ByteArray exception = {answer[0], static_cast<std::uint8_t>(answer[1] | 0x80), 0x02};
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        GetCRC(exception, 3, low, high);
        // The CRC over the three bytes is appended low byte first, as Modbus RTU sends it, so that
        // only the exception, not a damaged frame, is reported.
        exception.push_back(low);
        exception.push_back(high);
        return exception;
    });
    const CtlRun refused = runTapped({"write", "type", "pt1000", "--json"});
    EXPECT_EQ(refused.exitCode, 5);
    // With --json the error goes to standard output as an object, with its kind and the
    // exception's meaning.
    const QJsonObject error = jsonOf(refused.out)["error"].toObject();
    EXPECT_EQ(error["kind"].toString(), "exception");
    EXPECT_EQ(error["message"].toString(),
              "station 1 refused the request: exception 02 (illegal data address)");
}

} // namespace
} // namespace tqm
