// SPDX-License-Identifier: GPL-3.0-or-later
// The Callendar–Van Dusen equation against the published tables of IEC 60751.
#include "module/rtd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tqm::ctl::rtd {
namespace {

struct TableValue
{
    double r0;
    double ohms;    // as the table gives it, to 0.01 ohm
    double degrees; // the table's temperature
};

void PrintTo(const TableValue &row, std::ostream *out)
{
    *out << (row.r0 == kPt100R0 ? "PT100 " : "PT1000 ") << row.ohms << " ohm";
}

class PublishedTable : public ::testing::TestWithParam<TableValue>
{};

// A table's 0.01 ohm is 0.026 degrees of a PT100 at worst (near -200 degrees).
constexpr double kTableRounding = 0.015;

TEST_P(PublishedTable, ResistanceGivesTheTablesTemperature)
{
    const TableValue &row = GetParam();
    const auto degrees = temperatureAt(row.ohms, row.r0);
    ASSERT_TRUE(degrees.has_value());
    EXPECT_NEAR(*degrees, row.degrees, kTableRounding);
}

TEST_P(PublishedTable, TemperatureGivesTheTablesResistance)
{
    const TableValue &row = GetParam();
    EXPECT_NEAR(resistanceAt(row.degrees, row.r0), row.ohms, 0.006); // half the last digit
}

INSTANTIATE_TEST_SUITE_P(Iec60751,
                         PublishedTable,
                         ::testing::Values(TableValue{kPt100R0, 18.52, -200.0},
                                           TableValue{kPt100R0, 60.26, -100.0},
                                           TableValue{kPt100R0, 80.31, -50.0},
                                           TableValue{kPt100R0, 96.09, -10.0},
                                           TableValue{kPt100R0, 100.00, 0.0},
                                           TableValue{kPt100R0, 107.79, 20.0},
                                           TableValue{kPt100R0, 138.51, 100.0},
                                           TableValue{kPt100R0, 212.05, 300.0},
                                           TableValue{kPt100R0, 390.48, 850.0},
                                           TableValue{kPt1000R0, 1000.00, 0.0},
                                           TableValue{kPt1000R0, 602.56, -100.0},
                                           TableValue{kPt1000R0, 1385.06, 100.0}));

// Below 0 degrees the root is found by steps; it must be the equation's own.
TEST(CallendarVanDusen, BelowZeroTheRootSolvesTheWholeEquation)
{
    for (double degrees = -200.0; degrees < 0.0; degrees += 12.5) {
        const auto back = temperatureAt(resistanceAt(degrees, kPt100R0), kPt100R0);
        ASSERT_TRUE(back.has_value()) << degrees;
        EXPECT_NEAR(*back, degrees, 1e-6);
    }
}

TEST(CallendarVanDusen, RefusesWhatTheEquationDoesNotCover)
{
    const double outside[] = {18.0,  // below -200 degrees
                              391.0, // above 850 degrees
                              0.0,
                              -100.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()};
    for (const double ohms : outside)
        EXPECT_FALSE(temperatureAt(ohms, kPt100R0).has_value()) << ohms;
    // A PT100's 138.51 ohm is no temperature of a PT1000's.
    EXPECT_FALSE(temperatureAt(138.51, kPt1000R0).has_value());
}

} // namespace
} // namespace tqm::ctl::rtd
