// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/exchange.h"

#include "protocol/baudguard.h"
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/qtprint.h"
#include "support/virtualclock.h"

#include <gtest/gtest.h>

namespace tqm {

namespace {

using test::FakeSerialLibrary;
using test::MemoryConsoleFields;
using test::MemoryMonitor;
using test::RecordingMessageBox;
using test::VirtualClock;
using test::VirtualTimer;

// Gives the same spaced hex text the monitor echoes, e.g. "01 03 00 28 00 01 04 02", so expected
// echoes can be built from a frame instead of spelled out by hand.
QString hexOf(const ByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(bytes));
}

// gtest shows a row of a table by its name.
template<typename Row>
requires requires(const Row &row)
{
    row.name;
}
// The requires clause limits this template to row types with a name member, so any other parameter
// type keeps gtest's own printing.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

// Wires one CommandExchange to fakes that share one virtual clock: the port's poll timer and the
// exchange's wait timer move only when a test calls clock.advance, so every read, announcement and
// take happens at a known millisecond.
class ExchangeFixture : public ::testing::Test
{
protected:
    ExchangeFixture()
    {
        // Echo is on for every test of this fixture so the monitor can be checked;
        // NoEchoWithoutAllowMonitor turns it off on its own.
        state.AllowMonitor = true;
        // Only port 1 can be opened in the fake library, and it is the port the constructor opens.
        library.openablePorts = {1};
        // The port is given its poll timer before it is opened, and it reads the fake library on
        // that timer's ticks.
        comm.InitObject(pollTimer);
        EXPECT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened); // polls at 50, 100, ...
    }

    // The module's answer arrives now; the exchange takes it 300 ms after the burst
    // is announced, which is at most 50 + 150 ms from now.
    void answer(const ByteArray &frame)
    {
        // The queued bytes stay in the fake library until the next poll reads them.
        library.queueReceived(frame);
        // 600 ms covers the worst case given above, 50 + 150 + 300 = 500 ms, with room left, so
        // one call always ends after the take.
        clock.advance(600);
    }

    void blankAllChannels()
    {
        // A single space is the blank that short, refused and dropped answers must leave in place,
        // so any written value shows up.
        for (int channel = 0; channel < 10; ++channel)
            fields.setText(temperatureField(channel), " ");
    }

    VirtualClock clock;
    VirtualTimer pollTimer{clock};
    // The exchange's answer wait, set to kResponseWaitMs and run on the same clock as the poll
    // timer so their order is fixed.
    VirtualTimer timer1{clock, CommandExchange::kResponseWaitMs};
    FakeSerialLibrary library;
    cComm comm{library, clock};
    MemoryConsoleFields fields;
    MemoryMonitor monitor;
    RecordingMessageBox messages;
    ConsoleState state;
    // Declared after every member it takes, because members are built in declaration order.
    CommandExchange exchange{fields, monitor, messages, comm, timer1, state};
    // Built over the same fields; the baud43000Guarded and baud56000Guarded rows show its effect
    // on the decoded baud index.
    BaudListGuard guard{fields};
};

// One answer under one pending code; either text or list names the field it fills and the other
// stays empty, so only that field's expectation is checked.
struct DecodeRow
{
    const char *name;
    // Put in state.PendingRequest, it picks which field the answer is decoded into.
    std::int32_t code;
    ByteArray payload; // the answer without its CRC
    std::optional<TextField> text;
    std::optional<ListField> list;
    QString expectedText;
    // The list index after the answer, -1 where the rows' value has no entry in the list.
    int expectedIndex;
};

class DecodingTable : public ExchangeFixture, public ::testing::WithParamInterface<DecodeRow>
{};

TEST_P(DecodingTable, WritesTheFieldOfThePendingCode)
{
    // Worked rows: 0x1234 = 4660 and 0xFFFF = 65535 show identity is read unsigned; an offset of
    // 0xFFF6 = -10 tenths reads "-1" and 0x0019 = 25 reads "2.5"; 0xF800 is the error text as a
    // temperature but -204.8 as an offset; 0x0100 under parity gives index 0 because only its low
    // byte counts.
    const DecodeRow &row = GetParam();
    // The field is blanked first so a written value can't be mistaken for the one it held before.
    if (row.text)
        fields.setText(*row.text, " ");
    if (row.list)
        fields.setListIndex(*row.list, kNoSelection);
    state.PendingRequest = row.code;
    // AppendCRC adds the check bytes the exchange verifies; the payload alone would be dropped as
    // unreadable.
    answer(AppendCRC(row.payload));
    if (row.text) {
        EXPECT_EQ(fields.text(*row.text), row.expectedText);
    }
    if (row.list) {
        EXPECT_EQ(fields.listIndex(*row.list), row.expectedIndex);
    }
    // The echo, CRC included, must end the monitor text, so a good decode adds no line after it.
    EXPECT_TRUE(monitor.text().endsWith("接收: \r\n" + hexOf(AppendCRC(row.payload)) + "\r\n"));
}

