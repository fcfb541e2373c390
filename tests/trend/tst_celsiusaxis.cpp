// SPDX-License-Identifier: GPL-3.0-or-later
// The °C axis: round ticks, fitted ends at a tick beyond the readings, fixed ends kept.
#include "trend/celsiusaxis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tqm::trend {
namespace {

bool isRoundStep(double step)
{
    const double decade = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double multiple = step / decade;
    return std::abs(multiple - 1) < 1e-9 || std::abs(multiple - 2) < 1e-9
           || std::abs(multiple - 5) < 1e-9;
}

bool onATick(double value, double step)
{
    const double ticks = value / step;
    return std::abs(ticks - std::round(ticks)) < 1e-6;
}

struct FitCase
{
    const char *name;
    std::optional<double> lowest;
    std::optional<double> highest;
    CelsiusBounds bounds;
    int maxTicks;
};

class CelsiusFit : public ::testing::TestWithParam<FitCase>
{};

// Whatever the readings, the axis holds them (or ends where the user fixed it),
// its ticks are a round step apart, no more of them than fit, and a free end is a tick.
TEST_P(CelsiusFit, HoldsTheReadingsWithRoundTicks)
{
    const FitCase &c = GetParam();
    const CelsiusScale scale = fitCelsius(c.lowest, c.highest, c.bounds, c.maxTicks);
    ASSERT_LT(scale.low, scale.high);
    EXPECT_TRUE(isRoundStep(scale.step)) << scale.step;
    EXPECT_LE(std::floor(scale.high / scale.step + 1e-9) - std::ceil(scale.low / scale.step - 1e-9)
                  + 1,
              c.maxTicks);
    EXPECT_GE((scale.high - scale.low) / scale.step, 1 - 1e-9) << "at least two ticks";
    if (c.bounds.low)
        EXPECT_EQ(scale.low, *c.bounds.low);
    else
        EXPECT_TRUE(onATick(scale.low, scale.step)) << scale.low << " by " << scale.step;
    if (c.bounds.high)
        EXPECT_EQ(scale.high, *c.bounds.high);
    else
        EXPECT_TRUE(onATick(scale.high, scale.step)) << scale.high << " by " << scale.step;
    if (c.lowest && !c.bounds.low && !c.bounds.high) {
        EXPECT_LT(scale.low, *c.lowest);
        EXPECT_GT(scale.high, *c.highest);
    }
    EXPECT_EQ(scale.decimals, scale.step >= 1 ? 0 : scale.step >= 0.1 ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CelsiusFit,
    ::testing::Values(FitCase{"zoomedReadings", 15.7, 30.2, {}, 8},
                      FitCase{"flat", 20, 20, {}, 8},
                      FitCase{"tenthsApart", 20.1, 20.3, {}, 10},
                      FitCase{"wide", -200, 850, {}, 12},
                      FitCase{"nothingRead", std::nullopt, std::nullopt, {}, 6},
                      FitCase{"bothFixed", 20, 30, {0.0, 37.0}, 8},
                      FitCase{"lowFixedBelow", 20, 30, {0.0, std::nullopt}, 8},
                      FitCase{"lowFixedAbove", 20, 30, {50.0, std::nullopt}, 8},
                      FitCase{"highFixedBelow", 20, 30, {std::nullopt, -10.0}, 8},
                      FitCase{"twoTicks", 18, 23, {}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// The readings that gave 15.7/22.9/30.2 after a zoom are ticked every 2 °C from 14 to 32.
TEST(CelsiusFit, ZoomedReadingsGetRoundEnds)
{
    const CelsiusScale scale = fitCelsius(16.4, 29.5, {}, 10);
    EXPECT_DOUBLE_EQ(scale.step, 2);
    EXPECT_DOUBLE_EQ(scale.low, 14);
    EXPECT_DOUBLE_EQ(scale.high, 32);
    // A range a user chose keeps its ends; only its ticks are round.
    const CelsiusScale chosen = ticksOf(15.7, 30.2, 8);
    EXPECT_DOUBLE_EQ(chosen.low, 15.7);
    EXPECT_DOUBLE_EQ(chosen.step, 5);
}

} // namespace
} // namespace tqm::trend
