// The console against pymodbus's RTU server acting as the module, on a socat pty
// pair. Our encoder and decoder share the codec and the register map; an independent
// server catches a fault they share.
#include "childprocess.h"
#include "consoleharness.h"

#include "support/qtprint.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tqm {
namespace {

using test::ChildProcess;
using test::ConsoleOverLine;
using test::ReadCase;
using test::receivedLines;
using test::sentLines;
using test::WriteCase;

constexpr int kPort = 4;
constexpr std::uint8_t kStation = 1; // the server answers every station alike
constexpr std::uint16_t kError = 0xF800;

// The server's registers at the start of every test.
const QStringList kRegisters = {
    // settings, device temperature, identity
    "1E=23",
    "1F=7",
    "20=251",
    "21=48879",
    "22=2",
    "23=1",
    "DC=1",
    // CH1 … CH10
    "28=215",
    "29=65506",
    "2A=0",
    "2B=300",
    "2C=63488",
    "2D=1",
    "2E=32767",
    "2F=32768",
    "30=65535",
    "31=100",
    // enables: CH2 and CH10 off
    "258=1",
    "259=0",
    "25A=1",
    "25B=1",
    "25C=1",
    "25D=1",
    "25E=1",
    "25F=1",
    "260=1",
    "261=0",
    // offsets of CH1, CH2 and CH10
    "2F8=5",
    "2F9=65531",
    "301=127",
};

class ConsoleAndPymodbus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString moduleEnd = dir.filePath("module");
        const QString consoleEnd = dir.filePath("console");
        ASSERT_TRUE(
            socat.start(TQM_SOCAT,
                        {"pty,raw,echo=0,link=" + moduleEnd, "pty,raw,echo=0,link=" + consoleEnd}))
            << "socat: " << TQM_SOCAT;
        ASSERT_TRUE(test::waitForPath(moduleEnd) && test::waitForPath(consoleEnd))
            << "socat made no pty pair";
        ASSERT_TRUE(server.start(TQM_PYTHON, QStringList{TQM_MODBUS_PEER, moduleEnd} + kRegisters));
        ASSERT_TRUE(server.waitForLine("ready")) << "the pymodbus server did not come up";

        const QString portMap = dir.filePath("ports.ini");
        ASSERT_TRUE(PortDirectory(portMap).setMappedPort(kPort, consoleEnd));
        console = std::make_unique<ConsoleOverLine>(portMap);
        ASSERT_TRUE(console->open(kPort));
        console->fields.setText(TextField::Slaveaddr, QString::number(kStation));
    }

    QTemporaryDir dir;
    ChildProcess socat;
    ChildProcess server;
    std::unique_ptr<ConsoleOverLine> console;
};

class ReadEntriesOnPymodbus :
    public ConsoleAndPymodbus,
    public ::testing::WithParamInterface<ReadCase>
{};

TEST_P(ReadEntriesOnPymodbus, FillTheirFieldsWithTheServersValues)
{
    test::checkRead(*console, kStation, GetParam());
}

