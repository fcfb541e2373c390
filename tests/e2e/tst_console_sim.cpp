// SPDX-License-Identifier: GPL-3.0-or-later
// The console against the module simulator over a pseudo-terminal: every read and
// write entry of the catalogue, through the real exchange, cComm and Qt serial library.
#include "childprocess.h"
#include "consoleharness.h"
#include "modulecases.h"
#include "modulepeers.h"

#include "protocol/registers.h"
#include "support/qtprint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

namespace tqm {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::connectMaster;
using test::ConsoleOverLine;
using test::ModbusMaster;
using test::readRegisters;
using test::receivedLines;
using test::sentLines;
using test::WriteCase;

// COM9 of the port map, the number the simulator is given with --com and the name of its link.
constexpr int kPort = 9;
constexpr std::uint8_t kStation = test::image::kStation;
// Equal to the --boot-time the simulator is started with below.
constexpr std::chrono::milliseconds kBootTime{200};
constexpr std::uint16_t kError = test::image::kError;

// CH7 is open circuit; the others are pinned (degrees, before their offsets).
const QStringList kModuleArguments = {
    "--station", "17",     "--id",   "4660",   "--boot-time", "200",    "--temp",
    "1=21.5",    "--temp", "2=-3",   "--temp", "3=0",         "--temp", "4=30.0",
    "--temp",    "5=18.2", "--temp", "6=25.3", "--fault",     "7",      "--temp",
    "8=-0.5",    "--temp", "9=100",  "--temp", "10=19.9",
};

class ConsoleAndSimulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        link = dir.filePath("com9");
        ASSERT_TRUE(simulator.start(TQM_SIM_PATH,
                                    QStringList{"--link",
                                                link,
                                                "--com",
                                                QString::number(kPort),
                                                "--ports-ini",
                                                dir.filePath("ports.ini")}
                                        + kModuleArguments));
        const auto ready = simulator.waitForLine("ready ");
        ASSERT_TRUE(ready) << "the simulator did not come up";
        // The ready line carries the link path, confirming the simulator is on the line named in
        // the port map.
        ASSERT_EQ(*ready, "ready " + link);
        console = std::make_unique<ConsoleOverLine>(dir.filePath("ports.ini"));
        ASSERT_TRUE(console->open(kPort)) << "COM9 from the port map the simulator wrote";
        // Addresses station 17, the --station given in kModuleArguments.
        console->fields.setText(TextField::Slaveaddr, QString::number(kStation));
    }

    ConsoleFields &fields() { return console->fields; }

    QTemporaryDir dir;
    QString link;
    ChildProcess simulator;
    std::unique_ptr<ConsoleOverLine> console;
};

// What only the module does with a write: an offset moves the temperature it reports,
// a disabled channel reads as an error.
class ModuleOnlyWrites : public ConsoleAndSimulator, public ::testing::WithParamInterface<WriteCase>
{};

// In the cases, a CH1 offset of 1.2 is 12 tenths, 0x000C, sent to station 0x00, and CH1 then reads
// 215 + 12 = 227; disabling index 5 writes 0 to 0x0258 + 5 = 0x025D, and CH6 then reads kError.
TEST_P(ModuleOnlyWrites, ChangeWhatTheModuleReports)
{
    test::checkWrite(*console, kStation, GetParam());
}

// clang-format off
const WriteCase kWriteCases[] = {
    {"offsetRaisesTheTemperature", {{ListField::CHx, 0}}, {{TextField::TM_User_revise, "1.2"}}, Command::Command10,
     {0x00, 0x06, 0x02, 0xF8, 0x00, 0x0C}, Command::Command41, -1, 227},
    {"disableOneChannel", {{ListField::CHx, 5}, {ListField::CH_EN, 0}}, {}, Command::Command16,
     {kStation, 0x06, 0x02, 0x5D, 0x00, 0x00}, Command::Command9, -1, kError},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Simulator,
                         ModuleOnlyWrites,
                         ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleAndSimulator, ReEnabledChannelReadsAgainWithItsOffset)
{
    // Disabling all ten channels at once makes CH2 read kError.
    test::checkWrite(*console,
                     kStation,
                     {"disable",
                      {{ListField::CH_EN, 0}},
                      {},
                      Command::Command17,
                      {kStation, 0x10, 0x02, 0x58, 0x00, 0x0A, 0x14, 0, 0, 0, 0, 0, 0, 0,
                       0,        0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0},
                      Command::Command43,
                      -1,
                      kError});
    // -0.5 is -5 tenths, 0xFFFB, written to 0x02F9 for index 1; CH2 still reads kError while
    // disabled.
    test::checkWrite(*console,
                     kStation,
                     {"offset",
                      {{ListField::CHx, 1}},
                      {{TextField::TM_User_revise, "-0.5"}},
                      Command::Command10,
                      {0x00, 0x06, 0x02, 0xF9, 0xFF, 0xFB},
                      Command::Command43,
                      -1,
                      kError});
    // Once enabled, CH2 reads its pinned -3.0 plus the offset: -30 + (-5) = -35 tenths, 0xFFDD.
    test::checkWrite(*console,
                     kStation,
                     {"enable",
                      {{ListField::CHx, 1}, {ListField::CH_EN, 1}},
                      {},
                      Command::Command16,
                      {kStation, 0x06, 0x02, 0x59, 0x00, 0x01},
                      Command::Command43,
                      -1,
                      0xFFDD});
    EXPECT_EQ(fields().text(TextField::PT_T2), "-3.5");
}

