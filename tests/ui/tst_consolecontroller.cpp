// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/consolecontroller.h"

#include "protocol/continuousreading.h"
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryview.h"
#include "support/qtprint.h"
#include "support/rowname.h"
#include "support/scriptedmodule.h"
#include "support/virtualclock.h"

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::CountingPump;
using test::FakeSerialLibrary;
using test::MemorySettings;
using test::MemoryView;
using test::SioCall;
using test::VirtualClock;
using test::VirtualTimer;

// Each test starts from a fresh harness and calls load() itself, so a test can first put values
// into settings or choose the port list that load() finds; view, controller, library, settings,
// clock and the timers all come from the harness.
class ControllerFixture : public ::testing::Test, protected test::ControllerHarness
{
protected:
    // Shorthand for the console's list and text fields held by the memory view.
    ConsoleFields &fields() { return view.consoleFields; }

public:
    // The enabled state of the three controls that follow the port; the defaulted == lets one
    // EXPECT_EQ compare the whole panel.
    struct PanelState
    {
        bool comboPort, open, close;
        bool operator==(const PanelState &) const = default;
    };

protected:
    // Reads the three flags straight from the view's enabled map, so it shows what the controller
    // last set.
    PanelState panel()
    {
        return {view.enabled[PanelControl::ComboPort],
                view.enabled[PanelControl::cmdOpenPort],
                view.enabled[PanelControl::cmdClosePort]};
    }
};

// Closed port: the port list and Open are enabled and Close is not; kOpen is the exact reverse.
constexpr ControllerFixture::PanelState kClosed{true, true, false};
constexpr ControllerFixture::PanelState kOpen{false, false, true};

// With the default port list, load() selects the first port and the first rate entry and leaves
// the panel closed. The 50 ms poll timer is set up but does not run until a port opens.
TEST_F(ControllerFixture, FirstStart)
{
    load();
    EXPECT_EQ(fields().listItems(ListField::ComboPort), QStringList({"COM1", "COM3", "COM12"}));
    EXPECT_EQ(fields().listIndex(ListField::ComboPort), 0);
    EXPECT_EQ(fields().listText(ListField::Combt), "不支持");
    EXPECT_EQ(fields().listIndex(ListField::StopBit), 0);
    EXPECT_EQ(fields().listIndex(ListField::Parity), 0);
    EXPECT_EQ(panel(), kClosed);
    EXPECT_TRUE(controller.state().AllowMonitor);
    EXPECT_EQ(controller.state().PendingRequest, 0);
    EXPECT_FALSE(timerPCComm.isActive());
    EXPECT_EQ(timerPCComm.interval(), 50);
    EXPECT_TRUE(view.messageBox.shown.empty());
}

// An empty port list shows one information box at load. A later Open click reaches neither the
// library nor the settings.
TEST_F(ControllerFixture, NoPortAtAll)
{
    load({});
    EXPECT_EQ(view.messageBox.shown,
              (std::vector<test::ShownMessage>{{"警告", "未发现串口!", MessageIcon::Information}}));
    EXPECT_TRUE(fields().listItems(ListField::ComboPort).isEmpty());
    controller.OpenPortClicked();
    EXPECT_TRUE(library.calls().empty());
    EXPECT_TRUE(settings.values.empty());
}

// One Open click: the list positions it selects, the ports the library will let open, and the
// outcome.
struct OpenRow
{
    const char *name;
    // Index into the port list {COM1, COM3, COM12, COM100} that the test loads.
    int portEntry;
    // Index into the rate list; indices 0, 1, 8 and 9 never reach sio_open.
    int combt;
    std::set<std::int32_t> openable; // ports that open when clicked
    std::int32_t expectedPort;       // 0: the library is not asked
    bool opens;
};

class OpenClick : public ControllerFixture, public ::testing::WithParamInterface<OpenRow>
{};

