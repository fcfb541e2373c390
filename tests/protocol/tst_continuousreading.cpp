// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/continuousreading.h"

#include "protocol/exchange.h"
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/qtprint.h"
#include "support/rowname.h"
#include "support/scriptedmodule.h"
#include "support/virtualclock.h"

#include <gtest/gtest.h>

namespace tqm {
namespace {

using test::ScriptedModule;
using test::VirtualClock;
using test::VirtualTimer;

constexpr const char *kReadAll = "01 03 00 28 00 0A";
constexpr const char *kReadCh1 = "01 03 00 28 00 01";
constexpr const char *kReadCh3 = "01 03 00 2A 00 01";

// The read-all request's answer wait at 9600 bit/s.
constexpr std::uint64_t kWaitAt9600 = 768;

class ReadingFixture : public ::testing::Test
{
protected:
    ReadingFixture()
    {
        state.AllowMonitor = true;
        library.openablePorts = {1};
        comm.InitObject(pollTimer);
        EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened); // polls at 50, 100, ...
        fields.setText(TextField::Slaveaddr, "1");
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            module.tenths[channel] = static_cast<std::int16_t>(100 * (channel + 1) + 1);
        taken = reading.ReadingTaken.subscribe([this](const Reading &one) {
            readings.push_back({clock.now(), one});
        });
    }

    std::vector<QString> temperatures() const
    {
        std::vector<QString> texts;
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            texts.push_back(fields.text(temperatureField(channel)));
        return texts;
    }
    std::vector<QString> moduleTemperatures() const
    {
        std::vector<QString> texts;
        for (const std::int16_t tenths : module.tenths)
            texts.push_back(CommandExchange::temperatureText(tenths));
        return texts;
    }
    static std::vector<QString> blanks() { return std::vector<QString>(reg::ChannelCount, " "); }
    QString monitorAfterStart() const { return monitor.text().mid(kMonitorInitialText.size()); }

    struct Taken
    {
        std::uint64_t at; // virtual time the reading was taken
        Reading reading;
    };

    VirtualClock clock;
    VirtualTimer pollTimer{clock};
    VirtualTimer timer1{clock, CommandExchange::kResponseWaitMs};
    VirtualTimer intervalTimer{clock};
    VirtualTimer answerTimer{clock};
    test::FakeSerialLibrary library;
    cComm comm{library, clock};
    test::MemoryConsoleFields fields;
    test::MemoryMonitor monitor;
    test::RecordingMessageBox messages;
    ConsoleState state;
    CommandExchange exchange{fields, monitor, messages, comm, timer1, state};
    RequestCatalogue catalogue{fields, messages, exchange, state};
    ContinuousReading reading{
        {fields, comm, exchange, catalogue, state, intervalTimer, answerTimer, clock}};
    ScriptedModule module{clock, library};
    std::vector<Taken> readings;
    Subscription taken;
};

TEST_F(ReadingFixture, ReadsAtEachIntervalAndEchoesNoFrame)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(4600);
    EXPECT_EQ(module.timesOf(kReadAll), (std::vector<std::uint64_t>{0, 1000, 2000, 3000, 4000}));
    ASSERT_EQ(readings.size(), 5u);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_TRUE(readings[i].reading.ok()) << i;
        EXPECT_EQ(readings[i].reading.tenths, module.tenths) << i;
        EXPECT_EQ(readings[i].reading.timeMs, VirtualClock::kWallOrigin + 1000 * std::int64_t(i));
    }
    EXPECT_EQ(temperatures(), moduleTemperatures());
    EXPECT_EQ(monitorAfterStart(), "连续读取开始: 间隔 1 秒\r\n");

    reading.Stop(StopCause::User);
    clock.advance(5000);
    EXPECT_EQ(module.timesOf(kReadAll).size(), 5u);
    EXPECT_EQ(monitorAfterStart(), "连续读取开始: 间隔 1 秒\r\n连续读取停止: 间隔 1 秒\r\n");
    EXPECT_FALSE(intervalTimer.isActive());
}

