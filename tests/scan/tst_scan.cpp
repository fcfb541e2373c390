// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/cautocomm.h"

#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryview.h"
#include "support/qtprint.h"
#include "support/virtualclock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tqm {
namespace {

using test::CountingPump;
using test::FakeSerialLibrary;
using test::MemorySettings;
using test::MemoryView;
using test::VirtualClock;
using test::VirtualTimer;

// The exact frame every scanner try writes; tests compare library.written() and
// cAutoComm::ProbeFrame() with it, and the fake module answers only a write equal to it.
const ByteArray kProbe = {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
// The 15 bytes the fake module queues as its answer; the scanner's log shows them through
// GetHEXString, and wireTimeMs counts them together with the 8 probe bytes.
const ByteArray kModuleAnswer
    = {0x00, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x16, 0x94};
// Rates that get a probe; 56000 is refused without one and ends the port.
const int kProbedRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// The line the scanner writes to the console monitor as a try begins; tests compare the log
// character for character, so the wording and the trailing CR LF must match what the scanner
// writes.
QString startLine(int port, int rate)
{
    return QString("开始检测: COM-%1, 波特率 = %2\r\n").arg(port).arg(rate);
}

// The line that closes a try; ok picks the text for an answered try, otherwise the text for a
// timed-out one. The scanner also writes it with port 0 and rate 0 when an answer is announced
// before its first try.
QString endLine(int port, int rate, bool ok)
{
    return QString("完成检测: COM-%1, 波特率 = %2, %3\r\n")
        .arg(port)
        .arg(rate)
        .arg(ok ? "通讯正常" : "通讯超时");
}

// Whole log of a port that opens but never answers: a start and end pair per probed rate, then the
// 56000 try, which logs both lines without writing a probe and ends the port, so 57600 and 115200
// are never tried.
QString unansweredPort(int port)
{
    QString log;
    for (int rate : kProbedRates)
        log += startLine(port, rate) + endLine(port, rate, false);
    return log + startLine(port, 56000) + endLine(port, 56000, false);
}

// A port that fails to open logs only its 300 try, and the scan moves on to the next port.
QString absentPort(int port)
{
    return startLine(port, 300) + endLine(port, 300, false);
}

// Drives the scan through the harness members view, controller, library, clock, timer1 and pump,
// and adds a fake module that answers the probe.
class ScanFixture : public ::testing::Test, protected test::ControllerHarness
{
protected:
    // The log since the scan started.
    QString scanLog() const { return view.consoleMonitor.text().mid(m_logStart); }

    // Marks where the log stands before the click, so scanLog holds only the scanner's output and
    // not text written by load or by an earlier OpenPortClicked.
    void startScan()
    {
        m_logStart = view.consoleMonitor.text().size();
        controller.StartScanClicked();
    }

    // A module on `port` that answers the probe at `rate`; its answer has arrived
    // whole `answerAfterMs` after the probe was written.
    void moduleOn(std::int32_t port, std::int32_t rate, int answerAfterMs = 0)
    {
        // Captures the arguments by value because the hook runs long after moduleOn returns. A
        // write counts only if it goes to port, while the library's current baud equals rate, and
        // carries the probe; every other write is ignored, so the module stays silent at other
        // ports and rates.
        library.onWrite = [=, this](std::int32_t writtenPort, const ByteArray &bytes) {
            if (writtenPort != port || library.currentBaud() != rate || bytes != kProbe)
                return;
            // With no delay the answer is queued inside the write itself, so the next poll reads
            // it.
            if (answerAfterMs == 0) {
                library.queueReceived(kModuleAnswer);
                return;
            }
            // Restarting the one timer leaves only the newest probe's answer pending; the Tick
            // handler stops the timer so it fires once.
            m_answerArrival.setInterval(answerAfterMs);
            m_answerArrival.start();
        };
    }

private:
    // Console text length when the scan started; scanLog cuts from here.
    qsizetype m_logStart = 0;
    // Declared before m_answerArrives, so the timer is already built when the member initializer
    // below subscribes to its Tick.
    VirtualTimer m_answerArrival{clock};
    // Held as a member so the handler lives as long as the fixture; it queues the answer once the
    // delay set in moduleOn has run out.
    Subscription m_answerArrives = m_answerArrival.Tick.subscribe([this] {
        m_answerArrival.stop();
        library.queueReceived(kModuleAnswer);
    });
};

// Probe and answer on the wire, ten bits a byte.
int wireTimeMs(int rate)
{
    // Example at 9600: (8 + 15) bytes × 10 bits × 1000 / 9600 = 23.96, rounded up to 24 ms; at 300
    // the same sum gives 767 ms.
    return static_cast<int>(std::ceil((kProbe.size() + kModuleAnswer.size()) * 10 * 1000.0 / rate));
}

TEST_F(ScanFixture, NoModuleWithPortsOneAndTwoPresent)
{
    // Only ports 1 and 2 open in the fake library; the scan still tries ports 3 to 16, and each of
    // these fails at sio_open.
    load({1, 2});
    startScan();
    // Command1 stays disabled and the controller stays in Scanning until the scan ends.
    EXPECT_FALSE(view.enabled[PanelControl::Command1]);
    EXPECT_EQ(controller.state().PendingRequest, Pending::Scanning);
    // 60 s is enough for every try on all 16 ports.
    clock.advance(60000);

    QString expected = unansweredPort(1) + unansweredPort(2);
    for (int port = 3; port <= 16; ++port)
        expected += absentPort(port);
    // One final line follows the last port.
    expected += "检测完成!\r\n";
    EXPECT_EQ(scanLog(), expected);
    EXPECT_TRUE(view.enabled[PanelControl::Command1]);
    // After an unanswered scan timer1 runs at 10 ms, while a found module leaves it at 300, as
    // ModuleOnPortTwoAnswersAt300 shows.
    EXPECT_EQ(timer1.interval(), 10);
    EXPECT_EQ(controller.scanner(), nullptr);
    EXPECT_EQ(library.written(), std::vector<ByteArray>(16, kProbe))
        << "8 probes a port, none at 56000";
    // Worked count: 16 probed tries × 2, plus 14 absent ports × 1, plus the 56000 try of ports 1
    // and 2 × 1, gives 48.
    EXPECT_EQ(pump.calls, 16 * 2 + 14 + 2) << "twice a probed try, once a try that did not open";
}

TEST_F(ScanFixture, StartClearsStationAndSelectsFirstBaudEntry)
{
    load({1});
    // A nonzero bt selection makes the reset to entry 0 visible.
    view.consoleFields.setListIndex(ListField::bt, 7);
    startScan();
    EXPECT_EQ(view.consoleFields.listIndex(ListField::bt), 0);
    EXPECT_EQ(view.consoleFields.text(TextField::fhGPRSaddr), " ");
}

TEST_F(ScanFixture, TryTimingFirstAfter300ThenAnswerTimerThen10)
{
    load({1});
    // Trace: the first try starts 300 ms after the click and sets timer1 to the answer wait for
    // 300 bit/s; when that wait runs out the try ends unanswered, and 10 ms later the next rate
    // starts with its own wait.
    startScan();
    clock.advance(299);
    EXPECT_EQ(scanLog(), "");
    clock.advance(1); // 300: the first try
    EXPECT_EQ(scanLog(), startLine(1, 300));
    EXPECT_EQ(timer1.interval(), 1200) << "8 bytes at 300 bit/s";
    clock.advance(1199);
    EXPECT_EQ(scanLog(), startLine(1, 300));
    clock.advance(1); // 1500: unanswered
    EXPECT_EQ(scanLog(), startLine(1, 300) + endLine(1, 300, false));
    clock.advance(9);
    EXPECT_EQ(scanLog(), startLine(1, 300) + endLine(1, 300, false));
    clock.advance(1); // 1510: the next rate
    EXPECT_EQ(scanLog(), startLine(1, 300) + endLine(1, 300, false) + startLine(1, 600));
    // 634 is answerWaitMs(8, 600), the 600 row in AnswerTimer below.
    EXPECT_EQ(timer1.interval(), 634);
}

TEST(AnswerTimer, LastsUntilAnAnswerToItsOwnProbeCanBeAnnounced)
{
    // 4.5 times the probe's time on the wire at 300 bit/s; from 600 up, the 8 + 15
    // bytes of probe and answer on the wire, 50 ms turnaround and 200 ms until the
    // port object announces the answer, rounded up.
    const std::pair<int, int> rows[] = {{300, 1200},
                                        {600, 634},
                                        {1200, 442},
                                        {2400, 346},
                                        {4800, 298},
                                        {9600, 274},
                                        {19200, 262},
                                        {38400, 256}};
    // Worked rows: at 300, 4.5 × 8 × 10 × 1000 / 300 = 1200; at 600, 23 × 10 × 1000 / 600 = 383.3,
    // plus 250 is 633.3, rounded up to 634; at 38400, 5.99 plus 250 rounds up to 256.
    for (const auto &[rate, wait] : rows)
        EXPECT_EQ(cAutoComm::answerWaitMs(8, rate), wait) << rate;
}

// One module position for the parameterized test below.
struct ModuleRow
{
    std::int32_t port;
    std::int32_t rate;
};

// Lets gtest print the parameter as port and rate instead of raw bytes.
void PrintTo(const ModuleRow &row, std::ostream *out)
{
    *out << "COM" << row.port << " at " << row.rate;
}

class ModuleAnsweringAtOneRate : public ScanFixture, public ::testing::WithParamInterface<ModuleRow>
{};

TEST_P(ModuleAnsweringAtOneRate, IsReportedAndSelectedAtItsOwnPortAndRate)
{
    const auto [port, rate] = GetParam();
    load({1, 2});
    // The module answers once probe and answer would have crossed the wire at that rate, so the
    // answer arrives within that rate's try.
    moduleOn(port, rate, wireTimeMs(rate));
    startScan();
    clock.advance(60000);
    // The scan stops at the first answer: the found try's start line, the received bytes, the
    // success end line and the final line close the log.
    EXPECT_TRUE(scanLog().endsWith(startLine(port, rate) + "收到: \r\n    "
                                   + QString::fromStdString(GetHEXString(kModuleAnswer)) + "\r\n"
                                   + endLine(port, rate, true) + "检测完成!\r\n"))
        << scanLog().right(300).toStdString();
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), QString("COM%1").arg(port));
    // The rate list has no entry reading 300 or 600, so below 1200 the selection is left as it
    // was, which here is entry 0.
    if (rate >= 1200) {
        EXPECT_EQ(view.consoleFields.listText(ListField::Combt), QString::number(rate));
    } else {
        EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 0) << "no entry reads " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Scan,
                         ModuleAnsweringAtOneRate,
                         ::testing::Values(ModuleRow{1, 300},
                                           ModuleRow{1, 600},
                                           ModuleRow{1, 1200},
                                           ModuleRow{1, 2400},
                                           ModuleRow{1, 4800},
                                           ModuleRow{1, 9600},
                                           ModuleRow{1, 19200},
                                           ModuleRow{1, 38400},
                                           ModuleRow{2, 300},
                                           ModuleRow{2, 9600}),
                         [](const auto &info) {
                             // Gives test names such as COM2At9600.
                             return "COM" + std::to_string(info.param.port) + "At"
                                    + std::to_string(info.param.rate);
                         });

