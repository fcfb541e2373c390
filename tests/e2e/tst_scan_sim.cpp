// SPDX-License-Identifier: GPL-3.0-or-later
// The scanner over real virtual lines: COM1 is a silent line, COM2 the simulator.
// The console's timers run on a virtual clock; the simulator answers in real time.
#include "childprocess.h"

#include "scan/cautocomm.h"
#include "serial/ccomm.h"
#include "serial/portdirectory.h"
#include "serial/qtseriallibrary.h"
#include "support/memoryview.h"
#include "support/pty.h"
#include "support/qtprint.h"
#include "support/virtualclock.h"
#include "ui/consolecontroller.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <termios.h>
#include <thread>

namespace tqm {
namespace {

using namespace std::chrono_literals;

// The main window's logic over the real serial library and the port map, with
// in-memory widgets; its timers run on a virtual clock.
struct ConsoleOnVirtualClock
{
    explicit ConsoleOnVirtualClock(const QString &portMap)
        : library(PortDirectory(portMap))
    {
        controller.Load();
    }

    test::VirtualClock clock;
    test::VirtualTimer timerPCComm{clock};
    test::VirtualTimer timer1{clock, 300};
    QtSerialLibrary library;
    test::MemoryView view;
    test::MemorySettings settings;
    test::CountingPump pump;
    ConsoleController controller{view,
                                 timerPCComm,
                                 timer1,
                                 test::platform(clock, library, pump, settings)};
};

TEST(ScanOverVirtualLines, FindsTheSimulatorOnCom2AndLeavesThePortClosed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString portMap = dir.filePath("ports.ini");
    test::PtyPair silentLine; // COM1: opens, never answers
    ASSERT_TRUE(silentLine.isValid());
    ASSERT_TRUE(PortDirectory(portMap).setMappedPort(1, silentLine.slavePath()));
    // COM2 is the simulator's: mapped to its link before it starts, so that no serial
    // device of this machine has the number (the simulator takes none that one has).
    ASSERT_TRUE(PortDirectory(portMap).setMappedPort(2, dir.filePath("com2")));

    test::ChildProcess simulator;
    ASSERT_TRUE(
        simulator.start(TQM_SIM_PATH,
                        {"--link", dir.filePath("com2"), "--com", "2", "--ports-ini", portMap}));
    ASSERT_TRUE(simulator.waitForLine("ready ")) << "the simulator did not come up";

    ConsoleOnVirtualClock console(portMap);
    test::VirtualClock &clock = console.clock;
    test::MemoryView &view = console.view;
    ConsoleController &controller = console.controller;
    ASSERT_EQ(view.consoleFields.listItems(ListField::ComboPort).mid(0, 2),
              QStringList({"COM1", "COM2"}));
    view.consoleFields.setListIndex(ListField::ComboPort, 0);

    controller.StartScanClicked();
    // Virtual time runs five times faster than real time, so the simulator's answer
    // (a few real milliseconds) comes well inside the 1200 ms answer timer at 300 bit/s.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (controller.scanner() && std::chrono::steady_clock::now() < deadline) {
        clock.advance(10);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(controller.scanner(), nullptr) << "the scan did not end";

    const QString log = view.consoleMonitor.text();
    EXPECT_TRUE(log.contains("完成检测: COM-1, 波特率 = 38400, 通讯超时\r\n"
                             "开始检测: COM-1, 波特率 = 56000\r\n"
                             "完成检测: COM-1, 波特率 = 56000, 通讯超时\r\n"
                             "开始检测: COM-2, 波特率 = 300\r\n"
                             "收到: \r\n    00 03 0A "))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith("完成检测: COM-2, 波特率 = 300, 通讯正常\r\n检测完成!\r\n"))
        << log.toStdString();
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM2");
    EXPECT_FALSE(controller.comm()->PortOpen());
    EXPECT_TRUE(view.enabled[PanelControl::Command1]);
    // COM1 got the probe at each of its eight rates, and nothing at 56000.
    const ByteArray probe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    ByteArray eightProbes;
    for (int i = 0; i < 8; ++i)
        eightProbes.insert(eightProbes.end(), probe.begin(), probe.end());
    EXPECT_EQ(silentLine.read(eightProbes.size() + 1, 200ms), eightProbes);
}

// A module at 9600 bit/s on COM1, played by the test on the far end of a
// pseudo-terminal: it answers the probe only while the console's side of the line
// runs at its rate, as on a real line, and its answer is in once probe and answer
// have crossed the wire. Everything runs on the virtual clock; nothing sleeps.
TEST(ScanOverVirtualLines, FindsAModuleAtItsOwnRate)
{
    const ByteArray probe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
    const ByteArray answer
        = {0x00, 0x03, 0x0A, 0x72, 0x05, 0x01, 0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x8B};
    constexpr int kModuleRate = 9600;
    const int wireMs = static_cast<int>(
        std::ceil((probe.size() + answer.size()) * 10 * 1000.0 / kModuleRate));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString portMap = dir.filePath("ports.ini");
    test::PtyPair line;
    ASSERT_TRUE(line.isValid());
    ASSERT_TRUE(PortDirectory(portMap).setMappedPort(1, line.slavePath()));

    ConsoleOnVirtualClock console(portMap);
    test::VirtualClock &clock = console.clock;
    test::MemoryView &view = console.view;
    ConsoleController &controller = console.controller;
    test::VirtualTimer answerArrival(clock);

    auto arrives = answerArrival.Tick.subscribe([&] {
        answerArrival.stop();
        line.write(answer);
    });
    int probes = 0;
    auto hears = controller.comm()->OnSend.subscribe([&](const ByteArray &) {
        termios lineSettings{};
        ASSERT_EQ(tcgetattr(line.masterFd(), &lineSettings), 0); // the console's side
        ASSERT_EQ(line.read(probe.size(), 1s), probe);
        ++probes;
        if (cfgetospeed(&lineSettings) == B9600) {
            answerArrival.setInterval(wireMs);
            answerArrival.start();
        }
    });

    controller.StartScanClicked();
    for (int step = 0; step < 600 && controller.scanner(); ++step)
        clock.advance(100);
    ASSERT_EQ(controller.scanner(), nullptr) << "the scan did not end";

    const QString log = view.consoleMonitor.text();
    EXPECT_TRUE(log.endsWith("完成检测: COM-1, 波特率 = 4800, 通讯超时\r\n"
                             "开始检测: COM-1, 波特率 = 9600\r\n"
                             "收到: \r\n    "
                             + QString::fromStdString(GetHEXString(answer))
                             + "\r\n完成检测: COM-1, 波特率 = 9600, 通讯正常\r\n检测完成!\r\n"))
        << log.toStdString();
    EXPECT_EQ(probes, 6) << "300 to 9600";
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM1");
    EXPECT_EQ(view.consoleFields.listText(ListField::Combt), "9600");
    EXPECT_FALSE(controller.comm()->PortOpen());
}

} // namespace
} // namespace tqm