// clang-format off
const ReadCase kReadCases[] = {
    {"ch1", Command::Command41, -1, 0x0028, 1, {215}, {{TextField::PT_T1, "21.5"}}, {}},
    {"ch2", Command::Command43, -1, 0x0029, 1, {65506}, {{TextField::PT_T2, "-3.0"}}, {}},
    {"ch3", Command::Command2, -1, 0x002A, 1, {0}, {{TextField::PT_T3, "0.0"}}, {}},
    {"ch4", Command::Command3, -1, 0x002B, 1, {300}, {{TextField::PT_T4, "30.0"}}, {}},
    {"ch5Error", Command::Command8, -1, 0x002C, 1, {kError}, {{TextField::PT_T5, "错误"}}, {}},
    {"ch6", Command::Command9, -1, 0x002D, 1, {1}, {{TextField::PT_T6, "0.1"}}, {}},
    {"ch7Highest", Command::Command12, -1, 0x002E, 1, {32767}, {{TextField::PT_T7, "3276.7"}}, {}},
    {"ch8Lowest", Command::Command13, -1, 0x002F, 1, {32768}, {{TextField::PT_T8, "-3276.8"}}, {}},
    {"ch9", Command::Command14, -1, 0x0030, 1, {65535}, {{TextField::PT_T9, "-0.1"}}, {}},
    {"ch10", Command::Command15, -1, 0x0031, 1, {100}, {{TextField::PT_T10, "10.0"}}, {}},
    {"allChannels", Command::Command45, -1, 0x0028, 10,
     {215, 65506, 0, 300, kError, 1, 32767, 32768, 65535, 100},
     {{TextField::PT_T1, "21.5"}, {TextField::PT_T2, "-3.0"}, {TextField::PT_T3, "0.0"},
      {TextField::PT_T4, "30.0"}, {TextField::PT_T5, "错误"}, {TextField::PT_T6, "0.1"},
      {TextField::PT_T7, "3276.7"}, {TextField::PT_T8, "-3276.8"}, {TextField::PT_T9, "-0.1"},
      {TextField::PT_T10, "10.0"}}, {}},
    {"identity", Command::Command29, -1, 0x0021, 1, {48879}, {{TextField::random_ID, "48879"}}, {}},
    {"deviceTemperature", Command::Command37, -1, 0x0020, 1, {251}, {{TextField::device_Temp, "25.1"}}, {}},
    {"station", Command::Command20, -1, 0x001E, 1, {23}, {{TextField::fhGPRSaddr, "23"}}, {}},
    {"baudCode", Command::Command7, -1, 0x001F, 1, {7}, {}, {{ListField::bt, 7}}},
    {"stopBits", Command::Command65, -1, 0x0022, 1, {2}, {}, {{ListField::usart_stop, 2}}},
    {"parity", Command::Command55, -1, 0x0023, 1, {1}, {}, {{ListField::usart_PS, 1}}},
    {"inputType", Command::Command30, -1, 0x00DC, 1, {1}, {}, {{ListField::IN_Type, 1}}},
    {"offsetCh1", Command::Command11, 0, 0x02F8, 1, {5}, {{TextField::TM_User_revise, "0.5"}}, {}},
    {"offsetCh2", Command::Command11, 1, 0x02F9, 1, {65531}, {{TextField::TM_User_revise, "-0.5"}}, {}},
    {"offsetCh10", Command::Command11, 9, 0x0301, 1, {127}, {{TextField::TM_User_revise, "12.7"}}, {}},
    {"enableCh2IsOnlyEchoed", Command::Command18, 1, 0x0259, 1, {0}, {}, {{ListField::CH_EN, -1}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Pymodbus,
                         ReadEntriesOnPymodbus,
                         ::testing::ValuesIn(kReadCases),
                         [](const auto &info) { return std::string(info.param.name); });

class WriteEntriesOnPymodbus :
    public ConsoleAndPymodbus,
    public ::testing::WithParamInterface<WriteCase>
{};

TEST_P(WriteEntriesOnPymodbus, ChangeTheServersRegister)
{
    test::checkWrite(*console, kStation, GetParam());
}

// clang-format off
const WriteCase kWriteCases[] = {
    {"station", {}, {{TextField::fhGPRSaddr, "42"}}, Command::Command21,
     {kStation, 0x06, 0x00, 0x1E, 0x00, 0x2A}, Command::Command20, -1, 42},
    {"baudCode", {{ListField::bt, 3}}, {}, Command::Command6,
     {kStation, 0x06, 0x00, 0x1F, 0x00, 0x03}, Command::Command7, -1, 3},
    {"stopBits", {{ListField::usart_stop, 1}}, {}, Command::Command64,
     {kStation, 0x06, 0x00, 0x22, 0x00, 0x01}, Command::Command65, -1, 1},
    {"parity", {{ListField::usart_PS, 2}}, {}, Command::Command60,
     {kStation, 0x06, 0x00, 0x23, 0x00, 0x02}, Command::Command55, -1, 2},
    {"inputType", {{ListField::IN_Type, 0}}, {}, Command::Command31,
     {kStation, 0x06, 0x00, 0xDC, 0x00, 0x00}, Command::Command30, -1, 0},
    {"offsetToStationZero", {{ListField::CHx, 4}}, {{TextField::TM_User_revise, "-1.2"}}, Command::Command10,
     {0x00, 0x06, 0x02, 0xFC, 0xFF, 0xF4}, Command::Command11, 4, 0xFFF4},
    {"disableCh1", {{ListField::CHx, 0}, {ListField::CH_EN, 0}}, {}, Command::Command16,
     {kStation, 0x06, 0x02, 0x58, 0x00, 0x00}, Command::Command18, 0, 0},
    {"enableAllChannels", {{ListField::CH_EN, 1}}, {}, Command::Command17,
     {kStation, 0x10, 0x02, 0x58, 0x00, 0x0A, 0x14, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
     Command::Command18, 9, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Pymodbus,
                         WriteEntriesOnPymodbus,
                         ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleAndPymodbus, RestartRequestIsEchoedByTheServer)
{
    ASSERT_TRUE(console->click(Command::Command38));
    const ByteArray request = AppendCRC({kStation, 0x06, 0x00, 0x25, 0x5A, 0xA5});
    EXPECT_EQ(console->monitorSinceClick(), sentLines(request) + receivedLines(request));
}

} // namespace
} // namespace tqm
