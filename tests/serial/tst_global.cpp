// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/global.h"

#include <gtest/gtest.h>

namespace tqm {
namespace {

// Each rate must map to its code and the code back to the same rate, so these 20 pairs form a
// two-way table with codes 0 to 19 rising with the rate. Every test calls InitTables first because
// test order is not fixed.
TEST(BaudTable, RatesAndTheirCodes)
{
    Global::InitTables();
    const std::pair<int, int> rows[] = {{50, 0},      {75, 1},      {110, 2},     {134, 3},
                                        {150, 4},     {300, 5},     {600, 6},     {1200, 7},
                                        {1800, 8},    {2400, 9},    {4800, 10},   {7200, 11},
                                        {9600, 12},   {19200, 13},  {38400, 14},  {57600, 15},
                                        {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19}};
    for (const auto &[rate, code] : rows) {
        EXPECT_EQ(Global::BaudToCode(rate), code) << rate;
        EXPECT_EQ(Global::CodeToBaud(code), rate) << code;
        EXPECT_TRUE(Global::HasBaudCode(rate)) << rate;
    }
}

TEST(BaudTable, RatesWithoutCode)
{
    Global::InitTables();
    // Rates near a listed one (9601), zero and negative rates have no code and give -1; codes
    // outside 0..19 map back to 0.
    for (int rate : {43000, 56000, 0, -9600, 9601, 14400, 1000000}) {
        EXPECT_EQ(Global::BaudToCode(rate), -1) << rate;
        EXPECT_FALSE(Global::HasBaudCode(rate)) << rate;
    }
    for (int code : {-1, 20, 100})
        EXPECT_EQ(Global::CodeToBaud(code), 0) << code;
}

TEST(BaudTable, SecondInitChangesNothing)
{
    // The second call must leave the entries of the first in place.
    Global::InitTables();
    Global::InitTables();
    EXPECT_EQ(Global::BaudToCode(9600), 12);
    EXPECT_EQ(Global::BaudToCode(921600), 19);
}

} // namespace
} // namespace tqm