// Trace for com12At9600: entry 2 is COM12, so sio_open gets 12 and the port opens. Both positions
// are written to settings even when no open is tried, as in rate43000. Command1 is disabled after
// every click, and Close enables it again.
TEST_P(OpenClick, PanelFollowsThePortAndBothPositionsAreStored)
{
    const OpenRow &row = GetParam();
    load({1, 3, 12, 100});
    library.openablePorts = row.openable;
    fields().setListIndex(ListField::ComboPort, row.portEntry);
    fields().setListIndex(ListField::Combt, row.combt);
    controller.OpenPortClicked();
    const auto opens = library.callsNamed("sio_open");
    if (row.expectedPort) {
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].args[0], row.expectedPort);
    } else {
        EXPECT_TRUE(opens.empty());
    }
    EXPECT_EQ(controller.comm()->PortOpen(), row.opens);
    EXPECT_EQ(panel(), row.opens ? kOpen : kClosed);
    EXPECT_FALSE(view.enabled[PanelControl::Command1]);
    EXPECT_EQ(settings.values["Config/ComPort"], QString::number(row.portEntry));
    EXPECT_EQ(settings.values["Config/Baudrate"], QString::number(row.combt));
    EXPECT_TRUE(view.messageBox.shown.empty());

    controller.ClosePortClicked();
    EXPECT_EQ(panel(), kClosed);
    EXPECT_TRUE(view.enabled[PanelControl::Command1]);
}

