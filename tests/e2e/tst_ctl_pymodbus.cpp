// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl against pymodbus's servers, RTU on a socat pty pair and TCP on a free
// loopback port: the tool shares libmodbus and the register map with the simulator,
// so an independent server is what catches a fault that both would share.
#include "childprocess.h"
#include "ctlprocess.h"

#include "support/qtprint.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::ChildProcess;
using test::CtlProgram;
using test::CtlRun;

// The server's registers at the start of every test: settings, device temperature,
// identity, CH1 … CH10, enables (CH2 and CH10 off), offsets of CH1, CH2 and CH10.
const QStringList kRegisters = {
    "1E=23",    "1F=7",  "20=251", "21=48879", "22=1",      "23=2",     "DC=1",     "28=215",
    "29=65506", "2A=0",  "2B=300", "2C=63488", "2D=1",      "2E=32767", "2F=32768", "30=65535",
    "31=100",   "258=1", "259=0",  "25A=1",    "25B=1",     "25C=1",    "25D=1",    "25E=1",
    "25F=1",    "260=1", "261=0",  "2F8=5",    "2F9=65531", "301=127",
};

// Parses `text` as one JSON document and returns its top-level object. A parse error becomes a
// non-fatal failure that shows the text, and the test goes on with the empty object that
// QJsonDocument gives for broken or non-object input, so the later field checks fail as well.
QJsonObject jsonOf(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

// The way to the server: "rtu" over a pty pair, or "tcp".
class CtlAndPymodbus : public ::testing::TestWithParam<const char *>
{
protected:
    // The parameter picks the transport before any test body runs. kRegisters comes first, and
    // after it whatever serverOptions() adds. The call is virtual and is made here rather than in
    // a constructor, so an override in a subclass takes effect.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QStringList registers = kRegisters + serverOptions();
        if (QString(GetParam()) == "tcp") {
            ASSERT_TRUE(server.start(TQM_PYTHON, QStringList{TQM_MODBUS_PEER, "tcp"} + registers));
            const auto ready = server.waitForLine("ready tcp ");
            ASSERT_TRUE(ready) << "the pymodbus server did not come up";
            port = "tcp://" + ready->section(' ', 2);
            // Over TCP nothing else is needed, and socat is never started in this case.
            return;
        }
        const QString serverEnd = dir.filePath("server");
        port = dir.filePath("tool");
        ASSERT_TRUE(
            socat.start(TQM_SOCAT,
                        {"pty,raw,echo=0,link=" + serverEnd, "pty,raw,echo=0,link=" + port}));
        // socat creates the two links after it has started, so both must exist before the server
        // opens its end and before the tool is pointed at the other.
        ASSERT_TRUE(test::waitForPath(serverEnd) && test::waitForPath(port));
        ASSERT_TRUE(server.start(TQM_PYTHON, QStringList{TQM_MODBUS_PEER, serverEnd} + registers));
        ASSERT_TRUE(server.waitForLine("ready")) << "the pymodbus server did not come up";
    }
    // No options by default. CtlAndSlowPymodbus adds a delay and late answers.
    virtual QStringList serverOptions() const { return {}; }
    // The server answers every station alike; Python may be slow on a loaded machine.
    CtlRun run(QStringList words) const
    {
        // `words` is a copy, so the appends stay in this call. Every command goes to station 23
        // with a 5 s timeout. A test that needs its own timeout calls ctl.run directly, because
        // this helper always adds one.
        return ctl.run(words << "--port" << port << "--station"
                             << "23"
                             << "--timeout"
                             << "5s");
    }

    // Holds the pty links and any files a test writes, and removes them when the fixture ends.
    QTemporaryDir dir;
    QString port;
    ChildProcess socat;
    ChildProcess server;
    CtlProgram ctl{TQM_CTL_PATH};
};

// Runs each TEST_P of CtlAndPymodbus twice, once over the pty pair ("rtu") and once over loopback
// ("tcp").
INSTANTIATE_TEST_SUITE_P(Ways, CtlAndPymodbus, ::testing::Values("rtu", "tcp"));