// The answers of a reading and of a command clicked meanwhile: if the command went out
// at once, both answers would arrive within one response wait, run together and fail
// their CRC, and the reading would fail.
TEST_F(ReadingFixture, CommandClickedDuringAReadingGoesOutOnceItsAnswerIsIn)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(100);
    module.tenths[2] = 253; // CH3 has warmed since the reading was answered
    reading.RunCommand(Command::Command2);
    EXPECT_TRUE(module.timesOf(kReadCh3).empty()) << "held while the reading is on the line";
    clock.advance(900);

    ASSERT_EQ(readings.size(), 1u);
    EXPECT_TRUE(readings[0].reading.ok());
    EXPECT_EQ(readings[0].reading.tenths[2], 301);
    EXPECT_EQ(module.timesOf(kReadCh3), (std::vector<std::uint64_t>{readings[0].at}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "10.1");
    EXPECT_EQ(fields.text(TextField::PT_T3), "25.3");
    EXPECT_EQ(fields.text(TextField::PT_T10), "100.1");
    EXPECT_TRUE(monitor.text().contains("发送: \r\n01 03 00 2A 00 01 A5 C2\r\n"
                                        "接收: \r\n01 03 02 00 FD 79 C5\r\n"))
        << "the command is echoed as ever";
}

TEST_F(ReadingFixture, ReadingThatFallsDueWhileACommandIsAwaitedIsSkipped)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(600);
    reading.RunCommand(Command::Command41); // the line is free: out at once
    EXPECT_EQ(module.timesOf(kReadCh1), (std::vector<std::uint64_t>{600}));
    clock.advance(1500);
    EXPECT_EQ(module.timesOf(kReadAll), (std::vector<std::uint64_t>{0, 2000}));
    EXPECT_EQ(readings.size(), 1u) << "the reading at 2000 is still on the line";
}

TEST_F(ReadingFixture, CommandsClickedTogetherGoOutOneAnswerApart)
{
    ASSERT_TRUE(reading.Start(5000));
    clock.advance(100);
    reading.RunCommand(Command::Command41);
    reading.RunCommand(Command::Command2);
    clock.advance(2000);
    const auto ch1 = module.timesOf(kReadCh1);
    const auto ch3 = module.timesOf(kReadCh3);
    ASSERT_EQ(ch1.size(), 1u);
    ASSERT_EQ(ch3.size(), 1u);
    EXPECT_GE(ch3[0], ch1[0] + CommandExchange::kResponseWaitMs);
    EXPECT_EQ(fields.text(TextField::PT_T1), "10.1");
    EXPECT_EQ(fields.text(TextField::PT_T3), "30.1");
}

struct FailureRow
{
    std::string name;
    std::function<std::optional<ByteArray>(const ScriptedModule &, const ByteArray &)> answer;
    ReadingFault fault;
    QString cause; // the monitor's words
};

void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class FailedReadings : public ReadingFixture, public ::testing::WithParamInterface<FailureRow>
{};

// A run of three failed readings between good ones: the fields go blank at the first
// failure and are filled by the next good reading; the monitor says the cause once
// and, when the run ends, how many failed.
TEST_P(FailedReadings, BlankTheFieldsAndAreReportedOnceARun)
{
    const FailureRow &row = GetParam();
    int requestNumber = 0;
    module.script = [&](const ByteArray &request) {
        const bool failing = ++requestNumber >= 2 && requestNumber <= 4;
        return failing ? row.answer(module, request) : module.answerTo(request);
    };
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(600);
    ASSERT_EQ(temperatures(), moduleTemperatures());
    clock.advance(1000 + kWaitAt9600 - 600); // the reading at 1000 has failed
    EXPECT_EQ(temperatures(), blanks());
    clock.advance(8000);

    ASSERT_GE(readings.size(), 5u);
    for (std::size_t i : {1, 2, 3})
        EXPECT_EQ(readings[i].reading.fault, row.fault) << i;
    EXPECT_TRUE(readings[4].reading.ok());
    EXPECT_EQ(temperatures(), moduleTemperatures());
    EXPECT_EQ(monitorAfterStart(),
              "连续读取开始: 间隔 1 秒\r\n连续读取失败: " + row.cause
                  + "\r\n连续读取恢复: 此前 3 次读取失败\r\n");
}