TEST_F(ConsoleAndSimulator, NewStationAddressTakesOverRightAfterItsAnswer)
{
    fields().setText(TextField::fhGPRSaddr, "23");
    // The write of 23 to 0x001E is answered by an echo from station 17, so the old address still
    // answers this one request.
    ASSERT_TRUE(console->click(Command::Command21));
    const ByteArray request = AppendCRC({kStation, 0x06, 0x00, 0x1E, 0x00, 23});
    EXPECT_EQ(console->monitorSinceClick(), sentLines(request) + receivedLines(request))
        << "answered from the old address";

    // Afterwards station 17 is silent: the click fails after kSilenceWait and the CH1 field keeps
    // its blank.
    EXPECT_FALSE(console->click(Command::Command41, ConsoleOverLine::kSilenceWait));
    EXPECT_EQ(fields().text(TextField::PT_T1), " ");

    // Addressing the new station 23 works, and reading the station register returns 23.
    fields().setText(TextField::Slaveaddr, "23");
    ASSERT_TRUE(console->click(Command::Command20));
    EXPECT_EQ(fields().text(TextField::fhGPRSaddr), "23");
    // The console's initial station 00 reaches the module whatever its address.
    fields().setText(TextField::Slaveaddr, "0");
    ASSERT_TRUE(console->click(Command::Command41));
    EXPECT_EQ(fields().text(TextField::PT_T1), "21.5");
}

TEST_F(ConsoleAndSimulator, RefusedValueComesBackAsAnExceptionAndChangesNothing)
{
    // 300 is 0x012C; the module answers with function 0x86 (0x06 with the top bit set) and
    // exception code 03, and the station register still reads 17.
    fields().setText(TextField::fhGPRSaddr, "300");
    ASSERT_TRUE(console->click(Command::Command21));
    EXPECT_EQ(console->monitorSinceClick(),
              sentLines(AppendCRC({kStation, 0x06, 0x00, 0x1E, 0x01, 0x2C}))
                  + receivedLines(AppendCRC({kStation, 0x86, 0x03}))
                  + "异常应答: 异常码 03 (illegal data value)\r\n");
    ASSERT_TRUE(console->click(Command::Command20));
    EXPECT_EQ(fields().text(TextField::fhGPRSaddr), "17");
}

TEST_F(ConsoleAndSimulator, OtherStationGetsNoAnswerAndTheFieldStaysBlank)
{
    // Station 18 gets no answer: the monitor holds only the sent request and the click fails after
    // kSilenceWait.
    fields().setText(TextField::Slaveaddr, "18");
    EXPECT_FALSE(console->click(Command::Command41, ConsoleOverLine::kSilenceWait));
    EXPECT_EQ(fields().text(TextField::PT_T1), " ");
    EXPECT_EQ(console->monitorSinceClick(),
              sentLines(AppendCRC({18, 0x03, 0x00, 0x28, 0x00, 0x01})));
}

TEST_F(ConsoleAndSimulator, RestartAnswersAndKeepsTheStoredSettings)
{
    // Stores baud code 6 and a CH3 offset of 2.5 before the restart, so the reads after the boot
    // time show whether both survived.
    ASSERT_TRUE(fields().setListIndex(ListField::bt, 6));
    ASSERT_TRUE(console->click(Command::Command6));
    ASSERT_TRUE(fields().setListIndex(ListField::CHx, 2));
    fields().setText(TextField::TM_User_revise, "2.5");
    ASSERT_TRUE(console->click(Command::Command10));

    ASSERT_TRUE(console->click(Command::Command38));
    const ByteArray request = AppendCRC({kStation, 0x06, 0x00, 0x25, 0x5A, 0xA5});
    EXPECT_EQ(console->monitorSinceClick(), sentLines(request) + receivedLines(request));
    // The module starts its boot time before it answers, so it is over once this much
    // time has passed since the answer arrived.
    std::this_thread::sleep_for(kBootTime);

    ASSERT_TRUE(console->click(Command::Command7));
    EXPECT_EQ(fields().listIndex(ListField::bt), 6);
    // CH3 is pinned at 0, so with the kept offset it reads 0 + 25 tenths, "2.5".
    ASSERT_TRUE(console->click(Command::Command2));
    EXPECT_EQ(fields().text(TextField::PT_T3), "2.5");
}