// clang-format off
const DecodeRow kDecodeRows[] = {
    {"inputType", 7, {0x01, 0x03, 0x02, 0x00, 0x01}, {}, ListField::IN_Type, {}, 1},
    {"inputTypeBeyondList", 7, {0x01, 0x03, 0x02, 0x00, 0x02}, {}, ListField::IN_Type, {}, -1},
    {"identity", 8, {0x01, 0x03, 0x02, 0x12, 0x34}, TextField::random_ID, {}, "4660", 0},
    {"identityUnsigned", 8, {0x01, 0x03, 0x02, 0xFF, 0xFF}, TextField::random_ID, {}, "65535", 0},
    {"offsetNegativeWhole", 9, {0x01, 0x03, 0x02, 0xFF, 0xF6}, TextField::TM_User_revise, {}, "-1", 0},
    {"offsetHalf", 9, {0x01, 0x03, 0x02, 0x00, 0x05}, TextField::TM_User_revise, {}, "0.5", 0},
    {"offsetNegativeHalf", 9, {0x01, 0x03, 0x02, 0xFF, 0xFB}, TextField::TM_User_revise, {}, "-0.5", 0},
    {"offsetWhole", 9, {0x01, 0x03, 0x02, 0x00, 0x14}, TextField::TM_User_revise, {}, "2", 0},
    {"offsetFraction", 9, {0x01, 0x03, 0x02, 0x00, 0x19}, TextField::TM_User_revise, {}, "2.5", 0},
    {"offsetZero", 9, {0x01, 0x03, 0x02, 0x00, 0x00}, TextField::TM_User_revise, {}, "0", 0},
    {"offsetNoErrorMarker", 9, {0x01, 0x03, 0x02, 0xF8, 0x00}, TextField::TM_User_revise, {}, "-204.8", 0},
    {"baud", 10, {0x01, 0x03, 0x02, 0x00, 0x07}, {}, ListField::bt, {}, 7},
    {"baud43000Guarded", 10, {0x01, 0x03, 0x02, 0x00, 0x08}, {}, ListField::bt, {}, 5},
    {"baud56000Guarded", 10, {0x01, 0x03, 0x02, 0x00, 0x09}, {}, ListField::bt, {}, 5},
    {"baudBeyondList", 10, {0x01, 0x03, 0x02, 0x00, 0x0C}, {}, ListField::bt, {}, -1},
    {"station", 13, {0x01, 0x03, 0x02, 0x01, 0xFE}, TextField::fhGPRSaddr, {}, "254", 0},
    {"deviceTemperature", 18, {0x01, 0x03, 0x02, 0x01, 0x2C}, TextField::device_Temp, {}, "30.0", 0},
    {"deviceTemperatureError", 18, {0x01, 0x03, 0x02, 0xF8, 0x00}, TextField::device_Temp, {}, "错误", 0},
    {"ch1", 22, {0x01, 0x03, 0x02, 0x00, 0xFD}, TextField::PT_T1, {}, "25.3", 0},
    {"ch1FromAnyStation", 22, {0x11, 0x03, 0x02, 0x00, 0xFD}, TextField::PT_T1, {}, "25.3", 0},
    {"ch1Error", 22, {0x01, 0x03, 0x02, 0xF8, 0x00}, TextField::PT_T1, {}, "错误", 0},
    {"ch1Negative", 22, {0x01, 0x03, 0x02, 0xFF, 0xC9}, TextField::PT_T1, {}, "-5.5", 0},
    {"ch1NegativeBelowOne", 22, {0x01, 0x03, 0x02, 0xFF, 0xFB}, TextField::PT_T1, {}, "-0.5", 0},
    {"ch1Zero", 22, {0x01, 0x03, 0x02, 0x00, 0x00}, TextField::PT_T1, {}, "0.0", 0},
    {"ch2", 23, {0x01, 0x03, 0x02, 0x01, 0x2C}, TextField::PT_T2, {}, "30.0", 0},
    {"ch3", 24, {0x01, 0x03, 0x02, 0x00, 0x01}, TextField::PT_T3, {}, "0.1", 0},
    {"ch4", 25, {0x01, 0x03, 0x02, 0x7F, 0xFF}, TextField::PT_T4, {}, "3276.7", 0},
    {"ch5", 27, {0x01, 0x03, 0x02, 0x80, 0x00}, TextField::PT_T5, {}, "-3276.8", 0},
    {"ch6", 28, {0x01, 0x03, 0x02, 0x00, 0x0A}, TextField::PT_T6, {}, "1.0", 0},
    {"ch7", 29, {0x01, 0x03, 0x02, 0x03, 0xE8}, TextField::PT_T7, {}, "100.0", 0},
    {"ch8", 30, {0x01, 0x03, 0x02, 0xFF, 0x9C}, TextField::PT_T8, {}, "-10.0", 0},
    {"ch9", 31, {0x01, 0x03, 0x02, 0x00, 0xFA}, TextField::PT_T9, {}, "25.0", 0},
    {"ch10", 32, {0x01, 0x03, 0x02, 0x00, 0x63}, TextField::PT_T10, {}, "9.9", 0},
    {"stopBits", 34, {0x01, 0x03, 0x02, 0x00, 0x02}, {}, ListField::usart_stop, {}, 2},
    {"stopBitsBeyondList", 34, {0x01, 0x03, 0x02, 0x00, 0x03}, {}, ListField::usart_stop, {}, -1},
    {"parity", 35, {0x01, 0x03, 0x02, 0x00, 0x01}, {}, ListField::usart_PS, {}, 1},
    {"parityFromTheLowByteOnly", 35, {0x01, 0x03, 0x02, 0x01, 0x00}, {}, ListField::usart_PS, {}, 0},
    {"enableReadIsEchoOnly", 21, {0x01, 0x03, 0x02, 0x00, 0x01}, {}, ListField::CH_EN, {}, -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Exchange,
                         DecodingTable,
                         ::testing::ValuesIn(kDecodeRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Code 26 reads ten registers in one answer: byte count 0x14 = 20, two bytes per channel in order,
// so CH1's F8 00 gives the error text, CH2's 00 FD = 253 gives 25.3 and CH3's FF C9 = -55 gives
// -5.5.
TEST_F(ExchangeFixture, AllTenChannelsInOneTick)
{
    state.PendingRequest = 26;
    answer(AppendCRC({0x01, 0x03, 0x14, 0xF8, 0x00, 0x00, 0xFD, 0xFF, 0xC9, 0x00, 0x00, 0x01,
                      0x2C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05}));
    // Expected texts for CH1 to CH10 in the order their registers sit in the frame.
    const char *expected[]
        = {"错误", "25.3", "-5.5", "0.0", "30.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
    for (int channel = 0; channel < 10; ++channel)
        EXPECT_EQ(fields.text(temperatureField(channel)), QString::fromUtf8(expected[channel]))
            << "CH" << channel + 1;
}

// An answer that holds fewer registers than the request asked for: a register whose
// bytes lie beyond the byte count, or in the CRC, is missing and its field keeps its
// blank.
struct ShortAnswerRow
{
    const char *name;
    std::int32_t code;
    ByteArray payload;                  // the answer without its CRC
    // Texts expected in the first channels; every channel after the list must keep its blank.
    std::vector<const char *> channels; // PT_T1, PT_T2, ... after the answer
};

class ShortAnswers : public ExchangeFixture, public ::testing::WithParamInterface<ShortAnswerRow>
{};

TEST_P(ShortAnswers, FillOnlyTheRegistersTheAnswerHolds)
{
    const ShortAnswerRow &row = GetParam();
    // Every channel starts blank, so a register the answer lacks is seen to write nothing.
    blankAllChannels();
    state.PendingRequest = row.code;
    const ByteArray frame = AppendCRC(row.payload);
    answer(frame);
    for (int channel = 0; channel < 10; ++channel) {
        // E.g. oneByteShortOfTheLastRegister carries 19 data bytes: CH10's second byte would be
        // the first CRC byte, so only nine entries are listed and CH10 stays blank.
        const char *expected = channel < static_cast<int>(row.channels.size())
                                   ? row.channels[channel]
                                   : " ";
        EXPECT_EQ(fields.text(temperatureField(channel)), QString::fromUtf8(expected))
            << "CH" << channel + 1;
    }
    // Short answers are still echoed in full even when some registers are not decoded.
    EXPECT_TRUE(monitor.text().endsWith("接收: \r\n" + hexOf(frame) + "\r\n"));
}

// Builds a station 1, function 3 answer whose byte count and number of data bytes are set apart,
// so tests can make them disagree; register n is 00 then 10 * (n + 1), so i = 3 pushes 20, the low
// byte of register 1, which reads 2.0.
ByteArray allChannelsAnswer(std::uint8_t byteCount, std::size_t dataBytes)
{
    ByteArray payload = {0x01, 0x03, byteCount};
    for (std::size_t i = 0; i < dataBytes; ++i)
        payload.push_back(i % 2 == 0 ? 0x00 : static_cast<std::uint8_t>(10 * (i / 2 + 1)));
    return payload;
}

// clang-format off
const ShortAnswerRow kShortAnswerRows[] = {
    {"oneRegisterUnderAllChannels", 26, {0x01, 0x03, 0x02, 0x00, 0xFD}, {"25.3"}},
    {"byteCountBelowTheFrameUnderAllChannels", 26, {0x01, 0x03, 0x02, 0x00, 0xFD, 0x00, 0x10}, {"25.3"}},
    {"oneByteShortOfTheLastRegister", 26, allChannelsAnswer(0x13, 19),
     {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0"}},
    {"oneByteShortWithAFullByteCount", 26, allChannelsAnswer(0x14, 19),
     {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0"}},
    {"allTenChannels", 26, allChannelsAnswer(0x14, 20),
     {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0"}},
    {"oneByteShortUnderChannelOne", 22, {0x01, 0x03, 0x01, 0x00}, {}},
    {"oneByteShortWithAFullByteCountUnderChannelOne", 22, {0x01, 0x03, 0x02, 0x00}, {}},
    {"byteCountOfOneUnderChannelOne", 22, {0x01, 0x03, 0x01, 0x00, 0xFD}, {}},
    {"noByteCountUnderChannelOne", 22, {0x01, 0x03}, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Exchange,
                         ShortAnswers,
                         ::testing::ValuesIn(kShortAnswerRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A refusal (function code with 80 hex) carries no value: it is echoed, its exception
// code named under the echo, and the field the request blanked stays blank.
struct ExceptionRow
{
    const char *name;
    std::int32_t code;
    ByteArray payload; // the answer without its CRC
    std::optional<TextField> text;
    std::optional<ListField> list;
    // The exact line expected under the echo, naming the exception code as two hex digits.
    const char *line; // the line under the echo
};

class ExceptionAnswers : public ExchangeFixture, public ::testing::WithParamInterface<ExceptionRow>
{};

TEST_P(ExceptionAnswers, DecodeNothingAndNameTheException)
{
    const ExceptionRow &row = GetParam();
    // Channels are blanked too, so a refusal under code 26 is seen to write none of them.
    blankAllChannels();
    if (row.text)
        fields.setText(*row.text, " ");
    if (row.list)
        fields.setListIndex(*row.list, kNoSelection);
    // The pending code would pick a field if the frame were decoded; the checks below show it is
    // not.
    state.PendingRequest = row.code;
    const ByteArray frame = AppendCRC(row.payload);
    answer(frame);
    if (row.text) {
        EXPECT_EQ(fields.text(*row.text), " ");
    }
    if (row.list) {
        EXPECT_EQ(fields.listIndex(*row.list), kNoSelection);
    }
    // The field named by the row and every channel must keep the blank the test set.
    for (int channel = 0; channel < 10; ++channel)
        EXPECT_EQ(fields.text(temperatureField(channel)), " ") << "CH" << channel + 1;
    // Exact match: the monitor holds only the initial text, the echo and the named exception, so
    // nothing else may be logged.
    EXPECT_EQ(monitor.text(),
              kMonitorInitialText + "接收: \r\n" + hexOf(frame) + "\r\n"
                  + QString::fromUtf8(row.line) + "\r\n");
}

// The stations are chosen so that the CRC's high byte, read as byte 4, would name an
// entry of the list.
// clang-format off
const ExceptionRow kExceptionRows[] = {
    {"channelOne", 22, {0x01, 0x83, 0x02}, TextField::PT_T1, {}, "异常应答: 异常码 02 (illegal data address)"},
    {"station", 13, {0x11, 0x83, 0x02}, TextField::fhGPRSaddr, {}, "异常应答: 异常码 02 (illegal data address)"},
    {"identity", 8, {0x01, 0x83, 0x04}, TextField::random_ID, {}, "异常应答: 异常码 04 (server device failure)"},
    {"offset", 9, {0x01, 0x83, 0x02}, TextField::TM_User_revise, {}, "异常应答: 异常码 02 (illegal data address)"},
    {"allChannels", 26, {0x01, 0x83, 0x03}, {}, {}, "异常应答: 异常码 03 (illegal data value)"},
    {"inputType", 7, {0xF0, 0x83, 0x04}, {}, ListField::IN_Type, "异常应答: 异常码 04 (server device failure)"},
    {"baud", 10, {0xE1, 0x83, 0x02}, {}, ListField::bt, "异常应答: 异常码 02 (illegal data address)"},
    {"stopBits", 34, {0xF0, 0x83, 0x02}, {}, ListField::usart_stop, "异常应答: 异常码 02 (illegal data address)"},
    {"parity", 35, {0xF0, 0x83, 0x02}, {}, ListField::usart_PS, "异常应答: 异常码 02 (illegal data address)"},
    {"refusedWrite", 0, {0x01, 0x86, 0x03}, {}, {}, "异常应答: 异常码 03 (illegal data value)"},
    {"unknownCode", 22, {0x01, 0x83, 0x7F}, TextField::PT_T1, {}, "异常应答: 异常码 7F (unknown exception)"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Exchange,
                         ExceptionAnswers,
                         ::testing::ValuesIn(kExceptionRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A function byte of 0x83 with no exception code still passes its CRC; with no code to name, it
// gets no exception line and only the echo is written.
TEST_F(ExchangeFixture, ExceptionWithoutItsCodeIsOnlyEchoed)
{
    fields.setText(TextField::PT_T1, " ");
    state.PendingRequest = 22;
    const ByteArray frame = AppendCRC({0x01, 0x83});
    answer(frame);
    EXPECT_EQ(fields.text(TextField::PT_T1), " ");
    EXPECT_EQ(monitor.text(), kMonitorInitialText + "接收: \r\n" + hexOf(frame) + "\r\n");
}

// Each bad frame must leave both the field and the monitor as they were: a flipped CRC bit, two
// good frames run together, one byte, two bytes, and three 0xFF bytes.
TEST_F(ExchangeFixture, FramesThatFailTheCheckLeaveNoTrace)
{
    const ByteArray good = AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD});
    ByteArray corrupted = good;
    corrupted[6] ^= 0x01; // the CRC's high byte
    ByteArray joined = good;
    // Two valid seven-byte frames joined into one fourteen-byte read must still be dropped whole,
    // not decoded as either frame.
    joined.insert(joined.end(), good.begin(), good.end());
    for (const ByteArray &bad :
         {corrupted, joined, ByteArray{0x01}, ByteArray{0x01, 0x03}, ByteArray{0xFF, 0xFF, 0xFF}}) {
        fields.setText(TextField::PT_T1, " ");
        state.PendingRequest = 22;
        // Snapshot taken for each pass, so every frame is compared only with the monitor as it
        // stood just before it.
        const QString before = monitor.text();
        answer(bad);
        EXPECT_EQ(fields.text(TextField::PT_T1), " ") << GetHEXString(bad);
        EXPECT_EQ(monitor.text(), before) << GetHEXString(bad);
    }
}

// Both answers land in one wait and are taken as one buffer, which is dropped: neither PT_T1 nor
// PT_T2 is written and nothing is echoed.
TEST_F(ExchangeFixture, TwoAnswersInOneWaitAreDroppedTogether)
{
    fields.setText(TextField::PT_T1, " ");
    fields.setText(TextField::PT_T2, " ");
    state.PendingRequest = 23;
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0x10}));
    clock.advance(200); // the first answer is announced at 200
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0x20}));
    clock.advance(1000); // the second joins it within the 300 ms wait
    EXPECT_EQ(fields.text(TextField::PT_T1), " ");
    EXPECT_EQ(fields.text(TextField::PT_T2), " ");
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
}

// With PendingRequest left at zero, a function 6 write echo is shown in the monitor but changes no
// field or list.
TEST_F(ExchangeFixture, AnswerWhileTheCodeIsZeroIsOnlyEchoed)
{
    const auto before = std::make_pair(fields.text(TextField::PT_T1),
                                       fields.listIndex(ListField::bt));
    answer(AppendCRC({0x01, 0x06, 0x00, 0x1F, 0x00, 0x05}));
    EXPECT_EQ(std::make_pair(fields.text(TextField::PT_T1), fields.listIndex(ListField::bt)),
              before);
    EXPECT_EQ(monitor.text(), kMonitorInitialText + "接收: \r\n01 06 00 1F 00 05 78 0F\r\n");
}

// Under Pending::Scanning the exchange neither starts its wait nor takes the bytes: all seven
// (five plus the CRC) are still held by the port.
TEST_F(ExchangeFixture, ScanningCodeLeavesReceivedBytesAlone)
{
    state.PendingRequest = Pending::Scanning;
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    EXPECT_FALSE(timer1.isActive());
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
    EXPECT_EQ(comm.DataLen(), 7) << "the bytes stay for the scanner";
}

// SendHexCommand checks the port first: when it is closed nothing is written, one information box
// is shown, and the monitor keeps its initial text.
TEST_F(ExchangeFixture, PortClosedShowsMessageAndSendsNothing)
{
    comm.CloseComm();
    exchange.SendHexCommand("01 03 00 28 00 01");
    EXPECT_TRUE(library.written().empty());
    EXPECT_EQ(messages.shown,
              (std::vector<test::ShownMessage>{
                  {"TQM7205", "串口未打开!", MessageIcon::Information}}));
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
}

TEST_F(ExchangeFixture, SentAndReceivedLinesInTheMonitor)
{
    exchange.SendHexCommand("01 03 00 28 00 01");
    ASSERT_EQ(library.written().size(), 1u);
    // The fake library records the six request bytes followed by the two CRC bytes the exchange
    // appends.
    EXPECT_EQ(hexOf(library.written()[0]), "01 03 00 28 00 01 04 02");
    state.PendingRequest = 22;
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    // The whole monitor text: the initial line, then the sent and the received frames, each under
    // its heading.
    EXPECT_EQ(monitor.text(),
              "本软件不支持43000波特率\r\n"
              "发送: \r\n01 03 00 28 00 01 04 02\r\n"
              "接收: \r\n01 03 02 00 FD 79 C5\r\n");
}

// AllowMonitor only decides the echo: the request is still written and the answer still decoded
// into PT_T1.
TEST_F(ExchangeFixture, NoEchoWithoutAllowMonitor)
{
    state.AllowMonitor = false;
    exchange.SendHexCommand("01 03 00 28 00 01");
    state.PendingRequest = 22;
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "25.3");
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
    EXPECT_EQ(library.written().size(), 1u);
}

TEST_F(ExchangeFixture, AnswerIsTakenExactlyThreeHundredMillisecondsAfterTheLastOnComm)
{
    std::vector<std::uint64_t> onComm;
    auto token = comm.OnComm.subscribe([&] { onComm.push_back(clock.now()); });
    state.PendingRequest = 22;
    const ByteArray frame = AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD});
    library.queueReceived(ByteArray(frame.begin(), frame.begin() + 3)); // read at 50
    clock.advance(200);                                                 // announced at 200
    library.queueReceived(ByteArray(frame.begin() + 3, frame.end()));   // read at 250
    clock.advance(200);                                                 // announced at 400
    // Each read is announced 150 ms after its poll, so a frame split over two polls gives two
    // announcements.
    ASSERT_EQ(onComm, (std::vector<std::uint64_t>{200, 400}));
    // The second announcement restarted the wait, so the timer is still running at 400.
    EXPECT_TRUE(timer1.isActive());
    clock.advance(299); // 699: the wait restarted at 400
    // Not yet taken, the field still holds the empty text it started with.
    EXPECT_EQ(fields.text(TextField::PT_T1), "");
    clock.advance(1); // 700
    EXPECT_EQ(fields.text(TextField::PT_T1), "25.3");
    EXPECT_FALSE(timer1.isActive()) << "one tick a wait";
}

// A pending code stays set after a decode: a second valid answer overwrites PT_T1, 0x000A = 10
// reading 1.0.
TEST_F(ExchangeFixture, LaterValidFrameIsDecodedByTheSameCodeAgain)
{
    state.PendingRequest = 22;
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0x0A}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "1.0");
}

struct AnswersRow
{
    const char *name;
    const char *request; // request text, without its CRC
    ByteArray answer;    // without its CRC
    // Whether answers() accepts the frame as the reply to the request.
    bool answers;
};

// Calls the static answers() directly, so it needs no port or fields and no fixture.
class AnswersTheRequest : public ::testing::TestWithParam<AnswersRow>
{};

// Rows: station 0 in the request accepts any station; a read answer's byte count must be twice the
// registers asked for (0x02 under one, 0x14 under ten), and 0x04 with two data bytes is refused;
// an exception answers only its own function (0x83 for 3, not 0x86); a write is answered by its
// echo, or for ten registers by the request's first six bytes.
TEST_P(AnswersTheRequest, ByStationFunctionAndSize)
{
    const AnswersRow &row = GetParam();
    // The request text is parsed like a sent command; the test stops if it does not parse.
    const auto request = GetFrameForHexString(row.request);
    ASSERT_TRUE(request);
    // Only the answer gets a CRC; the request is compared without one.
    EXPECT_EQ(CommandExchange::answers(AppendCRC(row.answer), *request), row.answers);
}

// clang-format off
const AnswersRow kAnswersRows[] = {
    {"oneRegister", "01 03 00 2A 00 01", {0x01, 0x03, 0x02, 0x00, 0xFD}, true},
    {"tenRegisters", "01 03 00 28 00 0A", allChannelsAnswer(0x14, 20), true},
    {"tenUnderOne", "01 03 00 2A 00 01", allChannelsAnswer(0x14, 20), false},
    {"oneUnderTen", "01 03 00 28 00 0A", {0x01, 0x03, 0x02, 0x00, 0xFD}, false},
    {"byteCountAgainstItsSize", "01 03 00 2A 00 01", {0x01, 0x03, 0x04, 0x00, 0xFD}, false},
    {"otherStation", "01 03 00 2A 00 01", {0x02, 0x03, 0x02, 0x00, 0xFD}, false},
    {"anyStationAsked", "00 03 00 2A 00 01", {0x11, 0x03, 0x02, 0x00, 0xFD}, true},
    {"otherFunction", "01 03 00 1F 00 01", {0x01, 0x06, 0x00, 0x1F, 0x00, 0x05}, false},
    {"itsException", "01 03 00 28 00 0A", {0x01, 0x83, 0x02}, true},
    {"anotherFunctionsException", "01 03 00 28 00 0A", {0x01, 0x86, 0x02}, false},
    {"writeEcho", "01 06 00 1F 00 05", {0x01, 0x06, 0x00, 0x1F, 0x00, 0x05}, true},
    {"writeEchoOfAnotherRegister", "01 06 00 1F 00 05", {0x01, 0x06, 0x00, 0x22, 0x00, 0x05}, false},
    {"writeOfTen", "01 10 02 58 00 0A 14 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01",
     {0x01, 0x10, 0x02, 0x58, 0x00, 0x0A}, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Exchange,
                         AnswersTheRequest,
                         ::testing::ValuesIn(kAnswersRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The sent request asks for one register but the answer holds ten, so answers() refuses it: the
// frame is echoed with the mismatch line and PT_T3 keeps its blank, though code 24 is pending.
TEST_F(ExchangeFixture, FrameAnsweringAnotherRequestIsEchoedAndNotDecoded)
{
    exchange.SendHexCommand("01 03 00 2A 00 01"); // CH3
    state.PendingRequest = 24;
    fields.setText(TextField::PT_T3, " ");
    const ByteArray tenRegisters = AppendCRC(allChannelsAnswer(0x14, 20));
    answer(tenRegisters);
    EXPECT_EQ(fields.text(TextField::PT_T3), " ");
    EXPECT_TRUE(monitor.text().endsWith("接收: \r\n" + hexOf(tenRegisters)
                                        + "\r\n应答与所发请求不符, 未解码\r\n"));
}

// An earlier answer of the same shape that came in before a request, whether its
// frame is announced yet or not: the request's own answer is taken alone.
class BytesBeforeARequest : public ExchangeFixture, public ::testing::WithParamInterface<int>
{};

TEST_P(BytesBeforeARequest, AreNotTakenForItsAnswer)
{
    state.PendingRequest = 22;
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0x0A}));
    // 60 means read at 50 but not yet announced, 250 means announced at 200, 499 means one
    // millisecond short of its take at 500.
    clock.advance(GetParam());
    fields.setText(TextField::PT_T1, " ");
    // Sending drops what came before, so the earlier frame is neither decoded nor echoed, as the
    // exact monitor text below shows.
    exchange.SendHexCommand("01 03 00 28 00 01");
    clock.advance(100);
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "25.3");
    EXPECT_EQ(monitor.text(),
              kMonitorInitialText
                  + "发送: \r\n01 03 00 28 00 01 04 02\r\n"
                    "接收: \r\n01 03 02 00 FD 79 C5\r\n");
}

// Read, announced, and at the end of the wait to be taken.
INSTANTIATE_TEST_SUITE_P(Exchange, BytesBeforeARequest, ::testing::Values(60, 250, 499));

TEST_F(ExchangeFixture, AnswerFromBeforeACloseIsNotTakenAfterTheOpen)
{
    exchange.SendHexCommand("01 03 00 28 00 01");
    state.PendingRequest = 22;
    fields.setText(TextField::PT_T1, " ");
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    clock.advance(250); // announced: the take is due at 500
    // Closing and reopening must drop both the read bytes and the take due at 500.
    comm.CloseComm();
    ASSERT_EQ(comm.OpenComm(1, 9600, 0, 0), cComm::Opened);
    // Well past the take that was due, nothing has been received or decoded.
    clock.advance(2000);
    EXPECT_EQ(fields.text(TextField::PT_T1), " ");
    EXPECT_FALSE(monitor.text().contains("接收"));

    // After the open nothing has been asked, so a new answer gets the same closing line that
    // FrameAfterTheWaitIsOverIsShownAndNotDecoded expects, and PT_T1 keeps its blank.
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0x0A}));
    clock.advance(600);
    EXPECT_EQ(fields.text(TextField::PT_T1), " ") << "nothing was asked since the open";
    EXPECT_TRUE(monitor.text().endsWith("应答晚于等待时间或无请求, 未解码\r\n"));
}