TEST_F(ScanFixture, ModuleOnPortTwoAnswersAt300)
{
    load({1, 2});
    // Preset to 5 to show that the selection survives a rate with no entry.
    view.consoleFields.setListIndex(ListField::Combt, 5);
    moduleOn(2, 300);
    startScan();
    clock.advance(60000);
    // Port 1 runs through all its rates unanswered before port 2 answers at its first rate.
    EXPECT_EQ(scanLog(),
              unansweredPort(1) + startLine(2, 300) + "收到: \r\n    "
                  + QString::fromStdString(GetHEXString(kModuleAnswer)) + "\r\n"
                  + endLine(2, 300, true) + "检测完成!\r\n");
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM2");
    EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 5) << "no entry reads 300";
    EXPECT_FALSE(library.isOpen(2)) << "the port is left closed";
    EXPECT_EQ(timer1.interval(), 300);
    EXPECT_TRUE(view.enabled[PanelControl::Command1]);
}

TEST_F(ScanFixture, FoundPortIsSelectedByItsNumberWhenNumbersHaveGaps)
{
    // Port numbers with gaps, so a port's place in the list differs from its number.
    load({1, 3, 12});
    moduleOn(12, 1200);
    startScan();
    clock.advance(60000);
    // Picked by the text COM12, not by the module's position in the scan.
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM12");
    EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 2) << "the entry reading 1200";
}