ByteArray corrupted(ByteArray frame)
{
    frame.back() ^= 0x01;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Reading,
    FailedReadings,
    ::testing::Values(
        FailureRow{"noAnswer",
                   [](const ScriptedModule &, const ByteArray &) { return std::nullopt; },
                   ReadingFault::NoAnswer,
                   "无应答"},
        FailureRow{"badCrc",
                   [](const ScriptedModule &module, const ByteArray &request) {
                       return std::optional(corrupted(*module.answerTo(request)));
                   },
                   ReadingFault::Unreadable,
                   "应答不完整或校验错误"},
        FailureRow{"exception",
                   [](const ScriptedModule &, const ByteArray &) {
                       return std::optional(AppendCRC({0x01, 0x83, 0x04}));
                   },
                   ReadingFault::Refused,
                   "异常应答: 异常码 04 (server device failure)"},
        FailureRow{"oneRegister",
                   [](const ScriptedModule &, const ByteArray &) {
                       return std::optional(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
                   },
                   ReadingFault::NotTheAnswer,
                   "应答与所发请求不符"},
        FailureRow{"otherStation",
                   [](const ScriptedModule &module, const ByteArray &request) {
                       ByteArray answer = *module.answerTo(request);
                       answer.resize(answer.size() - 2);
                       answer[0] = 0x02;
                       return std::optional(AppendCRC(answer));
                   },
                   ReadingFault::NotTheAnswer,
                   "应答与所发请求不符"}),
    test::RowNamedBy<&FailureRow::name>());

TEST_F(ReadingFixture, FailedRunStillGoingAtTheStopIsCounted)
{
    module.script = [](const ByteArray &) { return std::nullopt; };
    ASSERT_TRUE(reading.Start(1000));
    // Each unanswered reading is followed by a rest as long as its wait.
    clock.advance(5 * kWaitAt9600);
    reading.Stop(StopCause::User);
    EXPECT_EQ(monitorAfterStart(),
              "连续读取开始: 间隔 1 秒\r\n连续读取失败: 无应答\r\n连续读取停止前 3 次读取失败\r\n"
              "连续读取停止: 间隔 1 秒\r\n");
}

// The module takes 150 ms to answer, so that a reading takes 600 ms: at 0.5 s each
// reading goes out as soon as the last is in, none is skipped, and the monitor says
// so once.
TEST_F(ReadingFixture, IntervalShorterThanAReadingIsStretchedToIt)
{
    module.delayMs = 150;
    ASSERT_TRUE(reading.Start(500));
    clock.advance(6000);
    const auto sent = module.timesOf(kReadAll);
    ASSERT_EQ(readings.size(), 10u);
    ASSERT_EQ(sent.size(), readings.size() + 1);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_TRUE(readings[i].reading.ok()) << i;
        EXPECT_EQ(sent[i + 1], readings[i].at) << "reading " << i + 1 << " went out late";
    }
    EXPECT_EQ(readings[0].at, 600u);
    EXPECT_EQ(monitorAfterStart(),
              "连续读取开始: 间隔 0.5 秒\r\n"
              "间隔 0.5 秒 短于一次读取所需的时间: 每次读取完成后立即读取下一次\r\n");
}

// An answer that comes after its wait was over must not be read as the answer of the
// request that goes out next: here the reading's answer comes 900 ms late, and a read
// of CH3 clicked meanwhile goes out only once it is in, so that the late ten registers
// cannot fill CH3 with CH1's value.
TEST_F(ReadingFixture, LateAnswerOfAReadingIsNotTakenForACommandsAnswer)
{
    module.script = [this](const ByteArray &request) {
        module.delayMs = request[5] == reg::ChannelCount ? 900 : 20;
        return module.answerTo(request);
    };
    ASSERT_TRUE(reading.Start(5000));
    clock.advance(800);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].reading.fault, ReadingFault::NoAnswer);
    reading.RunCommand(Command::Command2);
    clock.advance(500); // the late answer is in the port object
    EXPECT_TRUE(module.timesOf(kReadCh3).empty()) << "held while the late answer comes in";
    clock.advance(1000);
    const auto ch3 = module.timesOf(kReadCh3);
    ASSERT_EQ(ch3.size(), 1u);
    EXPECT_EQ(fields.text(TextField::PT_T3), "30.1");
    EXPECT_EQ(fields.text(TextField::PT_T1), " ") << "the late answer is not decoded";
    EXPECT_EQ(readings.size(), 1u);
}

// A module that puts the number of the request into every register, so that a reading
// shows whose answer it carries, at delays from prompt to later than the wait: every
// answered reading carries its own request's answer, and while the last reading failed
// the fields stay blank, also once its late answer has come in.
class ReadingsAgainstModuleDelay :
    public ReadingFixture,
    public ::testing::WithParamInterface<std::tuple<int, int>>
{};

