// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl calibrate against pymodbus's servers, RTU on a socat pty pair and TCP on
// a free loopback port. One only holds registers: the offset written lands in its
// register, but its temperature stays what the test put there, as a module would that
// does not add its offset, and the tool must not call that calibrated. The other is a
// module of pymodbus's own (calibration_peer.py): it adds its offsets, its readings
// change as the test says, it refuses writes and answers late.
#include "childprocess.h"
#include "ctlprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::ChildProcess;
using test::CtlProgram;
using test::CtlRun;

// Identity, a PT1000 input, CH1 at 21.5 with 0.5 in the module, every channel on.
const QStringList kRegisters = {"21=4660",
                                "DC=1",
                                "28=215",
                                "258=1",
                                "259=1",
                                "25A=1",
                                "25B=1",
                                "25C=1",
                                "25D=1",
                                "25E=1",
                                "25F=1",
                                "260=1",
                                "261=1",
                                "2F8=5"};

QJsonObject jsonOf(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

class CalibrateAgainstPymodbus : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override { startServer(TQM_MODBUS_PEER, kRegisters); }
    // The server `script` with `words` after its device, on the way GetParam() names.
    void startServer(const QString &script, const QStringList &words)
    {
        ASSERT_TRUE(dir.isValid());
        if (QString(GetParam()) == "tcp") {
            ASSERT_TRUE(server.start(TQM_PYTHON, QStringList{script, "tcp"} + words));
            const auto ready = server.waitForLine("ready tcp ");
            ASSERT_TRUE(ready) << "the pymodbus server did not come up";
            port = "tcp://" + ready->section(' ', 2);
            return;
        }
        const QString serverEnd = dir.filePath("server");
        port = dir.filePath("tool");
        ASSERT_TRUE(
            socat.start(TQM_SOCAT,
                        {"pty,raw,echo=0,link=" + serverEnd, "pty,raw,echo=0,link=" + port}));
        ASSERT_TRUE(test::waitForPath(serverEnd) && test::waitForPath(port));
        ASSERT_TRUE(server.start(TQM_PYTHON, QStringList{script, serverEnd} + words));
        ASSERT_TRUE(server.waitForLine("ready")) << "the pymodbus server did not come up";
    }
    // Python may be slow on a loaded machine.
    CtlRun run(QStringList words) const
    {
        return ctl.run(words << "--port" << port << "--timeout"
                             << "5s"
                             << "--samples"
                             << "2"
                             << "--interval"
                             << "0");
    }

    QTemporaryDir dir;
    QString port;
    ChildProcess socat;
    ChildProcess server;
    CtlProgram ctl{TQM_CTL_PATH};
};

INSTANTIATE_TEST_SUITE_P(Ways, CalibrateAgainstPymodbus, ::testing::Values("rtu", "tcp"));

TEST_P(CalibrateAgainstPymodbus, WritesTheOffsetButCallsAChannelThatDoesNotFollowItOff)
{
    const CtlRun calibrated = run({"calibrate", "--reference", "1=21.0", "--json"});
    EXPECT_EQ(calibrated.exitCode, 13) << calibrated.err.toStdString();
    const QJsonObject channel
        = jsonOf(calibrated.out.section('\n', 0, 0))["channels"].toArray()[0].toObject();
    EXPECT_EQ(channel["old-offset"].toDouble(), 0.5);
    EXPECT_EQ(channel["new-offset"].toDouble(), 0.0);
    EXPECT_EQ(channel["as-left"].toDouble(), 21.5);
    EXPECT_EQ(channel["status"].toString(), "off after the trim");
    const CtlRun offset = ctl.run({"read", "offset", "1", "--port", port, "--timeout", "5s"});
    EXPECT_EQ(offset.out, "0.0\n") << offset.err.toStdString();
}

// 1083.76 ohm is 21.50 degrees of a PT1000: the offset is right and is left alone.
TEST_P(CalibrateAgainstPymodbus, DecadeBoxOfAPt1000ThatAlreadyReadsRightIsKept)
{
    const CtlRun calibrated = run({"calibrate", "--ohms", "1=1083.76"});
    EXPECT_EQ(calibrated.exitCode, 0) << calibrated.err.toStdString();
    EXPECT_TRUE(calibrated.out.contains("CH1 at 1083.76 ohm: 21.50 degrees of a pt1000"))
        << calibrated.out.toStdString();
    EXPECT_TRUE(calibrated.out.contains(" kept\n")) << calibrated.out.toStdString();
}

// A module that adds its offsets; CH1 to CH3 measure 20.4, and CH2 holds 0.7.
class CalibrateAgainstAPymodbusModule : public CalibrateAgainstPymodbus
{
protected:
    void SetUp() override {}
    QString offset(int channel) const
    {
        const CtlRun read = ctl.run(
            {"read", "offset", QString::number(channel), "--port", port, "--timeout", "5s"});
        return read.out.trimmed();
    }
};

INSTANTIATE_TEST_SUITE_P(Ways, CalibrateAgainstAPymodbusModule, ::testing::Values("rtu", "tcp"));

// An exception is a write that was not done: the module keeps the old offset, and
// the channels after it are written all the same.
TEST_P(CalibrateAgainstAPymodbusModule, AWriteTheModuleRefusesLeavesTheOldOffsetAndTheOthersGoOn)
{
    startServer(TQM_CALIBRATION_PEER, {"1=20.4", "2=20.4", "3=20.4", "offset:2=0.7", "refuse:2"});
    const QString record = dir.filePath("record.csv");
    const CtlRun calibrated = run({"calibrate",
                                   "--reference",
                                   "1=20",
                                   "--reference",
                                   "2=20",
                                   "--reference",
                                   "3=20",
                                   "--record",
                                   record,
                                   "--reference-id",
                                   "Bath B-2",
                                   "--technician",
                                   "Wu Lan"});
    EXPECT_EQ(calibrated.exitCode, 13) << calibrated.err.toStdString();
    EXPECT_TRUE(QString(calibrated.out)
                    .replace(QRegularExpression("\n +"), " ") // the note's wrapped lines
                    .contains("CH2: write refused: station 1 refused the request: exception 02 "
                              "(illegal data address); it keeps its offset of 0.7"))
        << calibrated.out.toStdString();
    EXPECT_TRUE(calibrated.err.contains("offsets written: CH1, CH3; refused by the module, which "
                                        "keeps the old offset: CH2"))
        << calibrated.err.toStdString();
    EXPECT_EQ(offset(1), "-0.4");
    EXPECT_EQ(offset(2), "0.7");
    EXPECT_EQ(offset(3), "-0.4");
}

} // namespace
} // namespace tqm