TEST_F(ScanFixture, ModuleBeyondTheListKeepsTheSelection)
{
    load({1, 3, 12});
    // COM3 is selected before the scan; port 14 is scanned though the list does not hold it.
    view.consoleFields.setListIndex(ListField::ComboPort, 1);
    library.openablePorts.insert(14); // plugged in after the list was made
    moduleOn(14, 1200);
    startScan();
    clock.advance(60000);
    // With no entry reading COM14 the port selection is unchanged, while the rate entry is still
    // selected.
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM3");
    EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 2);
}

TEST_F(ScanFixture, AnswerAfterItsTryHasEndedIsCreditedToTheTryThatIsCurrent)
{
    load({1});
    moduleOn(1, 2400, 400); // a slow module: the try at 2400 gives up after 346 ms
    startScan();
    clock.advance(60000);
    const QString log = scanLog();
    // Trace: the 2400 try gives up, the 4800 try starts 10 ms later, and the answer queued 400 ms
    // after the 2400 probe is announced during it, so the scanner credits 4800 though the module
    // answers only at 2400.
    EXPECT_TRUE(log.contains(endLine(1, 2400, false) + startLine(1, 4800) + "收到: "));
    EXPECT_TRUE(log.endsWith(endLine(1, 4800, true) + "检测完成!\r\n"));
    EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 4) << "the entry reading 4800";
}

