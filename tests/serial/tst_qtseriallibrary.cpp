// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ccomm.h"
#include "serial/portdirectory.h"
#include "serial/qtseriallibrary.h"

#include "support/pty.h"
#include "support/qtprint.h"
#include "support/virtualclock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace tqm {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;
using test::VirtualClock;
using test::VirtualTimer;

// The fixture maps this number, and the trace lines expect it to appear as COM9.
constexpr int kPort = 9;

// Each test gets a pseudo-terminal pair, a symlink to its slave side, and a ports.ini mapping
// kPort to that link. directory is declared before library, so it is built before library receives
// it.
class RealLibraryOverPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(line.isValid());
        // A symlink, as a socat link or the simulator would make.
        link = dir.filePath("com9");
        ASSERT_TRUE(QFile::link(line.slavePath(), link));
        ASSERT_TRUE(directory.setMappedPort(kPort, link));
    }

    QTemporaryDir dir;
    PtyPair line;
    QString link;
    PortDirectory directory{dir.filePath("ports.ini")};
    QtSerialLibrary library{directory};
};

// The lines the serial line's logging category writes while it lives.
class LineTrace
{
public:
    // Enables or clears the debug rule for the serial line category, empties the shared list, and
    // installs a handler that keeps only that category's messages. The destructor restores the
    // previous handler and clears the rules.
    explicit LineTrace(bool enabled)
    {
        QLoggingCategory::setFilterRules(enabled ? "tqm7205.serial.line.debug=true" : "");
        s_lines.clear();
        // QtMessageHandler is a plain function pointer, so the lambda cannot capture this. It
        // writes to the static list instead.
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &text) {
                if (QLatin1String(context.category) == QLatin1String("tqm7205.serial.line"))
                    s_lines << text;
            });
    }
    ~LineTrace()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules("");
    }
    const QStringList &lines() const { return s_lines; }

private:
    // One list is shared by every instance, so only one LineTrace may be alive at a time.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST_F(RealLibraryOverPty, LineTraceShowsEveryByteWithItsTimeOnlyWhenTurnedOn)
{
    ASSERT_EQ(library.sio_open(kPort), 0);
    std::uint8_t buffer[64];
    {
        // This scope closes before on is created, so the two handlers never stack.
        const LineTrace off(false);
        // A zero-length write returns 0.
        ASSERT_EQ(library.sio_write(kPort, buffer, 0), 0);
        const std::uint8_t request[] = {0x01, 0x03};
        ASSERT_EQ(library.sio_write(kPort, request, 2), 2);
        EXPECT_TRUE(off.lines().isEmpty()) << off.lines().join('\n').toStdString();
    }
    // With the trace off, the bytes still reach the far end.
    EXPECT_EQ(line.read(2, 2s), (ByteArray{0x01, 0x03}));

    const LineTrace on(true);
    const std::uint8_t request[] = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    ASSERT_EQ(library.sio_write(kPort, request, sizeof request), 8);
    // A frame whose CRC fails: the monitor never shows it, the trace does.
    ASSERT_TRUE(line.write({0x01, 0x03, 0x02, 0x00, 0xFD, 0x00, 0x00}));
    // The read never waits, so the bytes must already be readable before sio_read is called.
    ASSERT_TRUE(line.waitUntilDelivered(7, 2s));
    ASSERT_EQ(library.sio_read(kPort, buffer, sizeof buffer), 7);
    // Exactly one tx line and one rx line are expected, each starting with hh:mm:ss.mmm, then the
    // port name, the direction and upper-case hex bytes separated by spaces.
    ASSERT_EQ(on.lines().size(), 2) << on.lines().join('\n').toStdString();
    const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    EXPECT_TRUE(time.match(on.lines()[0]).hasMatch()) << on.lines()[0].toStdString();
    EXPECT_TRUE(on.lines()[0].endsWith(" COM9 tx 01 03 00 28 00 01 04 02"))
        << on.lines()[0].toStdString();
    EXPECT_TRUE(time.match(on.lines()[1]).hasMatch());
    EXPECT_TRUE(on.lines()[1].endsWith(" COM9 rx 01 03 02 00 FD 00 00"))
        << on.lines()[1].toStdString();
}

