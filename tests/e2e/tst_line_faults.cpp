// SPDX-License-Identifier: GPL-3.0-or-later
// Faults on a real virtual line with the simulator on the far end: the far end
// vanishing while the port is open, and noise, cut frames and silence for other
// stations on the way back.
#include "childprocess.h"
#include "consoleharness.h"
#include "linetap.h"

#include "support/qtprint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ConsoleOverLine;

// The COM number used on both sides: the simulator is started with it, and the console opens it
// through the same port map, so the two meet only while the map holds that entry.
constexpr int kPort = 9;
// The simulated module answers as station 1 with channel 1 at 21.5, which is why a good read
// leaves "21.5" in PT_T1 and why other stations hear silence.
const QStringList kModule = {"--station", "1", "--temp", "1=21.5"};

class LineFaults : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The port map path is passed every time so the simulator and the console read one file;
    // `--com` is added only when a COM number is given. Returns true once the child has started
    // and printed a line beginning "ready ", so a caller never opens the port before the far end
    // is up.
    bool startSimulator(ChildProcess &simulator, const QString &link, std::optional<int> com)
    {
        QStringList arguments = QStringList{"--link", link, "--ports-ini", portMap()} + kModule;
        if (com)
            arguments << "--com" << QString::number(*com);
        return simulator.start(TQM_SIM_PATH, arguments) && simulator.waitForLine("ready ");
    }
    QString portMap() const { return dir.filePath("ports.ini"); }

    QTemporaryDir dir;
};

// A good read first proves the line works; the simulator is then destroyed with the port open, and
// the test expects one loss event, a closed port, a refused click with no send and the same port
// opening again once a new simulator is back on the same link.
TEST_F(LineFaults, FarEndVanishesThenComesBack)
{
    auto simulator = std::make_unique<ChildProcess>();
    ASSERT_TRUE(startSimulator(*simulator, dir.filePath("com9"), kPort));
    ConsoleOverLine console(portMap());
    ASSERT_TRUE(console.open(kPort));
    console.fields.setText(TextField::Slaveaddr, "1");
    ASSERT_TRUE(console.click(Command::Command41));
    EXPECT_EQ(console.fields.text(TextField::PT_T1), "21.5");

    int losses = 0;
    // The counter only counts: a second loss event would show as losses == 2.
    auto lost = console.comm.OnLineLost.subscribe([&] { ++losses; });
    simulator.reset(); // the module and its line are gone while the port is open
    // The loss is checked only after 2000 ms of virtual time have passed, since the console's
    // timers run on the virtual clock.
    console.clock.advance(2000);
    EXPECT_FALSE(console.comm.PortOpen()) << "the port object closed the lost line";
    EXPECT_EQ(losses, 1);
    EXPECT_FALSE(console.click(Command::Command41, ConsoleOverLine::kSilenceWait));
    EXPECT_EQ(console.fields.text(TextField::PT_T1), " ");
    EXPECT_EQ(console.messages.shown,
              (std::vector<test::ShownMessage>{
                  {"TQM7205", "串口未打开!", MessageIcon::Information}}));
    EXPECT_EQ(console.monitorSinceClick(), "") << "no claim of a send";

    // The new child takes the same link path and COM 9, so the existing port map entry points at
    // it again.
    simulator = std::make_unique<ChildProcess>();
    ASSERT_TRUE(startSimulator(*simulator, dir.filePath("com9"), kPort));
    ASSERT_TRUE(console.open(kPort)) << "open works again once the line is back";
    ASSERT_TRUE(console.click(Command::Command41));
    EXPECT_EQ(console.fields.text(TextField::PT_T1), "21.5");
}

// One way of spoiling answers: `name` becomes the test's suffix and `mutation` is handed to the
// tap.
struct Garble
{
    const char *name;
    test::LineTap::Mutation mutation;
};

class GarbledAnswers : public LineFaults, public ::testing::WithParamInterface<Garble>
{};