TEST_P(CtlAndPymodbus, ReadsTheServersRegisters)
{
    const CtlRun all = run({"read", "all", "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    const QJsonObject json = jsonOf(all.out);
    EXPECT_EQ(json["station"].toInt(), 23);
    EXPECT_EQ(json["baud"].toInt(), 38400);
    EXPECT_EQ(json["stop"].toDouble(), 1.5);
    EXPECT_EQ(json["parity"].toString(), "even");
    EXPECT_EQ(json["type"].toString(), "pt1000");
    EXPECT_EQ(json["id"].toInt(), 48879);
    EXPECT_EQ(json["device-temp"].toDouble(), 25.1);
    const QJsonArray channels = json["channels"].toArray();
    ASSERT_EQ(channels.size(), 10);
    // Temperatures are signed tenths. For example 28=215 gives 21.5, and 29=65506 is 65506 − 65536
    // = −30, which gives −3.0. Likewise 2E=32767 gives 3276.7, 2F=32768 gives −3276.8, 30=65535
    // gives −0.1 and 31=100 gives 10.0.
    const double temps[] = {21.5, -3.0, 0.0, 30.0, 0.0, 0.1, 3276.7, -3276.8, -0.1, 10.0};
    for (int i = 0; i < 10; ++i) {
        const QJsonObject channel = channels[i].toObject();
        // CH5 is register 2C, whose value 63488 is 0xF800.
        if (i == 4)
            EXPECT_TRUE(channel["temp"].isNull()) << "F800 marks an error";
        else
            EXPECT_EQ(channel["temp"].toDouble(), temps[i]) << "CH" << i + 1;
    }
    // The enables run from 258 for CH1 to 261 for CH10. 259=0 and 261=0 switch off CH2 and CH10.
    EXPECT_FALSE(channels[1].toObject()["enable"].toBool());
    EXPECT_FALSE(channels[9].toObject()["enable"].toBool());
    // The offsets use the same signed tenths: 2F8=5 gives 0.5, 2F9=65531 gives −0.5 and 301=127
    // gives 12.7.
    EXPECT_EQ(channels[0].toObject()["offset"].toDouble(), 0.5);
    EXPECT_EQ(channels[1].toObject()["offset"].toDouble(), -0.5);
    EXPECT_EQ(channels[9].toObject()["offset"].toDouble(), 12.7);
}

// A slow gateway or module: every read is answered 50 ms late, and the enables and
// the offsets once each 100 ms after --timeout (1 s), so that each late answer and
// that of its retry could be taken for the next read's.
class CtlAndSlowPymodbus : public CtlAndPymodbus
{
protected:
    QStringList serverOptions() const override
    {
        return {"delay:50", "late:258=1050", "late:2F8=1050"};
    }
};

INSTANTIATE_TEST_SUITE_P(Ways, CtlAndSlowPymodbus, ::testing::Values("rtu", "tcp"));

TEST_P(CtlAndSlowPymodbus, LateAnswersAreNeverTakenForTheNextRequests)
{
    // ctl.run is called directly and not through run(), whose 5 s timeout would let the answers
    // that are 1050 ms late arrive in time. At 1 s each late answer misses its request and must
    // not be matched to a later one.
    const CtlRun all = ctl.run({"read",
                                "all",
                                "--json",
                                "--port",
                                port,
                                "--station",
                                "23",
                                "--timeout",
                                "1s",
                                "--retries",
                                "2"});
    // Right, or failed: never another register's values.
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    const QJsonArray channels = jsonOf(all.out)["channels"].toArray();
    ASSERT_EQ(channels.size(), 10);
    // CH1 to CH4 have distinct values, so an answer taken for the wrong request would show up as a
    // wrong temperature.
    const double temps[] = {21.5, -3.0, 0.0, 30.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(channels[i].toObject()["temp"].toDouble(), temps[i]) << "CH" << i + 1;
    EXPECT_FALSE(channels[1].toObject()["enable"].toBool());
    EXPECT_TRUE(channels[2].toObject()["enable"].toBool());
    EXPECT_EQ(channels[0].toObject()["offset"].toDouble(), 0.5);
    // CH3's offset register 2FA is not in kRegisters, and the test expects it to read 0.0. A
    // shifted answer would put one of the enables or the other offsets here instead.
    EXPECT_EQ(channels[2].toObject()["offset"].toDouble(), 0.0);
    EXPECT_EQ(channels[9].toObject()["offset"].toDouble(), 12.7);
}

TEST_P(CtlAndPymodbus, WritesBothFunctionsAndReadsThemBack)
{
    // Each write goes to a value that differs from kRegisters, so the read-back below can tell a
    // write that was missed.
    const QList<QStringList> writes = {{"write", "offset", "3", "-1.2"},
                                       {"write", "enable", "all", "on"},
                                       {"write", "baud", "115200"},
                                       // The server answers every station: 24 too.
                                       {"write", "station", "24", "--force"}};
    // EXPECT, not ASSERT, so a failing write is reported and the remaining writes still run.
    for (const QStringList &words : writes) {
        const CtlRun written = run(words);
        EXPECT_EQ(written.exitCode, 0)
            << words.join(' ').toStdString() << ": " << written.err.toStdString();
    }
    const CtlRun temps = run({"read", "all", "--json"});
    const QJsonObject json = jsonOf(temps.out);
    // run() still addresses station 23; this read works only because the server answers any
    // station.
    EXPECT_EQ(json["station"].toInt(), 24);
    EXPECT_EQ(json["baud"].toInt(), 115200);
    const QJsonArray channels = json["channels"].toArray();
    EXPECT_EQ(channels[2].toObject()["offset"].toDouble(), -1.2);
    // "all on" also has to turn on CH2 and CH10, which kRegisters leaves off.
    for (const auto &channel : channels)
        EXPECT_TRUE(channel.toObject()["enable"].toBool());
}

TEST_P(CtlAndPymodbus, AppliesADumpAfterAChange)
{
    const CtlRun dump = run({"dump"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    QString edited = dump.out;
    // Both replacements need the dump to contain exactly these lines. If the wording changed, the
    // edit would do nothing and the apply would report no changes.
    edited.replace("parity = even", "parity = odd").replace("CH2 = off", "CH2 = on");
    const QString file = dir.filePath("edited.ini");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(edited.toUtf8());
    out.close();

    const CtlRun applied = run({"apply", file});
    ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
    // The report lists the module settings before the enables, and only its first two lines are
    // checked.
    EXPECT_TRUE(applied.out.startsWith("parity: even -> odd\nenable CH2: off -> on\n"))
        << applied.out.toStdString();
    EXPECT_EQ(run({"read", "parity"}).out, "odd\n");
    EXPECT_EQ(run({"read", "enable", "2"}).out, "on\n");
    EXPECT_EQ(run({"read", "station"}).out, "23\n") << "the dump's station line is a comment";
}

TEST_P(CtlAndPymodbus, ScansAndLogs)
{
    QStringList words = {"scan", "--port", port, "--stations", "23", "--timeout", "5s"};
    // Over RTU the scan is limited to 9600 bit/s to keep it short. Over TCP, --bauds is left out.
    if (QString(GetParam()) != "tcp")
        words << "--bauds"
              << "9600";
    const CtlRun scan = ctl.run(words);
    ASSERT_EQ(scan.exitCode, 0) << scan.err.toStdString();
    // The baud in the report is 38400, the module's own setting, not the 9600 it was found at.
    EXPECT_TRUE(scan.out.contains("station 23, set to 38400 bit/s")) << scan.out.toStdString();

    const CtlRun log = run({"log", "--count", "2", "--interval", "0", "--json"});
    ASSERT_EQ(log.exitCode, 0) << log.err.toStdString();
    const QStringList rows = log.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 2);
    // The second row is checked so that a log running with zero interval is shown to keep
    // answering after its first request.
    EXPECT_EQ(jsonOf(rows[1])["temps"].toArray()[0].toDouble(), 21.5);

    const CtlRun restart = run({"restart"});
    EXPECT_EQ(restart.exitCode, 0) << restart.err.toStdString();
}

} // namespace
} // namespace tqm