TEST_F(RealLibraryOverPty, CommSendsAWholeFrameAndReceivesOneAnnouncedFrame)
{
    // The poll timer runs on a virtual clock, so cComm reads only when the test advances the
    // clock.
    VirtualClock clock;
    VirtualTimer poll(clock);
    cComm comm(library, clock);
    comm.InitObject(poll);
    // sio_getbaud returning 9600 shows that the rate passed to OpenComm reached the line.
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), cComm::Opened);
    EXPECT_EQ(library.sio_getbaud(kPort), 9600);

    const ByteArray request = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    comm.SendData(request);
    EXPECT_EQ(line.read(request.size(), 2s), request);

    int announced = 0;
    // The token keeps the handler subscribed; once dropped, delivery stops.
    auto token = comm.OnComm.subscribe([&] { ++announced; });
    const ByteArray answer = {0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5};
    ASSERT_TRUE(line.write(answer));
    // The line carries the bytes before the virtual poll reads.
    ASSERT_TRUE(line.waitUntilDelivered(answer.size(), 2s));
    // The bytes are already readable, so one span of 250 virtual ms must announce the whole answer
    // exactly once.
    clock.advance(250);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(comm.GetData(), answer);
    comm.CloseComm();
}

TEST_F(RealLibraryOverPty, VirtualLineTakesParityTwoStopBitsAndModemLines)
{
    ASSERT_EQ(library.sio_open(kPort), 0);
    // Baud code 16 stands for 115200 in the rate table, which sio_getbaud reports back. The mode
    // flags combine by OR.
    EXPECT_EQ(library.sio_ioctl(kPort, 16, LineMode::ParityEven | LineMode::Bit8 | LineMode::Stop2),
              0);
    EXPECT_EQ(library.sio_getbaud(kPort), 115200);
    EXPECT_EQ(library.sio_flowctrl(kPort, FlowMode::None), 0);
    EXPECT_EQ(library.sio_DTR(kPort, 1), 0);
    EXPECT_EQ(library.sio_RTS(kPort, 1), 0);
    EXPECT_NE(library.sio_ioctl(kPort, 42, LineMode::Bit8), 0) << "unknown baud code";
    // Code 42 is outside the table, and 16 in the mode's parity bits is not a known parity, so
    // both calls must fail.
    EXPECT_NE(library.sio_ioctl(kPort, 12, 16 | LineMode::Bit8), 0) << "unknown parity bits";
    EXPECT_EQ(library.sio_close(kPort), 0);
}

TEST_F(RealLibraryOverPty, ReadNeverBlocksAndWriteTimeoutIsKept)
{
    ASSERT_EQ(library.sio_open(kPort), 0);
    std::uint8_t buffer[1024];
    // With nothing pending, a read returns 0 at once.
    EXPECT_EQ(library.sio_read(kPort, buffer, sizeof buffer), 0);
    // The timeout set must be reported back unchanged.
    ASSERT_EQ(library.sio_SetWriteTimeouts(kPort, 321), 0);
    std::int32_t timeout = 0;
    ASSERT_EQ(library.sio_GetWriteTimeouts(kPort, timeout), 0);
    EXPECT_EQ(timeout, 321);
    ASSERT_TRUE(line.write({0x55, 0xAA}));
    ASSERT_TRUE(line.waitUntilDelivered(2, 2s));
    EXPECT_EQ(library.sio_read(kPort, buffer, sizeof buffer), 2);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[1], 0xAA);
}

