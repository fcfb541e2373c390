// The real serial port over pseudo-terminal pairs: what a pty takes and refuses,
// reads against a deadline, a far end that goes away, and a device held by another.
#include "posixserialport.h"

#include "support/pty.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;

// Generous: the far end's bytes cross the kernel at once, but a loaded machine may
// take its time to run either side.
constexpr auto kPatience = 10s;

// Gives a deadline kPatience (10 s) from now on the steady clock, so a slow machine gets its time
// while a test that hangs still ends.
SteadyTime inAWhile()
{
    return std::chrono::steady_clock::now() + kPatience;
}

// Reads until bytes holds at least count bytes, the shared deadline passes, or a read fails. Every
// read gets the same deadline, so the whole collection is bounded by kPatience rather than each
// read. A shorter result makes the caller's comparison fail instead of hanging.
ByteArray readAtLeast(PosixSerialPort &port, std::size_t count)
{
    ByteArray bytes;
    const SteadyTime deadline = inAWhile();
    while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!port.read(bytes, deadline))
            break;
    }
    return bytes;
}

class SerialPort : public ::testing::Test
{
protected:
    // An ASSERT here ends the test before its body. The port opens the pty's slave side, and the
    // test plays the far end through pty.
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        ASSERT_TRUE(port.open(device())) << port.errorString();
    }
    std::string device() const { return pty.slavePath().toStdString(); }

    test::PtyPair pty;
    PosixSerialPort port;
};

// The five lines cover both stop-bit counts, all three parities, and the rates 43000 and 56000
// beside the usual ones. Each failure names the line and the port's own error.
TEST_F(SerialPort, PseudoTerminalTakesEveryLineTheModuleOffers)
{
    for (const LineSettings &line : {LineSettings{9600, StopBits::One, Parity::None},
                                     LineSettings{19200, StopBits::Two, Parity::Even},
                                     LineSettings{115200, StopBits::One, Parity::Odd},
                                     LineSettings{43000, StopBits::One, Parity::None},
                                     LineSettings{56000, StopBits::Two, Parity::None}})
        EXPECT_TRUE(port.configure(line)) << describe(line) << ": " << port.errorString();
}

TEST_F(SerialPort, CarriesBytesBothWays)
{
    ASSERT_TRUE(port.configure({}));
    // What the port writes is read back on the pty's master side by its exact length.
    const ByteArray request = {0x01, 0x03, 0x00, 0x28, 0x00, 0x0A, 0x45, 0xC5};
    ASSERT_TRUE(port.write(request, inAWhile())) << port.errorString();
    EXPECT_EQ(pty.read(request.size(), kPatience), request);

    // 25 bytes may reach the port in more than one read, hence readAtLeast.
    const ByteArray answer(25, 0xA5);
    ASSERT_TRUE(pty.write(answer));
    EXPECT_EQ(readAtLeast(port, answer.size()), answer);
}

TEST_F(SerialPort, ReadEndsEmptyAtTheDeadline)
{
    ASSERT_TRUE(port.configure({}));
    ByteArray bytes;
    // Nothing has been sent and the deadline is 20 ms away: the read returns true with no bytes,
    // rather than failing.
    EXPECT_TRUE(port.read(bytes, std::chrono::steady_clock::now() + 20ms));
    EXPECT_TRUE(bytes.empty());
}

TEST_F(SerialPort, FarEndGoingAwayFailsTheRead)
{
    ASSERT_TRUE(port.configure({}));
    // With the master side closed, the read must fail and leave a reason in errorString.
    pty.closeMaster();
    ByteArray bytes;
    EXPECT_FALSE(port.read(bytes, inAWhile()));
    EXPECT_FALSE(port.errorString().empty());
}

TEST_F(SerialPort, SecondOpenIsRefusedUntilTheFirstCloses)
{
    PosixSerialPort other;
    // While port holds the device, a second open is refused with the same text describeOpenError
    // gives for EBUSY; once port closes, it succeeds.
    EXPECT_FALSE(other.open(device()));
    EXPECT_EQ(other.errorString(), "in use by another program");
    port.close();
    EXPECT_TRUE(other.open(device())) << other.errorString();
}

TEST(SerialPortOpen, SaysWhyADeviceDoesNotOpen)
{
    PosixSerialPort port;
    EXPECT_FALSE(port.open("/dev/no-such-serial-device"));
    EXPECT_EQ(port.errorString(), "no such device");

    QTemporaryDir dir;
    const std::string file = dir.filePath("plain").toStdString();
    // A plain file exists and opens as a path, but it is no tty.
    std::ofstream(file) << "not a tty";
    EXPECT_FALSE(port.open(file));
    EXPECT_EQ(port.errorString(), "not a serial device");
}

TEST(SerialPortOpen, MissingPermissionNamesTheGroupToJoin)
{
    // The text is built straight from errno, so no device without permission is needed to check
    // it.
    const std::string text = describeOpenError(EACCES, "/dev/no-such-serial-device");
    EXPECT_NE(text.find("permission denied"), std::string::npos);
    EXPECT_NE(text.find("sudo usermod -aG dialout $USER"), std::string::npos) << text;
    EXPECT_EQ(describeOpenError(EBUSY, "x"), "in use by another program");
}

} // namespace
} // namespace tqm::ctl
