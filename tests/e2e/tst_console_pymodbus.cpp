// SPDX-License-Identifier: GPL-3.0-or-later
// The console against pymodbus's RTU server acting as the module, on a socat pty
// pair: what only the server shows. The shared tables run in tst_console_peers.cpp.
#include "modulecases.h"
#include "modulepeers.h"

#include "support/qtprint.h"

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::receivedLines;
using test::sentLines;

constexpr std::uint8_t kStation = test::image::kStation; // the server answers every station alike
constexpr std::uint16_t kDeviceTemperature = 251;
// Beyond the shared module: the device temperature, which the simulator lets drift.
const QStringList kServerOnly = {"20=" + QString::number(kDeviceTemperature)};

class ConsoleAndPymodbus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::peerAvailable(test::Peer::Pymodbus))
            GTEST_SKIP() << "pymodbus or socat is missing";
        ASSERT_TRUE(module.start(test::Peer::Pymodbus, kServerOnly));
        console = &module.console();
    }

    test::PeerModule module;
    test::ConsoleOverLine *console = nullptr;
};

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