TEST_F(RealLibraryOverPty, SecondOpenFailsInThisProcessAndInAnother)
{
    ASSERT_EQ(library.sio_open(kPort), 0);
    EXPECT_NE(library.sio_open(kPort), 0);
    QtSerialLibrary other{directory};
    EXPECT_NE(other.sio_open(kPort), 0) << "a second library object in this process";

    // The child opens its own library object. _exit ends the child without running destructors or
    // exit handlers of the copied test process, and the exit code 1 means its open failed.
    const pid_t child = fork();
    if (child == 0) {
        QtSerialLibrary inChild{directory};
        _exit(inChild.sio_open(kPort) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "another process must not open the busy line";

    EXPECT_EQ(library.sio_close(kPort), 0);
    // Once the first object closes, the number is free for another object.
    EXPECT_EQ(other.sio_open(kPort), 0) << "free again once closed";
    other.sio_close(kPort);
}

TEST_F(RealLibraryOverPty, CloseIsHarmlessOnAnyNumber)
{
    // Close must not crash on any number, in or out of range, open or not.
    for (int port : {-1, 0, 1, kPort, 100, 101})
        EXPECT_NO_FATAL_FAILURE(library.sio_close(port));
    std::uint8_t byte = 0;
    // The port was closed above, so read, write and getbaud all report failure.
    EXPECT_LT(library.sio_read(kPort, &byte, 1), 0) << "closed port";
    EXPECT_LT(library.sio_write(kPort, &byte, 1), 0);
    EXPECT_LT(library.sio_getbaud(kPort), 0);
}

TEST_F(RealLibraryOverPty, VanishedFarEndFailsReadsAndWritesUntilClosedAndReopened)
{
    ASSERT_EQ(library.sio_open(kPort), 0);
    // Closing the master side makes the far end vanish.
    line.closeMaster();
    std::uint8_t buffer[16];
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(library.sio_read(kPort, buffer, sizeof buffer), 0);
    EXPECT_TRUE(library.lineLost(kPort));
    const std::uint8_t frame[] = {0x01, 0x02};
    // Sets a 100 ms limit on how long the failing write may take.
    library.sio_SetWriteTimeouts(kPort, 100);
    EXPECT_LT(library.sio_write(kPort, frame, 2), 0);
    // The event loop turns: the dead device is closed, so Qt stops waking up for it.
    QCoreApplication::processEvents();
    EXPECT_LT(library.sio_read(kPort, buffer, sizeof buffer), 0);
    EXPECT_EQ(library.sio_close(kPort), 0);

    // The line comes back (a new pseudo-terminal behind the same link).
    PtyPair back;
    // QFile::link does not replace an existing file, so the old link is removed first.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(back.slavePath(), link));
    // Reopening the same number through the new link clears the lost state.
    ASSERT_EQ(library.sio_open(kPort), 0);
    EXPECT_FALSE(library.lineLost(kPort));
    ASSERT_EQ(library.sio_write(kPort, frame, 2), 2);
    EXPECT_EQ(back.read(2, 2s), (ByteArray{0x01, 0x02}));
}

TEST_F(RealLibraryOverPty, CommClosesALostLineAndOpensItAgainOnceItIsBack)
{
    VirtualClock clock;
    VirtualTimer poll(clock);
    cComm comm(library, clock);
    comm.InitObject(poll);
    int losses = 0;
    auto lost = comm.OnLineLost.subscribe([&] { ++losses; });
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), cComm::Opened);
    // Polling a healthy line must not report a loss.
    clock.advance(200);
    EXPECT_EQ(losses, 0);

    line.closeMaster(); // the far end goes away
    // The next poll sees the loss, closes the port and raises OnLineLost once. Later polls must
    // not raise it again.
    clock.advance(50);
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_EQ(losses, 1);
    // NotOpen shows that the number itself was closed, not just flagged.
    EXPECT_EQ(library.sio_getbaud(kPort), QtSerialLibrary::NotOpen) << "the number is closed";
    clock.advance(500);
    EXPECT_EQ(losses, 1);

    PtyPair back;
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(back.slavePath(), link));
    // cComm reopens through the same number after the link points to the new pseudo-terminal.
    ASSERT_EQ(comm.OpenComm(kPort, 9600, 0, 0), cComm::Opened);
    const ByteArray request = {0x01, 0x03, 0x00, 0x28, 0x00, 0x01, 0x04, 0x02};
    comm.SendData(request);
    EXPECT_EQ(back.read(request.size(), 2s), request);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(losses, 1);
}

TEST_F(RealLibraryOverPty, LostLineInARunningEventLoopIsClosedOnce)
{
    // No read happens between the hang-up and the check, so only Qt's notifier can mark the loss.
    ASSERT_EQ(library.sio_open(kPort), 0);
    line.closeMaster();
    // Qt's own read notifier sees the hang-up first, with nobody reading.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(library.lineLost(kPort));
    std::uint8_t buffer[16];
    EXPECT_LT(library.sio_read(kPort, buffer, sizeof buffer), 0);
}