TEST_P(ReadingsAgainstModuleDelay, CarryTheirOwnAnswerOrNone)
{
    const auto [delayMs, intervalMs] = GetParam();
    module.delayMs = delayMs;
    std::vector<std::int64_t> sentAt; // calendar time of request n + 1
    module.script = [&](const ByteArray &request) {
        sentAt.push_back(clock.currentMSecsSinceEpoch());
        module.tenths.fill(static_cast<std::int16_t>(sentAt.size()));
        return module.answerTo(request);
    };
    ASSERT_TRUE(reading.Start(intervalMs));
    for (int step = 0; step < 2000; ++step) {
        clock.advance(10);
        if (readings.empty())
            continue;
        const Reading &last = readings.back().reading;
        const auto own = std::find(sentAt.begin(), sentAt.end(), last.timeMs) - sentAt.begin() + 1;
        const QString shown = last.ok() ? CommandExchange::temperatureText(std::int16_t(own))
                                        : QStringLiteral(" ");
        ASSERT_EQ(fields.text(TextField::PT_T1), shown) << "at " << clock.now();
        ASSERT_EQ(fields.text(TextField::PT_T10), shown) << "at " << clock.now();
        if (last.ok()) {
            ASSERT_EQ(last.tenths[0], own)
                << "reading " << readings.size() << " at " << clock.now();
        }
    }
    ASSERT_GE(readings.size(), 8u);
    // Up to about 700 ms the answer is in the port object when the wait is over.
    const bool answered = delayMs <= 600;
    for (const Taken &taken : readings)
        EXPECT_EQ(taken.reading.ok(), answered) << "taken at " << taken.at;
}

INSTANTIATE_TEST_SUITE_P(Reading,
                         ReadingsAgainstModuleDelay,
                         ::testing::Combine(::testing::Values(20, 250, 400, 600, 900),
                                            ::testing::Values(500, 1000)));

// Two single-register reads clicked during a reading, with a module that is quick with
// the reading and takes 500 ms over each single read, answering the offset's or not:
// the answer of CH1 must never show as the offset, which looks alike on the line.
class HeldCommandsWithASlowModule : public ReadingFixture, public ::testing::WithParamInterface<bool>
{};

TEST_P(HeldCommandsWithASlowModule, EachGetsItsOwnAnswerOrNone)
{
    const bool offsetAnswered = GetParam();
    module.tenths[0] = 215;
    module.script = [&](const ByteArray &request) -> std::optional<ByteArray> {
        module.delayMs = request[5] == reg::ChannelCount ? 20 : 500;
        const bool offsetRead = request[3] != reg::FirstTemperature;
        if (offsetRead && !offsetAnswered)
            return std::nullopt;
        return module.answerTo(request); // the offset register answers 0
    };
    fields.setListIndex(ListField::CHx, 0);
    ASSERT_TRUE(reading.Start(60000));
    clock.advance(100);
    reading.RunCommand(Command::Command41); // CH1读取
    reading.RunCommand(Command::Command11); // 读取 the offset of CH1
    for (int step = 0; step < 500; ++step) {
        clock.advance(10);
        ASSERT_NE(fields.text(TextField::TM_User_revise), "21.5") << "at " << clock.now();
    }
    EXPECT_EQ(module.requests().size(), 3u);
    EXPECT_EQ(fields.text(TextField::PT_T1), "21.5");
    EXPECT_EQ(fields.text(TextField::TM_User_revise), offsetAnswered ? "0" : "");
}

INSTANTIATE_TEST_SUITE_P(Reading, HeldCommandsWithASlowModule, ::testing::Bool());

// A command refused by a message box: the box's own event loop runs while it is open,
// and a reading that falls due then must neither go out nor be lost.
TEST_F(ReadingFixture, CommandRefusedByAMessageBoxLosesNoReading)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(600); // the line is free
    fields.setListIndex(ListField::CHx, -1);
    messages.whileShown = [this] { clock.advance(1000); };
    reading.RunCommand(Command::Command11); // 请先选择通道
    ASSERT_EQ(messages.shown.size(), 1u);
    clock.advance(3000);
    const auto sent = module.timesOf(kReadAll);
    // The reading due at 1000 is skipped, as the command held the line.
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 2000, 3000, 4000}));
    ASSERT_EQ(readings.size(), sent.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_TRUE(readings[i].reading.ok()) << i;
        EXPECT_EQ(readings[i].reading.timeMs,
                  VirtualClock::kWallOrigin + static_cast<std::int64_t>(sent[i]))
            << "reading " << i << " is the one sent " << i;
    }
}

