// SPDX-License-Identifier: GPL-3.0-or-later
// Several modules on one line: who answers which frame, and what the log says.
#include "modulebus.h"

#include <gtest/gtest.h>

namespace tqm::sim {

namespace {

// Station byte, function 0x03, start register 0x0028 and a count of 1, with the CRC appended. The
// answer therefore carries one two-byte register.
ByteArray readTemperatures(std::uint8_t station)
{
    return AppendCRC({station, 0x03, 0x00, 0x28, 0x00, 0x01});
}

// Function 0x06 writes the single register 0x001E. Its high byte is zero and its low byte is the
// new station.
ByteArray writeStation(std::uint8_t station, std::uint8_t newStation)
{
    return AppendCRC({station, 0x06, 0x00, 0x1E, 0x00, newStation});
}

// Modules at stations 1, 2 and 5, CH1 pinned at the station in degrees.
std::vector<ModuleSetup> threeModules()
{
    std::vector<ModuleSetup> setups;
    for (const std::uint8_t station : {1, 2, 5}) {
        ModuleSetup setup;
        setup.station = station;
        // Pinned in tenths, so station 2 reads 20 and station 5 reads 50, which makes each answer
        // show whose module sent it.
        setup.pinnedTenths[0] = static_cast<std::int16_t>(station * 10);
        setups.push_back(setup);
    }
    return setups;
}

// The station and CH1 of each answer to readTemperatures().
std::vector<std::pair<int, int>> stationsAndValues(const BusOutcome &outcome)
{
    std::vector<std::pair<int, int>> values;
    for (const ByteArray &answer : outcome.answers) {
        EXPECT_TRUE(CheckCRC(answer, static_cast<int>(answer.size()))) << GetHEXString(answer);
        // Byte 0 is the answering station, and bytes 3 and 4 hold the register, high byte first.
        values.emplace_back(answer[0], (answer[3] << 8) | answer[4]);
    }
    return values;
}

TEST(ModuleBus, EachModuleAnswersItsOwnStation)
{
    ModuleBus bus(threeModules());
    using Values = std::vector<std::pair<int, int>>;
    EXPECT_EQ(stationsAndValues(bus.handle(readTemperatures(2), 0)), (Values{{2, 20}}));
    EXPECT_EQ(stationsAndValues(bus.handle(readTemperatures(5), 0)), (Values{{5, 50}}));
    // No module sits at station 3, so nothing answers and the bus logs one note.
    const BusOutcome nobody = bus.handle(readTemperatures(3), 0);
    EXPECT_TRUE(nobody.answers.empty());
    EXPECT_EQ(nobody.notes, std::vector<std::string>{"ignored: for station 3"});
}

TEST(ModuleBus, StationZeroIsAnsweredByEveryModuleAtOnce)
{
    ModuleBus bus(threeModules());
    // Every module answers a broadcast, each stamped with station 0. The order 10, 20, 50 follows
    // the order of the setups.
    const BusOutcome all = bus.handle(readTemperatures(0), 0);
    EXPECT_EQ(stationsAndValues(all), (std::vector<std::pair<int, int>>{{0, 10}, {0, 20}, {0, 50}}))
        << "each answer carries the station of the request, in the order of the modules";
}

TEST(ModuleBus, ANewAddressMovesOneModuleAndTwoAtOneAddressCollide)
{
    ModuleBus bus(threeModules());
    // The write is addressed to station 5 and moves that module to 2. Afterwards station 5 is
    // silent, and station 2 gets both modules' answers in setup order.
    const BusOutcome moved = bus.handle(writeStation(5, 2), 0);
    ASSERT_EQ(moved.answers.size(), 1u);
    EXPECT_EQ(moved.answers[0][0], 5) << "the answer still comes from the old address";
    // rfind at position 0 tests only the start of the note, so it may go on after this text.
    EXPECT_EQ(moved.notes.front().rfind("station 5: station address now 2", 0), 0u)
        << moved.notes.front();
    EXPECT_TRUE(bus.handle(readTemperatures(5), 0).answers.empty());
    EXPECT_EQ(stationsAndValues(bus.handle(readTemperatures(2), 0)),
              (std::vector<std::pair<int, int>>{{2, 20}, {2, 50}}));
}

TEST(ModuleBus, DamagedFrameIsIgnoredOnceForTheWholeLine)
{
    ModuleBus bus(threeModules());
    ByteArray frame = readTemperatures(0);
    // Flipping one bit of the CRC's last byte breaks the check. The frame is then rejected once
    // for the whole line, not once per module.
    frame.back() ^= 0x01;
    const BusOutcome outcome = bus.handle(frame, 0);
    EXPECT_TRUE(outcome.answers.empty());
    EXPECT_EQ(outcome.notes, std::vector<std::string>{"ignored: CRC does not hold"});
}

TEST(ModuleBus, OneModuleLogsAsBeforeAndABusNamesEachStation)
{
    ModuleBus single({ModuleSetup{}});
    EXPECT_EQ(single.summary(), "station 1, line 9600 bit/s, 1.0 stop bits, parity NONE");
    // A single module's note carries no "station N:" prefix, unlike the note a bus of several
    // gives in the address test above.
    EXPECT_EQ(single.handle(writeStation(1, 3), 0).notes,
              std::vector<std::string>{"station address now 3, from the next request on"});
    const std::string line = ", line 9600 bit/s, 1.0 stop bits, parity NONE";
    // The bus summary joins each module's own summary with "; ", in setup order.
    EXPECT_EQ(ModuleBus(threeModules()).summary(),
              "station 1" + line + "; station 2" + line + "; station 5" + line);
}

TEST(ModuleBus, ModulesDriftOutOfStep)
{
    ModuleModel first{ModuleSetup{}};
    ModuleSetup secondSetup;
    secondSetup.station = 2;
    ModuleModel second{secondSetup};
    int differing = 0;
    // Ten samples, one a minute for ten minutes. More than five must differ, so two modules that
    // differ only in station do not read in lockstep.
    for (std::uint64_t now = 0; now < 600'000; now += 60'000)
        differing += first.temperatureTenths(0, now) != second.temperatureTenths(0, now);
    EXPECT_GT(differing, 5);
}

} // namespace
} // namespace tqm::sim