// portRefuses picks entry 1 (COM3) while no port is openable, so sio_open(3) is tried, fails and
// leaves the panel closed.
INSTANTIATE_TEST_SUITE_P(Controller,
                         OpenClick,
                         ::testing::Values(OpenRow{"com12At9600", 2, 5, {12}, 12, true},
                                           OpenRow{"com100At115200", 3, 11, {100}, 100, true},
                                           OpenRow{"portRefuses", 1, 5, {}, 3, false},
                                           OpenRow{"rate43000", 0, 8, {1}, 0, false},
                                           OpenRow{"rate56000", 0, 9, {1}, 0, false},
                                           OpenRow{"notARateFirst", 0, 0, {1}, 0, false},
                                           OpenRow{"notARateSecond", 0, 1, {1}, 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// COM3 at rate entry 5 with stop-bit entry 1 and parity entry 2 must give exactly one sio_ioctl,
// with the port first.
TEST_F(ControllerFixture, OpenPassesStopBitsAndParity)
{
    load();
    fields().setListIndex(ListField::ComboPort, 1);
    fields().setListIndex(ListField::Combt, 5);
    fields().setListIndex(ListField::StopBit, 1);
    fields().setListIndex(ListField::Parity, 2);
    controller.OpenPortClicked();
    EXPECT_EQ(library.callsNamed("sio_ioctl"), (std::vector<SioCall>{{"sio_ioctl", {3, 12, 31}}}));
}

// A list index of -1 means no port is selected; the click then stores nothing and leaves Command1
// enabled.
TEST_F(ControllerFixture, OpenWithNothingSelectedDoesNothing)
{
    load();
    fields().setListIndex(ListField::ComboPort, -1);
    controller.OpenPortClicked();
    EXPECT_TRUE(library.calls().empty());
    EXPECT_TRUE(settings.values.empty());
    EXPECT_TRUE(view.enabled[PanelControl::Command1]);
}

// A nullopt field means that key is absent from settings before load.
struct StoredRow
{
    const char *name;
    std::optional<QString> comPort, baudrate;
    int portEntry; // selected ComboPort entry after load
    int combt;
};

class StoredPositions : public ControllerFixture, public ::testing::WithParamInterface<StoredRow>
{};

// Settings are written before load() so that load reads them. The rows show the rules: blanks
// around a number are ignored, and text that is not a whole number gives 0. A port entry past the
// three loaded ports, or a negative one, leaves no port selected. A rate of 12 or of -1 falls back
// to entry 0.
TEST_P(StoredPositions, RestoredAtLoad)
{
    if (GetParam().comPort)
        settings.values["Config/ComPort"] = *GetParam().comPort;
    if (GetParam().baudrate)
        settings.values["Config/Baudrate"] = *GetParam().baudrate;
    load();
    EXPECT_EQ(fields().listIndex(ListField::ComboPort), GetParam().portEntry);
    EXPECT_EQ(fields().listIndex(ListField::Combt), GetParam().combt);
}

INSTANTIATE_TEST_SUITE_P(Controller,
                         StoredPositions,
                         ::testing::Values(StoredRow{"absent", std::nullopt, std::nullopt, 0, 0},
                                           StoredRow{"theOpenedEntry", "2", "11", 2, 11},
                                           StoredRow{"firstEntry", "0", "5", 0, 5},
                                           StoredRow{"entryGone", "3", "7", -1, 7},
                                           StoredRow{"negativeEntry", "-1", "2", -1, 2},
                                           StoredRow{"notWholeNumbers", "1.5", "x", 0, 0},
                                           StoredRow{"baudBeyondList", "1", "12", 1, 0},
                                           StoredRow{"baudNegative", "1", "-1", 1, 0},
                                           StoredRow{"blanksAround", " 1 ", " 3", 1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// Unload closes COM12 before a second controller, sharing the clock, library, pump and settings,
// loads and restores entry 2 and entry 10 by their texts.
TEST_F(ControllerFixture, SettingsRoundTripThroughAnOpenAndARestart)
{
    load();
    fields().setListIndex(ListField::ComboPort, 2);
    fields().setListIndex(ListField::Combt, 10);
    controller.OpenPortClicked();
    controller.Unload();

    VirtualTimer poll2{clock}, response2{clock, 300};
    MemoryView view2;
    ConsoleController restarted{view2,
                                poll2,
                                response2,
                                test::platform(clock, library, pump, settings)};
    restarted.Load();
    EXPECT_EQ(view2.consoleFields.listText(ListField::ComboPort), "COM12");
    EXPECT_EQ(view2.consoleFields.listText(ListField::Combt), "57600");
}

// With no ports the stored port position is skipped and the list stays at -1, yet the stored rate
// 6 is still applied.
TEST_F(ControllerFixture, NoPortsMeansTheStoredPortIsNotRead)
{
    settings.values["Config/ComPort"] = "1";
    settings.values["Config/Baudrate"] = "6";
    load({});
    EXPECT_EQ(fields().listIndex(ListField::ComboPort), -1);
    EXPECT_EQ(fields().listIndex(ListField::Combt), 6);
}

// The rows run in order, each from the state the one before left. Choosing entry 8 or 9 leaves the
// index at 5; every other choice, -1 included, stays as chosen.
TEST_F(ControllerFixture, GuardKeepsBaudListOff43000And56000)
{
    load();
    const std::pair<int, int> rows[] = {{8, 5}, {9, 5}, {7, 7}, {10, 10}, {-1, -1}, {0, 0}};
    for (const auto &[chosen, kept] : rows) {
        fields().setListIndex(ListField::bt, chosen);
        EXPECT_EQ(fields().listIndex(ListField::bt), kept) << chosen;
    }
    controller.BaudListEdited();
    EXPECT_EQ(fields().listIndex(ListField::bt), 0);
}

// Each append adds its text followed by CRLF. After load the monitor already holds the 43000
// notice. Clearing leaves a single space, which later appends follow.
TEST_F(ControllerFixture, ClearAndAppendMonitor)
{
    load();
    controller.AppendMonitor("abc");
    EXPECT_EQ(view.consoleMonitor.text(), "本软件不支持43000波特率\r\nabc\r\n");
    controller.ClearMonitorClicked();
    EXPECT_EQ(view.consoleMonitor.text(), " ");
    controller.AppendMonitor("abc");
    EXPECT_EQ(view.consoleMonitor.text(), " abc\r\n");
}

// The library answers only the exact frame shown, so a different request would leave PT_T3 blank.
// The field stays " " until virtual time passes and the answer is read. After that the monitor
// ends with the sent and received frames in hex.
TEST_F(ControllerFixture, ButtonClickToDecodedFieldAndMonitor)
{
    load();
    fields().setText(TextField::Slaveaddr, "1");
    fields().setListIndex(ListField::ComboPort, 0);
    fields().setListIndex(ListField::Combt, 5);
    controller.OpenPortClicked();
    library.onWrite = [&](std::int32_t, const ByteArray &request) {
        if (GetHEXString(request) == "01 03 00 2A 00 01 A5 C2")
            library.queueReceived({0x01, 0x03, 0x02, 0x00, 0xFD, 0x79, 0xC5});
    };
    controller.CommandClicked(Command::Command2);
    EXPECT_EQ(fields().text(TextField::PT_T3), " ");
    clock.advance(500);
    EXPECT_EQ(fields().text(TextField::PT_T3), "25.3");
    EXPECT_TRUE(view.consoleMonitor.text().endsWith(
        "发送: \r\n01 03 00 2A 00 01 A5 C2\r\n接收: \r\n01 03 02 00 FD 79 C5\r\n"));
}

// Starts each test with COM3 open at rate entry 5 for slave 1. It records how long the monitor
// text is, so that checks see only the lines added after the loss.
class LostLine : public ControllerFixture
{
protected:
    void SetUp() override
    {
        load();
        fields().setText(TextField::Slaveaddr, "1");
        fields().setListIndex(ListField::ComboPort, 1); // COM3
        fields().setListIndex(ListField::Combt, 5);
        controller.OpenPortClicked();
        ASSERT_EQ(panel(), kOpen);
        m_monitorMark = view.consoleMonitor.text().size();
    }
    // Monitor text added since SetUp, cut off at the recorded length.
    QString monitorSinceLoss() const { return view.consoleMonitor.text().mid(m_monitorMark); }

    // After a loss: the panel is closed, the monitor says so once, a request says the
    // port is not open, and 打开 works again.
    void expectClosedAndReopenable()
    {
        EXPECT_FALSE(controller.comm()->PortOpen());
        EXPECT_EQ(panel(), kClosed);
        EXPECT_EQ(monitorSinceLoss(), "串口已断开!\r\n");

        // Cleared so that callsNamed below sees only what the refused command did.
        library.clearCalls();
        controller.CommandClicked(Command::Command41);
        EXPECT_TRUE(library.callsNamed("sio_write").empty());
        EXPECT_EQ(view.messageBox.shown,
                  (std::vector<test::ShownMessage>{
                      {"TQM7205", "串口未打开!", MessageIcon::Information}}));
        // The refusal goes to a message box and adds nothing to the monitor.
        EXPECT_EQ(monitorSinceLoss(), "串口已断开!\r\n");

        // The lost line does not stay lost, so a plain Open click must bring the panel back to
        // kOpen.
        controller.OpenPortClicked();
        EXPECT_TRUE(controller.comm()->PortOpen()) << "the device is back";
        EXPECT_EQ(panel(), kOpen);
    }

private:
    // Monitor length at the end of SetUp.
    qsizetype m_monitorMark = 0;
};

// One 50 ms step is one tick of the poll timer (interval 50), enough for the poll to notice the
// lost line.
TEST_F(LostLine, FoundByThePoll)
{
    library.loseLine(3);
    clock.advance(50);
    expectClosedAndReopenable();
}

// The line drops inside the write itself, so no "发送" header may reach the monitor. The hook is
// removed before the reopen so that nothing drops the line again.
TEST_F(LostLine, FoundByTheWriteOfARequest)
{
    library.onWrite = [this](std::int32_t port, const ByteArray &) { library.loseLine(port); };
    controller.CommandClicked(Command::Command41);
    EXPECT_FALSE(monitorSinceLoss().contains("发送")) << "nothing went out";
    library.onWrite = nullptr;
    expectClosedAndReopenable();
}

// Unload closes COM1, stops the poll and drops the comm object. The queued byte and 2000 ms of
// ticks must then find both timers' Tick signals with no subscriber left.
TEST_F(ControllerFixture, UnloadClosesThePortAndSilencesEverything)
{
    load();
    fields().setListIndex(ListField::Combt, 5);
    controller.OpenPortClicked();
    ASSERT_TRUE(library.isOpen(1));
    controller.Unload();
    EXPECT_FALSE(library.isOpen(1));
    EXPECT_FALSE(timerPCComm.isActive());
    EXPECT_EQ(controller.comm(), nullptr);
    library.queueReceived({0x01});
    timer1.start();
    clock.advance(2000);
    EXPECT_EQ(timer1.Tick.subscriberCount(), 0u);
    EXPECT_EQ(timerPCComm.Tick.subscriberCount(), 0u);
}

// Continuous reading over the whole controller: started by 开始 at the interval of the
// list, stopped with a line in the monitor by each of the ways the line goes away.
class ReadingController : public ControllerFixture
{
protected:
    // Each test starts with COM3 open at rate entry 5 for slave 1, ready for a continuous reading.
    void SetUp() override
    {
        load();
        fields().setText(TextField::Slaveaddr, "1");
        fields().setListIndex(ListField::ComboPort, 1); // COM3
        fields().setListIndex(ListField::Combt, 5);
        controller.OpenPortClicked();
        ASSERT_TRUE(controller.comm()->PortOpen());
    }
    // Uses the same clock and library, and records with timesOf each frame the controller sends.
    test::ScriptedModule module{clock, library};
};

// One way the reading stops, and the last monitor line it must leave.
struct StopRow
{
    std::string name;
    // What takes the line away.
    std::function<void(ConsoleController &, test::FakeSerialLibrary &, VirtualClock &)> act;
    QString line; // the monitor's last line
};

// Lets gtest print a row by its name; the std::function member has nothing readable to print.
void PrintTo(const StopRow &row, std::ostream *out)
{
    *out << row.name;
}

class ReadingStops : public ReadingController, public ::testing::WithParamInterface<StopRow>
{};

// Entry 0 is 0.5 s, and exactly three read frames must have gone out by 1200 ms. After each stop,
// 5000 ms more must add no frame.
TEST_P(ReadingStops, AndSaysSo)
{
    controller.ReadingClicked(0); // 0.5 秒
    ASSERT_TRUE(view.readingRunning);
    clock.advance(1200);
    const std::size_t sent = module.timesOf("01 03 00 28 00 0A").size();
    ASSERT_EQ(sent, 3u);

    GetParam().act(controller, library, clock);
    EXPECT_FALSE(view.readingRunning);
    // reading() may be null once stopped, so null and "not running" both pass.
    EXPECT_FALSE(controller.reading() && controller.reading()->IsRunning());
    EXPECT_TRUE(view.consoleMonitor.text().endsWith(GetParam().line + "\r\n"))
        << view.consoleMonitor.text().toStdString();
    clock.advance(5000);
    EXPECT_EQ(module.timesOf("01 03 00 28 00 0A").size(), sent);
}

INSTANTIATE_TEST_SUITE_P(
    Controller,
    ReadingStops,
    ::testing::Values(
        StopRow{"stopClicked",
                [](ConsoleController &console, auto &, auto &) { console.ReadingClicked(0); },
                "连续读取停止: 间隔 0.5 秒"},
        StopRow{"portClosed",
                [](ConsoleController &console, auto &, auto &) { console.ClosePortClicked(); },
                "串口已关闭, 连续读取停止: 间隔 0.5 秒"},
        StopRow{"lineLost",
                [](ConsoleController &, test::FakeSerialLibrary &line, VirtualClock &clock) {
                    // Takes COM3 away; the next 50 ms poll tick finds it.
                    line.loseLine(3);
                    clock.advance(50);
                },
                "串口已断开, 连续读取停止: 间隔 0.5 秒"},
        StopRow{"scanStarted",
                [](ConsoleController &console, auto &, auto &) { console.StartScanClicked(); },
                "开始自动查找, 连续读取停止: 间隔 0.5 秒"},
        StopRow{"windowClosed",
                [](ConsoleController &console, auto &, auto &) { console.Unload(); },
                "窗口关闭, 连续读取停止: 间隔 0.5 秒"}),
    test::RowNamedBy<&StopRow::name>());

// Command41 is clicked 100 ms into a reading at entry 1. Its frame must not go out at once, but
// must go out exactly once by 1000 ms, so the click is queued behind the reading rather than
// crossing it. PT_T1 then shows "0.0".
TEST_F(ReadingController, ClicksGoThroughTheReadingAndNeverCrossIt)
{
    controller.ReadingClicked(1);
    clock.advance(100);
    controller.CommandClicked(Command::Command41);
    EXPECT_TRUE(module.timesOf("01 03 00 28 00 01").empty());
    clock.advance(900);
    EXPECT_EQ(module.timesOf("01 03 00 28 00 01").size(), 1u);
    EXPECT_EQ(fields().text(TextField::PT_T1), "0.0");
}

// Closing may itself show boxes, so they are cleared first; the start must then leave exactly one
// box and no running reading.
TEST_F(ReadingController, StartWithThePortClosedSaysSo)
{
    controller.ClosePortClicked();
    view.messageBox.shown.clear();
    controller.ReadingClicked(1);
    EXPECT_FALSE(view.readingRunning);
    EXPECT_EQ(view.messageBox.shown,
              (std::vector<test::ShownMessage>{
                  {"TQM7205", "串口未打开!", MessageIcon::Information}}));
}

// The interval is stored as its list position; 7 is no entry, so the stored "4" stays. On restart
// "4" and "6" are shown as stored, and "7", "-1" and "x" all fall back to 1. A fresh view and
// fresh timers are used for each value, but the settings are shared.
TEST_F(ControllerFixture, ReadingIntervalIsKeptBesideThePortAndRate)
{
    load();
    EXPECT_EQ(view.readingInterval, kDefaultIntervalPosition) << "a first start reads every second";
    controller.ReadingIntervalChosen(4);
    EXPECT_EQ(settings.values["Config/ReadingInterval"], "4");
    controller.ReadingIntervalChosen(7); // no such entry
    EXPECT_EQ(settings.values["Config/ReadingInterval"], "4");

    for (const auto &[stored, shown] :
         std::vector<std::pair<QString, int>>{{"4", 4}, {"6", 6}, {"7", 1}, {"-1", 1}, {"x", 1}}) {
        settings.values["Config/ReadingInterval"] = stored;
        VirtualTimer poll2{clock}, response2{clock, 300};
        test::MemoryView view2;
        ConsoleController restarted{view2,
                                    poll2,
                                    response2,
                                    test::platform(clock, library, pump, settings)};
        restarted.Load();
        EXPECT_EQ(view2.readingInterval, shown) << stored.toStdString();
    }
}

} // namespace
} // namespace tqm