TEST_F(ConsoleAndSimulator, DeviceTemperatureIsPlausible)
{
    ASSERT_TRUE(console->click(Command::Command37));
    bool isNumber = false;
    const double degrees = fields().text(TextField::device_Temp).toDouble(&isNumber);
    EXPECT_TRUE(isNumber) << fields().text(TextField::device_Temp).toStdString();
    // The simulator's device temperature drifts, so only a range of 20 to 30 degrees is checked.
    EXPECT_GE(degrees, 20.0);
    EXPECT_LE(degrees, 30.0);
    // The answer must begin 11 03 02: station 17 in hexadecimal, function 03, byte count 2 for one
    // register.
    EXPECT_TRUE(console->monitorSinceClick().startsWith(
        sentLines(AppendCRC({kStation, 0x03, 0x00, 0x20, 0x00, 0x01})) + "接收: \r\n11 03 02 "))
        << console->monitorSinceClick().toStdString();
}

TEST_F(ConsoleAndSimulator, RepeatedReadsOfAllChannelsStayInStep)
{
    std::vector<std::chrono::microseconds> delays;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(console->click(Command::Command45)) << "read " << i;
        EXPECT_EQ(fields().text(TextField::PT_T1), "21.5");
        EXPECT_EQ(fields().text(TextField::PT_T10), "19.9");
        delays.push_back(console->lastAnswerDelay());
    }
    // For information only: from the click to the answer's first bytes in the console.
    std::sort(delays.begin(), delays.end());
    // After sorting the 20 delays, index 10 is the upper of the two middle values.
    const auto median = delays[delays.size() / 2].count();
    std::cout << "click to answer on the line, median of 20: " << median << " us" << std::endl;
    // Stored as a property of this test in gtest's report.
    RecordProperty("medianAnswerDelayUs", static_cast<int>(median));
}

TEST_F(ConsoleAndSimulator, AnotherMasterSeesWhatTheConsoleWroteAndTheConsoleWhatItWrote)
{
    // The console writes baud code 7, input type 1, a CH3 offset of 1.5 (15 tenths), and disables
    // CH4.
    ASSERT_TRUE(fields().setListIndex(ListField::bt, 7));
    ASSERT_TRUE(console->click(Command::Command6));
    ASSERT_TRUE(fields().setListIndex(ListField::IN_Type, 1));
    ASSERT_TRUE(console->click(Command::Command31));
    ASSERT_TRUE(fields().setListIndex(ListField::CHx, 2));
    fields().setText(TextField::TM_User_revise, "1.5");
    ASSERT_TRUE(console->click(Command::Command10));
    ASSERT_TRUE(fields().setListIndex(ListField::CHx, 3));
    ASSERT_TRUE(fields().setListIndex(ListField::CH_EN, 0));
    ASSERT_TRUE(console->click(Command::Command16));
    // Closing the console leaves libmodbus alone on the line, so the two masters never interleave.
    console->close();

    {
        const ModbusMaster master = connectMaster(link, kStation);
        ASSERT_TRUE(master) << modbus_strerror(errno);
        EXPECT_EQ(readRegisters(master.get(), reg::BaudCode, 1), std::vector<std::uint16_t>{7});
        EXPECT_EQ(readRegisters(master.get(), reg::InputType, 1), std::vector<std::uint16_t>{1});
        EXPECT_EQ(readRegisters(master.get(), reg::channelOffset(2), 1),
                  std::vector<std::uint16_t>{15});
        EXPECT_EQ(readRegisters(master.get(), reg::channelEnable(3), 1),
                  std::vector<std::uint16_t>{0});
        // CH1 and CH2 as pinned, CH3 is 0 + 15 tenths, and CH4, disabled, reads kError.
        EXPECT_EQ(readRegisters(master.get(), reg::FirstTemperature, 4),
                  (std::vector<std::uint16_t>{215, 0xFFE2, 15, kError}));
        // A write the console did not make; the console must read it back once it reopens the
        // line.
        ASSERT_EQ(modbus_write_register(master.get(), reg::StopBitsCode, 1), 1)
            << modbus_strerror(errno);
    }

    ASSERT_TRUE(console->open(kPort));
    ASSERT_TRUE(console->click(Command::Command65));
    EXPECT_EQ(fields().listIndex(ListField::usart_stop), 1);
}

} // namespace
} // namespace tqm