TEST_F(ExchangeFixture, FrameAfterTheWaitIsOverIsShownAndNotDecoded)
{
    std::vector<AnswerOutcome> outcomes;
    auto token = exchange.AnswerTaken.subscribe(
        [&](AnswerOutcome outcome, const ByteArray &) { outcomes.push_back(outcome); });
    exchange.SendHexCommand("01 03 00 28 00 01");
    state.PendingRequest = 22;
    fields.setText(TextField::PT_T1, " ");
    // ForgetRequest drops the sent request, so the next answer is reported as Unawaited.
    exchange.ForgetRequest();
    EXPECT_FALSE(exchange.AnswerArriving());
    library.queueReceived(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    clock.advance(60);
    // AnswerArriving is true once the poll at 50 has read bytes, before the announcement at 200.
    EXPECT_TRUE(exchange.AnswerArriving());
    // 600 ms in all since the bytes were queued, past the take.
    clock.advance(540);
    EXPECT_EQ(fields.text(TextField::PT_T1), " ");
    EXPECT_EQ(outcomes, std::vector<AnswerOutcome>{AnswerOutcome::Unawaited});
    EXPECT_TRUE(monitor.text().endsWith("接收: \r\n01 03 02 00 FD 79 C5\r\n"
                                        "应答晚于等待时间或无请求, 未解码\r\n"));

    // A new request lets the same pending code decode again.
    exchange.SendHexCommand("01 03 00 28 00 01"); // asked again: decoded again
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "25.3");
}