// The port closed while a reading's answer is in but not yet taken, then opened again
// on a module that no longer answers: the first reading of the new run fails.
TEST_F(ReadingFixture, AnswerFromBeforeTheCloseIsNotTheFirstReadingAfterTheOpen)
{
    bool answering = true;
    module.script = [&](const ByteArray &request) -> std::optional<ByteArray> {
        if (!answering)
            return std::nullopt;
        return module.answerTo(request);
    };
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(100); // the answer is in, to be taken at about 470
    reading.Stop(StopCause::PortClosed);
    comm.CloseComm();
    answering = false;
    clock.advance(50);
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(900);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].reading.fault, ReadingFault::NoAnswer);
    EXPECT_EQ(temperatures(), blanks());
}

// A cut answer, and then the whole one before the next reading: the reading failed,
// and the fields stay blank.
TEST_F(ReadingFixture, FrameAfterAFailedReadingsAnswerIsNotDecoded)
{
    module.script = [&](const ByteArray &request) {
        return std::optional(corrupted(*module.answerTo(request)));
    };
    ASSERT_TRUE(reading.Start(5000));
    VirtualTimer wholeAnswer{clock, 600};
    auto queue = wholeAnswer.Tick.subscribe([&] {
        wholeAnswer.stop();
        library.queueReceived(*module.answerTo(GetFrameForHexString(kReadAll).value()));
    });
    wholeAnswer.start();
    clock.advance(2000);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].reading.fault, ReadingFault::Unreadable);
    EXPECT_EQ(temperatures(), blanks());
}

// Unanswered readings take their waits however long the interval: that is no interval
// too short for the module, and the monitor does not say it is.
TEST_F(ReadingFixture, SilentModuleIsNotSaidToNeedALongerInterval)
{
    module.script = [](const ByteArray &) { return std::nullopt; };
    ASSERT_TRUE(reading.Start(500));
    clock.advance(5000);
    EXPECT_EQ(monitorAfterStart(), "连续读取开始: 间隔 0.5 秒\r\n连续读取失败: 无应答\r\n");
}

TEST_F(ReadingFixture, UserStopLetsTheReadingOnTheLineFinishBeforeAHeldCommand)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(100);
    reading.RunCommand(Command::Command41);
    reading.Stop(StopCause::User);
    EXPECT_FALSE(reading.IsRunning());
    clock.advance(2000);
    EXPECT_EQ(module.timesOf(kReadAll), (std::vector<std::uint64_t>{0}));
    const auto ch1 = module.timesOf(kReadCh1);
    ASSERT_EQ(ch1.size(), 1u);
    EXPECT_GT(ch1[0], 400u) << "after the reading's answer";
    EXPECT_EQ(fields.text(TextField::PT_T1), "10.1");
}

TEST_F(ReadingFixture, OtherStopsDropTheHeldCommands)
{
    ASSERT_TRUE(reading.Start(1000));
    clock.advance(100);
    reading.RunCommand(Command::Command41);
    reading.Stop(StopCause::Scan);
    clock.advance(2000);
    EXPECT_TRUE(module.timesOf(kReadCh1).empty());
    EXPECT_FALSE(answerTimer.isActive());
}

TEST_F(ReadingFixture, StartRefusedWithThePortClosedOrAStationThatIsNoNumber)
{
    comm.CloseComm();
    EXPECT_FALSE(reading.Start(1000));
    EXPECT_EQ(messages.shown,
              (std::vector<test::ShownMessage>{
                  {"TQM7205", "串口未打开!", MessageIcon::Information}}));

    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    fields.setText(TextField::Slaveaddr, "x");
    messages.shown.clear();
    EXPECT_FALSE(reading.Start(1000));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.startsWith("“地址”须为十进制数"));

    clock.advance(3000);
    EXPECT_FALSE(reading.IsRunning());
    EXPECT_TRUE(module.requests().empty());
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
}

TEST(ReadingWait, CoversTheLongestExchangeAtTheLinesRate)
{
    EXPECT_EQ(ContinuousReading::answerWaitMs(9600), static_cast<int>(kWaitAt9600));
    EXPECT_EQ(ContinuousReading::answerWaitMs(1200), 540 + 700);
    EXPECT_EQ(ContinuousReading::answerWaitMs(115200), 6 + 700);
}

} // namespace
} // namespace tqm
