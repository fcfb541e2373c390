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

TEST_F(ClosedStream, StdoutIsNeverTheCsvFile)
{
    const QString csv = dir.filePath("log.csv");
    start(">&-", {"log", "--count", "2", "--interval", "0", "--csv", csv});
    EXPECT_EQ(exitCode(), 10);
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n")
        << "no table rows in the CSV";
}

} // namespace
} // namespace tqm
