// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl on serial lines that misbehave, the far end a Python program on a socat
// pty pair that knows nothing of the tool's code: a line full of noise, and a module
// that holds an answer until the retry.
#include "childprocess.h"
#include "ctlprocess.h"

#include "support/qtprint.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::ChildProcess;
using test::CtlProgram;

class CtlOnAFaultyLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        peerEnd = dir.filePath("peer");
        port = dir.filePath("tool");
        ASSERT_TRUE(socat.start(TQM_SOCAT,
                                {"pty,raw,echo=0,link=" + peerEnd, "pty,raw,echo=0,link=" + port}));
        ASSERT_TRUE(test::waitForPath(peerEnd) && test::waitForPath(port));
    }
    ::testing::AssertionResult startPeer(const QStringList &arguments)
    {
        if (!peer.start(TQM_PYTHON, QStringList{TQM_RTU_LINE_PEER, peerEnd} + arguments)
            || !peer.waitForLine("ready"))
            return ::testing::AssertionFailure() << "the line's far end did not come up";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir dir;
    QString peerEnd;
    QString port;
    ChildProcess socat;
    ChildProcess peer;
    CtlProgram ctl{TQM_CTL_PATH};
};

// A byte every 30 ms, and no module: each quiet the line waits for after a failure
// would be pushed back for as long as the noise lasts.
TEST_F(CtlOnAFaultyLine, ANoisyLineIsSaidAndMarkedAndAStopEndsTheLogWhileItLasts)
{
    ASSERT_TRUE(startPeer({"noise:30"}));
    QProcess log;
    ctl.start(log, {"log", "--port", port, "--interval", "0"});
    QString rows;
    QElapsedTimer waited;
    waited.start();
    // Generous: each row takes two tries and the quiet between them, about 2 s.
    while (rows.count("noisy line") < 2 && waited.elapsed() < 120'000) {
        log.waitForReadyRead(1000);
        rows += QString::fromUtf8(log.readAllStandardOutput());
    }
    EXPECT_GE(rows.count("noisy line"), 2) << rows.toStdString();

    log.terminate(); // SIGTERM, as systemctl stop sends
    // The row in progress finishes, or its wait ends at once: a couple of seconds,
    // where the noise held the log for as long as it lasted.
    ASSERT_TRUE(log.waitForFinished(30'000)) << "the noise still holds the log";
    EXPECT_EQ(log.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(log.exitCode(), 0) << "no reading was done";
    const QString said = QString::fromUtf8(log.readAllStandardError());
    EXPECT_TRUE(said.contains("the line is noisy (")) << said.toStdString();
}

// A module with enables and offsets that tell apart, holding its answer to the
// enables until the retry and answering the retry while the offsets are asked for.
TEST_F(CtlOnAFaultyLine, AnAnswerHeldUntilTheRetryShiftsNoValue)
{
    ASSERT_TRUE(
        startPeer({"hold:258", "1E=23", "1F=7",  "22=1",  "23=2",      "DC=1",  "28=215",
                   "258=1",    "259=0", "25A=1", "25B=1", "25C=1",     "25D=1", "25E=1",
                   "25F=1",    "260=1", "261=0", "2F8=5", "2F9=65531", "2FA=3", "301=127"}));
    const QStringList words = QString("read all --json --station 23 --timeout 1s --retries 2")
                                  .split(' ');
    const test::CtlRun all = ctl.run(words + QStringList{"--port", port});
    ASSERT_EQ(all.exitCode, 0) << all.err.toStdString();
    const QJsonArray channels = QJsonDocument::fromJson(all.out.toUtf8())["channels"].toArray();
    ASSERT_EQ(channels.size(), 10) << all.out.toStdString();
    const bool enabled[] = {true, false, true, true, true, true, true, true, true, false};
    const double offsets[] = {0.5, -0.5, 0.3, 0, 0, 0, 0, 0, 0, 12.7};
    for (int i = 0; i < 10; ++i) {
        const QJsonObject channel = channels[i].toObject();
        EXPECT_EQ(channel["enable"].toBool(), enabled[i]) << "CH" << i + 1;
        EXPECT_EQ(channel["offset"].toDouble(), offsets[i]) << "CH" << i + 1;
    }
    EXPECT_EQ(channels[0].toObject()["temp"].toDouble(), 21.5);
}

} // namespace
} // namespace tqm