TEST(PortDirectoryRule, MapFirstThenSystemDevicesInNaturalOrderOnFreeNumbers)
{
    // Mapped numbers stay as they are. System devices already in the map (ttyUSB0) are skipped.
    // The rest sort naturally (ttyACM0, ttyS0, ttyS2, ttyS10, not ttyS10 before ttyS2) and fill
    // the lowest free numbers 2, 4, 5 and 6.
    const std::map<int, QString> mapped = {{1, "/dev/ttyUSB0"}, {3, "/tmp/sim-link"}};
    const QStringList system = {"/dev/ttyS10",
                                "/dev/ttyUSB0",
                                "/dev/ttyS2",
                                "/dev/ttyACM0",
                                "/dev/ttyS0"};
    const std::map<int, QString> expected = {{1, "/dev/ttyUSB0"},
                                             {2, "/dev/ttyACM0"},
                                             {3, "/tmp/sim-link"},
                                             {4, "/dev/ttyS0"},
                                             {5, "/dev/ttyS2"},
                                             {6, "/dev/ttyS10"}};
    EXPECT_EQ(PortDirectory::assign(mapped, system), expected);
}

// A device has one number, whichever paths name it: the map's link to it, and the
// system's own names (a by-id link beside the device itself).
TEST(PortDirectoryRule, DeviceNamedByALinkIsNumberedOnce)
{
    QTemporaryDir dir;
    // Using the canonical path keeps the two links made below as the only symlinks in any path.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const auto makeDevice = [&](const QString &name) {
        QFile file(base + '/' + name);
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(makeDevice("ttyUSB0"));
    ASSERT_TRUE(makeDevice("ttyUSB1"));
    ASSERT_TRUE(QFile::link(base + "/ttyUSB0", base + "/module"));
    ASSERT_TRUE(QFile::link(base + "/ttyUSB1", base + "/by-id"));

    // module links to ttyUSB0, which is mapped at 5, so ttyUSB0 gets no second number. by-id and
    // ttyUSB1 are one device, which is numbered once, as by-id.
    const std::map<int, QString> mapped = {{5, base + "/module"}};
    const QStringList system = {base + "/ttyUSB0", base + "/ttyUSB1", base + "/by-id"};
    EXPECT_EQ(PortDirectory::assign(mapped, system),
              (std::map<int, QString>{{1, base + "/by-id"}, {5, base + "/module"}}));
}

TEST(PortDirectoryRule, NumbersStopAtOneHundred)
{
    std::map<int, QString> mapped;
    // 99 mapped numbers leave only 100 free, so ttyS0 takes it and ttyS1 gets no number.
    for (int port = 1; port <= 99; ++port)
        mapped[port] = QString("/map/%1").arg(port);
    const auto all = PortDirectory::assign(mapped, {"/dev/ttyS0", "/dev/ttyS1"});
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(all.at(100), "/dev/ttyS0");
}

TEST(PortDirectoryMap, WritesReadsAndRemovesEntries)
{
    QTemporaryDir dir;
    // The map's subfolder does not exist yet; the first write must create it. Port 101 is refused
    // and leaves the file unchanged.
    PortDirectory directory(dir.filePath("sub/ports.ini"));
    EXPECT_TRUE(directory.setMappedPort(9, "/tmp/a"));
    EXPECT_TRUE(directory.setMappedPort(100, "/tmp/b"));
    EXPECT_FALSE(directory.setMappedPort(101, "/tmp/c"));
    EXPECT_EQ(directory.mappedPorts(), (std::map<int, QString>{{9, "/tmp/a"}, {100, "/tmp/b"}}));
    EXPECT_EQ(directory.deviceFor(9), "/tmp/a");
    EXPECT_TRUE(directory.removeMappedPort(9));
    EXPECT_EQ(directory.mappedPorts(), (std::map<int, QString>{{100, "/tmp/b"}}));
    QFile ini(dir.filePath("sub/ports.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("[Ports]\nCOM100=/tmp/b"));
}

} // namespace
} // namespace tqm
