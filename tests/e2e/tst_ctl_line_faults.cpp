// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl on lines that misbehave, the far end a Python program that knows nothing
// of the tool's code: on a socat pty pair a line full of noise, and modules that hold
// an answer until the retry or the next request; on a loopback socket a gateway that
// sends a frame short after its request has ended.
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

// A module whose enables and offsets tell apart, at station 23.
const QStringList kTellingModule = {"1E=23",  "1F=7",  "22=1",      "23=2",  "DC=1",
                                    "28=215", "258=1", "259=0",     "25A=1", "25B=1",
                                    "25C=1",  "25D=1", "25E=1",     "25F=1", "260=1",
                                    "261=0",  "2F8=5", "2F9=65531", "2FA=3", "301=127"};

// Each channel's enable and offset as `read all --json` gave them, or a failure.
::testing::AssertionResult readsTheTellingModule(const test::CtlRun &all)
{
    if (all.exitCode != 0)
        return ::testing::AssertionFailure()
               << "exit " << all.exitCode << ": " << all.err.toStdString();
    const QJsonArray channels = QJsonDocument::fromJson(all.out.toUtf8())["channels"].toArray();
    if (channels.size() != 10)
        return ::testing::AssertionFailure() << "no ten channels: " << all.out.toStdString();
    const bool enabled[] = {true, false, true, true, true, true, true, true, true, false};
    const double offsets[] = {0.5, -0.5, 0.3, 0, 0, 0, 0, 0, 0, 12.7};
    for (int i = 0; i < 10; ++i) {
        const QJsonObject channel = channels[i].toObject();
        if (channel["enable"].toBool() != enabled[i] || channel["offset"].toDouble() != offsets[i])
            return ::testing::AssertionFailure()
                   << "CH" << i + 1 << " wrong: " << all.out.toStdString();
    }
    if (channels[0].toObject()["temp"].toDouble() != 21.5)
        return ::testing::AssertionFailure()
               << "CH1's temperature wrong: " << all.out.toStdString();
    return ::testing::AssertionSuccess();
}

const QStringList kReadAll = QString("read all --json --station 23 --timeout 1s --retries 2")
                                 .split(' ');

// Holding its answer to the enables until the retry, and answering the retry while the
// offsets are asked for.
TEST_F(CtlOnAFaultyLine, AnAnswerHeldUntilTheRetryShiftsNoValue)
{
    ASSERT_TRUE(startPeer(QStringList{"hold:258"} + kTellingModule));
    EXPECT_TRUE(readsTheTellingModule(ctl.run(kReadAll + QStringList{"--port", port})));
}

// Holding its answer to the enables until the next request, and every answer after it
// likewise: the retry of the enables is answered with the first request's answer, and
// the offsets' request with the retry's, the enables again. Each read that an owed
// answer would fit waits for a probe; the second retry of each is answered right.
TEST_F(CtlOnAFaultyLine, AnswersOneRequestLateShiftNoValue)
{
    ASSERT_TRUE(startPeer(QStringList{"lag:258"} + kTellingModule));
    EXPECT_TRUE(readsTheTellingModule(ctl.run(kReadAll + QStringList{"--port", port})));
}

class CtlAndAShortGateway : public ::testing::Test
{
protected:
    // The first request gets the start of its answer `late` after it, and nothing more.
    ::testing::AssertionResult startGateway(std::chrono::milliseconds late)
    {
        const QString cut = "cut:" + QString::number(late.count());
        if (!gateway.start(TQM_PYTHON, {TQM_GATEWAY_PEER, cut, "28=215", "29=65506"}))
            return ::testing::AssertionFailure() << "the gateway did not start";
        const auto ready = gateway.waitForLine("ready tcp ");
        if (!ready)
            return ::testing::AssertionFailure() << "the gateway did not come up";
        port = "tcp://" + ready->section(' ', 2);
        return ::testing::AssertionSuccess();
    }
    static double firstTemperature(const QString &row)
    {
        return QJsonDocument::fromJson(row.toUtf8())["temps"].toArray()[0].toDouble();
    }

    ChildProcess gateway;
    QString port;
    CtlProgram ctl{TQM_CTL_PATH};
};

// The cut frame comes while no request is in flight, and the next row's answer after it.
TEST_F(CtlAndAShortGateway, AFrameCutShortBetweenRequestsSpoilsNoAnswer)
{
    ASSERT_TRUE(startGateway(std::chrono::milliseconds(500)));
    const test::CtlRun log = ctl.run({"log",
                                      "--port",
                                      port,
                                      "--count",
                                      "2",
                                      "--interval",
                                      "2s",
                                      "--timeout",
                                      "300ms",
                                      "--retries",
                                      "0",
                                      "--json"});
    const QStringList rows = log.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 2) << log.out.toStdString() << log.err.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(rows[0].toUtf8())["temps"].isNull())
        << "the first row got no answer";
    EXPECT_EQ(firstTemperature(rows[1]), 21.5) << log.err.toStdString();
}

// The cut frame and the retry's answer come together, while the retry is in flight.
TEST_F(CtlAndAShortGateway, AFrameCutShortBeforeTheAnswerSpoilsItNot)
{
    ASSERT_TRUE(startGateway(std::chrono::milliseconds(500)));
    const test::CtlRun temps = ctl.run(
        {"read", "temps", "--json", "--port", port, "--timeout", "300ms", "--retries", "1"});
    ASSERT_EQ(temps.exitCode, 0) << temps.err.toStdString();
    const QJsonArray values = QJsonDocument::fromJson(temps.out.toUtf8())["temps"].toArray();
    ASSERT_EQ(values.size(), 10) << temps.out.toStdString();
    EXPECT_EQ(values[0].toDouble(), 21.5);
    EXPECT_EQ(values[1].toDouble(), -3.0);
}

} // namespace
} // namespace tqm
