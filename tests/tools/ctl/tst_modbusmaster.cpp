// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the tool builds, how it judges an answer's PDU, and when it asks
// again: the line below is a script.
#include "modbusmaster.h"

#include "protocol/registers.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tqm::ctl {
namespace {

// A line that answers from a list, and notes what it was sent.
class ScriptLine final : public ModbusLine
{
public:
    Result<ByteArray> exchange(std::uint8_t station, const ByteArray &pdu) override
    {
        if (onExchange)
            onExchange();
        sent.push_back({station, pdu});
        if (answers.empty())
            return Fault{FaultKind::Timeout, "no answer"};
        Result<ByteArray> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<Result<ByteArray>> answers;
    std::vector<std::pair<std::uint8_t, ByteArray>> sent;
    std::function<void()> onExchange;
};

TEST(Requests, CarryTheFieldsOfTheirFunction)
{
    EXPECT_EQ(pdu::readRequest(0x0028, 10), (ByteArray{0x03, 0x00, 0x28, 0x00, 0x0A}));
    EXPECT_EQ(pdu::writeSingleRequest(0x02F9, 0xFFFB), (ByteArray{0x06, 0x02, 0xF9, 0xFF, 0xFB}));
    EXPECT_EQ(pdu::writeMultipleRequest(0x0258, {1, 0}),
              (ByteArray{0x10, 0x02, 0x58, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x00}));
}

struct AnswerCase
{
    const char *name;
    ByteArray request;
    ByteArray answer;
    std::optional<FaultKind> fault; // nothing: good
    const char *message;
};

void PrintTo(const AnswerCase &row, std::ostream *out)
{
    *out << row.name;
}

class Answers : public ::testing::TestWithParam<AnswerCase>
{};

TEST_P(Answers, AreJudgedAgainstTheirRequest)
{
    const auto checked = pdu::checkAnswer(7, GetParam().request, GetParam().answer);
    if (!GetParam().fault) {
        ASSERT_TRUE(checked.ok()) << checked.fault().message;
        return;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.fault().kind, *GetParam().fault);
    EXPECT_EQ(checked.fault().message, GetParam().message);
}

const ByteArray kRead2 = pdu::readRequest(0x001E, 2);
const ByteArray kWrite = pdu::writeSingleRequest(0x00DC, 1);
const ByteArray kWriteAll = pdu::writeMultipleRequest(0x0258, std::vector<std::uint16_t>(10, 1));

INSTANTIATE_TEST_SUITE_P(
    Table,
    Answers,
    ::testing::Values(
        AnswerCase{"read", kRead2, {0x03, 4, 0, 7, 0, 5}, std::nullopt, ""},
        AnswerCase{"write", kWrite, kWrite, std::nullopt, ""},
        AnswerCase{"writeAll", kWriteAll, {0x10, 0x02, 0x58, 0x00, 0x0A}, std::nullopt, ""},
        AnswerCase{"exception",
                   kWrite,
                   {0x86, 0x03},
                   FaultKind::Exception,
                   "station 7 refused the request: exception 03 (illegal data value)"},
        AnswerCase{"exceptionOfAnotherFunction",
                   kWrite,
                   {0x83, 0x03},
                   FaultKind::BadAnswer,
                   "invalid answer, not function 06: 83 03"},
        AnswerCase{"empty", kRead2, {}, FaultKind::BadAnswer, "invalid answer, not function 03: "},
        AnswerCase{"fewerRegisters",
                   kRead2,
                   {0x03, 2, 0, 7},
                   FaultKind::BadAnswer,
                   "invalid answer, not 2 registers: 03 02 00 07"},
        AnswerCase{"countAndDataDisagree",
                   kRead2,
                   {0x03, 4, 0, 7},
                   FaultKind::BadAnswer,
                   "invalid answer, not 2 registers: 03 04 00 07"},
        AnswerCase{"writeEchoWithAnotherValue",
                   kWrite,
                   {0x06, 0x00, 0xDC, 0x00, 0x00},
                   FaultKind::BadAnswer,
                   "invalid answer, not the echo of the write: 06 00 DC 00 00"},
        AnswerCase{"writeAllWithAnotherCount",
                   kWriteAll,
                   {0x10, 0x02, 0x58, 0x00, 0x09},
                   FaultKind::BadAnswer,
                   "invalid answer, not the echo of the write: 10 02 58 00 09"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Master, AsksAgainAfterSilenceOrDamageButNotAfterAnException)
{
    ScriptLine line;
    ModbusMaster master(line, 2, {});
    line.answers = {Fault{FaultKind::Timeout, "no answer"},
                    Fault{FaultKind::BadCrc, "bad CRC"},
                    ByteArray{0x03, 2, 0x01, 0x02}};
    const auto values = master.readRegisters(3, 0x0028, 1);
    ASSERT_TRUE(values.ok()) << values.fault().message;
    EXPECT_EQ(values.value(), std::vector<std::uint16_t>{0x0102});
    EXPECT_EQ(line.sent.size(), 3u);
    EXPECT_EQ(line.sent[0].first, 3);

    line.sent.clear();
    line.answers = {ByteArray{0x86, 0x02}, ByteArray{0x06, 0x00, 0x25, 0x5A, 0xA5}};
    EXPECT_EQ(master.writeRegister(3, reg::Restart, reg::RestartGuard).fault().kind,
              FaultKind::Exception);
    EXPECT_EQ(line.sent.size(), 1u);

    line.answers.clear();
    const auto silent = master.readRegisters(3, 0x0028, 1);
    EXPECT_EQ(silent.fault().message, "no answer (3 attempts)");
}

TEST(Master, AStopStartsNoFurtherExchange)
{
    ScriptLine line;
    bool stop = false;
    line.onExchange = [&stop] { stop = true; }; // Ctrl-C while the first attempt waits
    ModbusMaster master(line, 5, [&stop] { return stop; });
    line.answers = {Fault{FaultKind::Timeout, "no answer from station 3"}};
    const auto result = master.readRegisters(3, 0x0028, 1);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.fault().kind, FaultKind::Interrupted);
    EXPECT_EQ(result.fault().message, "stopped before trying again after: no answer from station 3");
    EXPECT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(master.writeRegister(3, 0x00DC, 1).fault().kind, FaultKind::Interrupted);
    EXPECT_EQ(line.sent.size(), 1u) << "nothing sent once stopped";
}

} // namespace
} // namespace tqm::ctl
