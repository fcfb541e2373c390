// SPDX-License-Identifier: GPL-3.0-or-later
// When the tool asks again, and when it stops asking: the line below is a script.
#include "line/modbusmaster.h"

#include "protocol/registers.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace tqm::ctl {
namespace {

// A line that answers from a list, and notes the stations it was asked at.
class ScriptLine final : public ModbusLine
{
public:
    Result<std::vector<std::uint16_t>> readRegisters(std::uint8_t station,
                                                     std::uint16_t,
                                                     std::uint16_t) override
    {
        return next(station);
    }
    // A write succeeds or fails as the next scripted answer does; the values of that answer are
    // dropped, so any vector in the script counts as a successful write.
    Result<Done> writeRegister(std::uint8_t station, std::uint16_t, std::uint16_t) override
    {
        const auto answer = next(station);
        return answer.ok() ? Result<Done>(Done{}) : Result<Done>(answer.fault());
    }
    // Takes its answer as a single write does, so each call uses exactly one script entry and
    // records the station once.
    Result<Done> writeRegisters(std::uint8_t station,
                                std::uint16_t,
                                const std::vector<std::uint16_t> &) override
    {
        return writeRegister(station, 0, 0);
    }

    std::deque<Result<std::vector<std::uint16_t>>> answers;
    std::vector<std::uint8_t> asked;
    std::function<void()> onExchange;

private:
    // The hook runs before anything is recorded, which lets a test flip a stop flag while an
    // exchange is under way; the station is noted even when the script is empty, so a timeout
    // still counts as an attempt.
    Result<std::vector<std::uint16_t>> next(std::uint8_t station)
    {
        if (onExchange)
            onExchange();
        asked.push_back(station);
        // An exhausted script answers as a silent station would, with a Timeout fault.
        if (answers.empty())
            return Fault{FaultKind::Timeout, "no answer"};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

TEST(Master, AsksAgainAfterSilenceOrDamageButNotAfterAnException)
{
    ScriptLine line;
    ModbusMaster master(line, 3, {});
    // Timeout, BadCrc and BadAnswer each bring another attempt; the fourth entry succeeds, so
    // station 3 is asked four times.
    line.answers = {Fault{FaultKind::Timeout, "no answer"},
                    Fault{FaultKind::BadCrc, "bad CRC"},
                    Fault{FaultKind::BadAnswer, "invalid answer"},
                    std::vector<std::uint16_t>{0x0102}};
    const auto values = master.readRegisters(3, 0x0028, 1);
    ASSERT_TRUE(values.ok()) << values.fault().message;
    EXPECT_EQ(values.value(), std::vector<std::uint16_t>{0x0102});
    EXPECT_EQ(line.asked, (std::vector<std::uint8_t>{3, 3, 3, 3}));

    line.asked.clear();
    // The empty vector after the exception would be a success if the master asked again, so a
    // single ask shows an exception is final.
    line.answers = {exceptionFault(3, modbus::IllegalDataAddress), std::vector<std::uint16_t>{}};
    EXPECT_EQ(master.writeRegister(3, reg::Restart, reg::RestartGuard).fault().kind,
              FaultKind::Exception);
    EXPECT_EQ(line.asked.size(), 1u);

    line.answers.clear();
    // With an empty script every attempt times out, and the message gives the count: four asks
    // with 3 given to the constructor.
    const auto silent = master.readRegisters(3, 0x0028, 1);
    EXPECT_EQ(silent.fault().message, "no answer (4 attempts)");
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
    EXPECT_EQ(line.asked.size(), 1u);
    // Once stopped, a new call returns Interrupted without touching the line, so the count of asks
    // stays at one.
    EXPECT_EQ(master.writeRegister(3, 0x00DC, 1).fault().kind, FaultKind::Interrupted);
    EXPECT_EQ(line.asked.size(), 1u) << "nothing sent once stopped";
}

} // namespace
} // namespace tqm::ctl