TEST_F(ScanFixture, AnswerBeforeTheFirstTrySelectsNoRate)
{
    load({1});
    view.consoleFields.setListIndex(ListField::Combt, 4);
    view.consoleFields.setListIndex(ListField::ComboPort, 0);
    controller.OpenPortClicked();         // the poll runs from here on
    library.queueReceived(kModuleAnswer); // late bytes, announced within 300 ms of the start
    startScan();
    clock.advance(5000);
    // The answer is logged before any start line, and the end line carries port 0 and rate 0
    // because no try has begun; a Baudrate of 0 selects no rate, so Combt keeps entry 4.
    EXPECT_TRUE(scanLog().startsWith("收到: \r\n    "));
    EXPECT_TRUE(scanLog().endsWith(endLine(0, 0, true) + "检测完成!\r\n"));
    EXPECT_EQ(view.consoleFields.listIndex(ListField::Combt), 4);
    EXPECT_EQ(view.consoleFields.listText(ListField::ComboPort), "COM1");
}

TEST_F(ScanFixture, ScannerIsReleasedOnlyAfterItsTickAndThenHearsNothing)
{
    load({1});
    moduleOn(1, 300);
    startScan();
    // A weak pointer shows when the controller's ownership ends without keeping the scanner alive.
    const std::weak_ptr<cAutoComm> scanner = controller.scanner()->weak_from_this();
    bool aliveDuringAllOK = false;
    auto probe = controller.scanner()->AllOK.subscribe([&] {
        // Subscribed after the window's handler, so this runs after the release.
        aliveDuringAllOK = !scanner.expired() && controller.scanner() == nullptr;
    });
    clock.advance(5000);
    EXPECT_TRUE(aliveDuringAllOK);
    // Once the tick that raised AllOK returns, the scanner is destroyed.
    EXPECT_TRUE(scanner.expired());

    const QString log = view.consoleMonitor.text();
    // Restarting timer1 and queuing an answer would drive a scanner that was still subscribed; the
    // unchanged log shows that no handler is left.
    timer1.start();
    library.queueReceived(kModuleAnswer);
    clock.advance(5000);
    EXPECT_EQ(view.consoleMonitor.text(), log) << "nothing reacts to ticks or OnComm now";
}

TEST_F(ScanFixture, ReleasedMidTickStopsBeforeTouchingThePortAgain)
{
    load({1});
    startScan();
    // The window closes while the try's events are processed.
    auto closeWindow = controller.scanner()->StartDetect.subscribe(
        [&](std::int32_t, std::int32_t) { controller.Unload(); });
    // Unload in the StartDetect handler runs before the try opens the port, so no sio_open and no
    // write follow.
    clock.advance(60000);
    EXPECT_EQ(library.callsNamed("sio_open").size(), 0u);
    EXPECT_TRUE(library.written().empty());
}