// The simulator gets no COM number here, and port 9 is mapped to the tap's console side, so every
// answer passes through the tap.
TEST_P(GarbledAnswers, NeverChangeAFieldNorEcho)
{
    ChildProcess simulator;
    const QString moduleLink = dir.filePath("module");
    ASSERT_TRUE(startSimulator(simulator, moduleLink, std::nullopt));
    test::LineTap tap(moduleLink);
    ASSERT_TRUE(tap.isValid());
    ASSERT_TRUE(PortDirectory(portMap()).setMappedPort(kPort, tap.consoleDevice()));
    ConsoleOverLine console(portMap());
    ASSERT_TRUE(console.open(kPort));
    console.fields.setText(TextField::Slaveaddr, "1");

    // An unspoiled read must work before the mutation is set; otherwise a failure below could come
    // from the tap itself.
    ASSERT_TRUE(console.click(Command::Command45)) << "the tap passes answers through";
    ASSERT_EQ(console.fields.text(TextField::PT_T1), "21.5");

    tap.setMutation(GetParam().mutation);
    for (Command command : {Command::Command41, Command::Command45, Command::Command29}) {
        // The click's result is not checked, since a spoiled answer may be dropped or time out;
        // only the monitor's lack of a receive entry and the fields count.
        console.click(command, ConsoleOverLine::kSilenceWait);
        EXPECT_FALSE(console.monitorSinceClick().contains("接收"))
            << console.monitorSinceClick().toStdString();
    }
    // Command45 and Command29 clear these fields to " " before sending, so " " here shows that no
    // spoiled answer filled them.
    EXPECT_EQ(console.fields.text(TextField::PT_T1), " ");
    EXPECT_EQ(console.fields.text(TextField::PT_T10), " ");
    EXPECT_EQ(console.fields.text(TextField::random_ID), " ");
}

// XORs 0x10 into one byte; the index wraps modulo the size, so index 4 of the 7-byte answer 01 03
// 02 00 D7 plus CRC turns D7 into C7, and size - 1 hits the last CRC byte.
ByteArray flipped(ByteArray bytes, std::size_t index)
{
    bytes[index % bytes.size()] ^= 0x10;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Line,
    GarbledAnswers,
    ::testing::Values(
        Garble{"noiseBefore",
               [](const ByteArray &a) {
                   // Three stray bytes come ahead of the frame, so the frame no longer starts at
                   // the first byte received.
                   ByteArray noisy = {0x55, 0xAA, 0x13};
                   noisy.insert(noisy.end(), a.begin(), a.end());
                   return noisy;
               }},
        Garble{"noiseAfter",
               [](const ByteArray &a) {
                   ByteArray noisy = a;
                   // A whole frame followed by one stray byte.
                   noisy.push_back(0xFF);
                   return noisy;
               }},
        Garble{"firstHalf",
               [](const ByteArray &a) { return ByteArray(a.begin(), a.begin() + a.size() / 2); }},
        Garble{"lastHalf",
               [](const ByteArray &a) { return ByteArray(a.begin() + a.size() / 2, a.end()); }},
        Garble{"flippedBit", [](const ByteArray &a) { return flipped(a, 4); }},
        Garble{"flippedCrc", [](const ByteArray &a) { return flipped(a, a.size() - 1); }},
        Garble{"lineNoiseOnly",
               [](const ByteArray &) {
                   // The same bytes come back whatever was asked, with no frame in them.
                   return ByteArray{0x00, 0xFF, 0x00, 0xFF, 0x7E};
               }}),
    [](const auto &info) { return std::string(info.param.name); });

// Stations 2, 247 and 255 are not the module's station 1, so the simulator stays silent; each
// click must fail after the silence wait and leave PT_T1 blank.
TEST_F(LineFaults, RequestsForOtherStationsGetNoAnswer)
{
    ChildProcess simulator;
    ASSERT_TRUE(startSimulator(simulator, dir.filePath("com9"), kPort));
    ConsoleOverLine console(portMap());
    ASSERT_TRUE(console.open(kPort));
    for (const char *station : {"2", "247", "255"}) {
        console.fields.setText(TextField::Slaveaddr, station);
        EXPECT_FALSE(console.click(Command::Command45, ConsoleOverLine::kSilenceWait)) << station;
        EXPECT_EQ(console.fields.text(TextField::PT_T1), " ") << station;
    }
}

} // namespace
} // namespace tqm