TEST_F(ExchangeFixture, QuietRequestsAndTheirAnswersAreNotEchoed)
{
    std::vector<AnswerOutcome> outcomes;
    auto token = exchange.AnswerTaken.subscribe(
        [&](AnswerOutcome outcome, const ByteArray &) { outcomes.push_back(outcome); });
    state.PendingRequest = 22;
    // SendQuietly returns true once the request is written and writes no sent line to the monitor.
    EXPECT_TRUE(exchange.SendQuietly("01 03 00 28 00 01"));
    answer(AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD}));
    EXPECT_EQ(fields.text(TextField::PT_T1), "25.3");
    EXPECT_EQ(monitor.text(), kMonitorInitialText);
    EXPECT_EQ(library.written().size(), 1u);
    // A refusal and then a three-byte frame with no CRC give Refused and Unreadable, still without
    // any echo.
    answer(AppendCRC({0x01, 0x83, 0x02}));
    answer({0x01, 0x02, 0x03});
    EXPECT_EQ(outcomes,
              (std::vector<AnswerOutcome>{AnswerOutcome::Decoded,
                                          AnswerOutcome::Refused,
                                          AnswerOutcome::Unreadable}));
    EXPECT_EQ(monitor.text(), kMonitorInitialText);

    comm.CloseComm();
    // With the port closed SendQuietly returns false, shows no message box and writes nothing.
    EXPECT_FALSE(exchange.SendQuietly("01 03 00 28 00 01"));
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(library.written().size(), 1u);
}

// temperatureText always shows one decimal and treats -2048 as the error value, while -2047 still
// reads; offsetText drops a ".0", so 20 gives "2" and -10 gives "-1", and has no error value, so
// -32768 reads -3276.8.
TEST(ValueTexts, TemperatureAndOffset)
{
    EXPECT_EQ(CommandExchange::temperatureText(253), "25.3");
    EXPECT_EQ(CommandExchange::temperatureText(-55), "-5.5");
    EXPECT_EQ(CommandExchange::temperatureText(0), "0.0");
    EXPECT_EQ(CommandExchange::temperatureText(-2048), "错误");
    EXPECT_EQ(CommandExchange::temperatureText(-2047), "-204.7");
    EXPECT_EQ(CommandExchange::offsetText(25), "2.5");
    EXPECT_EQ(CommandExchange::offsetText(20), "2");
    EXPECT_EQ(CommandExchange::offsetText(5), "0.5");
    EXPECT_EQ(CommandExchange::offsetText(-10), "-1");
    EXPECT_EQ(CommandExchange::offsetText(0), "0");
    EXPECT_EQ(CommandExchange::offsetText(-32768), "-3276.8");
}

} // namespace
} // namespace tqm