// The scanner processes the window's events twice a try: after closing the port, and
// after sending the probe. What the user does there must stop the try at once.
struct PumpRow
{
    const char *name;
    int call;                 // the pump's call in which the user acts
    std::size_t probesBefore; // probes written until then
};

void PrintTo(const PumpRow &row, std::ostream *out)
{
    *out << row.name;
}

class UserActsWhileEventsAreProcessed :
    public ScanFixture,
    public ::testing::WithParamInterface<PumpRow>
{};

TEST_P(UserActsWhileEventsAreProcessed, ClosingTheWindowEndsTheScanThere)
{
    load({1});
    std::size_t callsAtClose = 0;
    // The pump passes its running call number to meanwhile; the window closes during the row's
    // call, and the library's call count is noted at that moment.
    pump.meanwhile = [&](int call) {
        if (call == GetParam().call) {
            controller.Unload();
            callsAtClose = library.calls().size();
        }
    };
    startScan();
    clock.advance(60000);
    ASSERT_GT(callsAtClose, 0u) << "the window was closed";
    EXPECT_EQ(library.calls().size(), callsAtClose) << "nothing touches the port afterwards";
    EXPECT_EQ(library.written().size(), GetParam().probesBefore);
    // A pump count equal to the row's call shows that the scanner pumped no more after the close.
    EXPECT_EQ(pump.calls, GetParam().call);
}

TEST_P(UserActsWhileEventsAreProcessed, ScanClickedAgainStartsAfreshAndTheOldScanStops)
{
    load({1});
    std::weak_ptr<cAutoComm> first;
    pump.meanwhile = [&](int call) {
        if (call == GetParam().call) {
            // Taken before the click, since the click replaces controller.scanner().
            first = controller.scanner()->weak_from_this();
            controller.StartScanClicked();
        }
    };
    startScan();
    clock.advance(300); // the first try
    ASSERT_EQ(pump.calls, GetParam().call) << "the click came";
    // Cleared so that the new scan's pumps do not click again.
    pump.meanwhile = nullptr;
    clock.advance(60000);
    EXPECT_TRUE(first.expired());
    // The old scan's try ends where the click came; the new one runs from the start.
    EXPECT_TRUE(scanLog().startsWith(startLine(1, 300) + startLine(1, 300) + endLine(1, 300, false)))
        << scanLog().left(300).toStdString();
    EXPECT_EQ(scanLog().count("检测完成!"), 1);
}

INSTANTIATE_TEST_SUITE_P(Scan,
                         UserActsWhileEventsAreProcessed,
                         ::testing::Values(PumpRow{"afterClosingThePort", 1, 0},
                                           PumpRow{"afterSendingTheProbe", 2, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScannerAlone, BaudrateIsZeroBeforeTheFirstRateAndTheRateListIsFixed)
{
    CountingPump pump;
    // A scanner built with only a pump, outside the controller.
    cAutoComm scanner(pump);
    // Both read 0 until a try sets them, which is why an early answer reports port 0 and rate 0.
    EXPECT_EQ(scanner.Baudrate(), 0);
    EXPECT_EQ(scanner.ComPort(), 0);
    // Eleven rates, though the tries on a port end at 56000.
    EXPECT_EQ(scanner.Rates(),
              (std::vector<std::int32_t>{
                  300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}));
    // Two uppercase hex digits per byte, with one space between bytes.
    EXPECT_EQ(scanner.GetHEXString(kProbe), "00 03 00 00 00 05 84 18");
    EXPECT_EQ(cAutoComm::ProbeFrame(), kProbe);
    // The probe passes the scanner's own CheckCRC over all 8 bytes.
    EXPECT_TRUE(scanner.CheckCRC(kProbe, 8));
}

TEST(InitArrLong, SplitsAtEveryComma)
{
    EXPECT_EQ(initArr_Long("300,600,1200"), (std::vector<std::int32_t>{300, 600, 1200}));
    EXPECT_EQ(initArr_Long("7"), (std::vector<std::int32_t>{7}));
    // An empty field gives 0 and still counts as an entry.
    EXPECT_EQ(initArr_Long("1,,2"), (std::vector<std::int32_t>{1, 0, 2}));
    // Negative values and the int32 maximum read back unchanged.
    EXPECT_EQ(initArr_Long("-5,2147483647"), (std::vector<std::int32_t>{-5, 2147483647}));
}

} // namespace
} // namespace tqm
