// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl started with stdout or stderr closed, as a shell's >&- leaves them: the
// port and the CSV file opened next must not take their place. The far end is a
// pseudo-terminal the test holds, so that every byte the tool puts on the line is
// seen; the tool's words are lost, and it says so by its exit code.
#include "ctlprocess.h"

#include "support/pty.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// What a station 1 answers.
const ByteArray kStationRequest = AppendCRC({0x01, 0x03, 0x00, 0x1E, 0x00, 0x01});
const ByteArray kStationAnswer = AppendCRC({0x01, 0x03, 0x02, 0x00, 0x01});
const ByteArray kParityWrite = AppendCRC({0x01, 0x06, 0x00, 0x23, 0x00, 0x00});
const ByteArray kParityRequest = AppendCRC({0x01, 0x03, 0x00, 0x23, 0x00, 0x01});
const ByteArray kParityAnswer = AppendCRC({0x01, 0x03, 0x02, 0x00, 0x00});

class ClosedStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(line.isValid());
    }
    // Runs the tool with `redirection` (">&-", "2>&-") through the shell.
    void start(const QString &redirection, const QStringList &arguments)
    {
        const QStringList words = QStringList{"-c",
                                              "exec \"$0\" \"$@\" " + redirection,
                                              TQM_CTL_PATH}
                                  + arguments
                                  + QStringList{"--port", line.slavePath(), "--timeout", "5s"};
        tool.start("/bin/sh", words);
        ASSERT_TRUE(tool.waitForStarted());
    }
    // Answers one request, which must be `request`.
    void answer(const ByteArray &request, const ByteArray &answer)
    {
        EXPECT_EQ(line.read(request.size(), kPatience), request);
        ASSERT_TRUE(line.write(answer));
    }
    int exitCode()
    {
        EXPECT_TRUE(tool.waitForFinished(60000));
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QTemporaryDir dir;
    test::PtyPair line;
    QProcess tool;
};

TEST_F(ClosedStream, StdoutIsNeverTheLine)
{
    start(">&-", {"read", "station"});
    answer(kStationRequest, kStationAnswer);
    EXPECT_EQ(exitCode(), 10);
    EXPECT_EQ(line.read(1, 300ms), ByteArray()) << "the result did not go onto the line";
    EXPECT_TRUE(tool.readAllStandardError().contains("cannot write to standard output"));
}

TEST_F(ClosedStream, StderrIsNeverTheLine)
{
    start("2>&-", {"write", "parity", "none"});
    answer(kParityWrite, kParityWrite);
    answer(kParityRequest, kParityAnswer);
    EXPECT_EQ(exitCode(), 10) << "its note on the restart was lost";
    EXPECT_EQ(line.read(1, 300ms), ByteArray()) << "the note did not go onto the line";
    EXPECT_EQ(tool.readAllStandardOutput(), "parity = none, read back\n");
}

// The log's own outputs go on without stdout: rows that were for stdout alone (JSON
// asked for) are lost and said by the exit code, the others are not.
TEST_F(ClosedStream, ALogWithStdoutClosedLogsIntoItsOtherOutputs)
{
    const ByteArray temperatures = AppendCRC({0x01, 0x03, 0x00, 0x28, 0x00, 0x0A});
    ByteArray readings{0x01, 0x03, 0x14};
    for (int channel = 0; channel < 10; ++channel)
        readings.insert(readings.end(), {0x00, 0xD7}); // 21.5
    const ByteArray identity = AppendCRC({0x01, 0x03, 0x00, 0x21, 0x00, 0x01});
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const QString csv = dir.filePath(json ? "json.csv" : "text.csv");
        QStringList arguments{"log", "--count", "2", "--interval", "0", "--csv", csv};
        if (json)
            arguments << "--json";
        start(">&-", arguments);
        answer(temperatures, AppendCRC(readings));
        if (json) // the identity that a JSON row names
            answer(identity, AppendCRC({0x01, 0x03, 0x02, 0x2F, 0x41}));
        answer(temperatures, AppendCRC(readings));
        EXPECT_EQ(exitCode(), json ? 10 : 0) << tool.readAllStandardError().toStdString();
        EXPECT_EQ(line.read(1, 300ms), ByteArray()) << "nothing else went onto the line";
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().split('\n');
        ASSERT_EQ(rows.size(), 4) << "the header, two rows and the end of the last";
        EXPECT_EQ(rows[0], "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status");
        EXPECT_TRUE(rows[2].endsWith(",21.5,ok")) << rows[2].toStdString();
    }
}

} // namespace
} // namespace tqm
