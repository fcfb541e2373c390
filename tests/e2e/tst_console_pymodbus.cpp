// The console against pymodbus's RTU server acting as the module, on a socat pty
// pair. Our encoder and decoder share the codec and the register map; an independent
// server catches a fault they share.
#include "childprocess.h"
#include "consoleharness.h"
#include "modulecases.h"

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
constexpr std::uint8_t kStation = test::image::kStation; // the server answers every station alike
constexpr std::uint16_t kDeviceTemperature = 251;
// Beyond the shared module: the device temperature, which the simulator lets drift.
const QStringList kServerOnly = {"20=" + QString::number(kDeviceTemperature)};

class ConsoleAndPymodbus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TQM_HAVE_PYMODBUS_LINE)
            GTEST_SKIP() << "pymodbus or socat is missing";
        ASSERT_TRUE(dir.isValid());
        const QString moduleEnd = dir.filePath("module");
        const QString consoleEnd = dir.filePath("console");
        ASSERT_TRUE(
            socat.start(TQM_SOCAT,
                        {"pty,raw,echo=0,link=" + moduleEnd, "pty,raw,echo=0,link=" + consoleEnd}))
            << "socat: " << TQM_SOCAT;
        ASSERT_TRUE(test::waitForPath(moduleEnd) && test::waitForPath(consoleEnd))
            << "socat made no pty pair";
        ASSERT_TRUE(server.start(TQM_PYTHON,
                                 QStringList{TQM_MODBUS_PEER, moduleEnd} + test::pymodbusRegisters()
                                     + kServerOnly));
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

INSTANTIATE_TEST_SUITE_P(Pymodbus,
                         ReadEntriesOnPymodbus,
                         ::testing::ValuesIn(test::sharedReadCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The simulator's device temperature drifts; the server's stands still.
TEST_F(ConsoleAndPymodbus, DeviceTemperatureFillsItsField)
{
    test::checkRead(*console,
                    kStation,
                    {"deviceTemperature",
                     Command::Command37,
                     -1,
                     0x0020,
                     1,
                     {kDeviceTemperature},
                     {{TextField::device_Temp, "25.1"}},
                     {}});
}

class WriteEntriesOnPymodbus :
    public ConsoleAndPymodbus,
    public ::testing::WithParamInterface<WriteCase>
{};

TEST_P(WriteEntriesOnPymodbus, ChangeTheServersRegister)
{
    test::checkWrite(*console, kStation, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pymodbus,
                         WriteEntriesOnPymodbus,
                         ::testing::ValuesIn(test::sharedWriteCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The server keeps no module rules: a new station address is only stored, so the
// write reads back from the old one.
TEST_F(ConsoleAndPymodbus, StationAddressIsStored)
{
    test::checkWrite(*console,
                     kStation,
                     {"station",
                      {},
                      {{TextField::fhGPRSaddr, "42"}},
                      Command::Command21,
                      {kStation, 0x06, 0x00, 0x1E, 0x00, 0x2A},
                      Command::Command20,
                      -1,
                      42});
}

TEST_F(ConsoleAndPymodbus, RestartRequestIsEchoedByTheServer)
{
    ASSERT_TRUE(console->click(Command::Command38));
    const ByteArray request = AppendCRC({kStation, 0x06, 0x00, 0x25, 0x5A, 0xA5});
    EXPECT_EQ(console->monitorSinceClick(), sentLines(request) + receivedLines(request));
}

} // namespace
} // namespace tqm
