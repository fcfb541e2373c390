// SPDX-License-Identifier: GPL-3.0-or-later
// Which rows are stamped far from the rows around them.
#include "strayrows.h"

#include <gtest/gtest.h>

#include <vector>

namespace tqm::plot {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kYearMs = 365LL * 24 * 60 * kMinuteMs;

struct StrayCase
{
    const char *name;
    std::vector<std::int64_t> minutes; // the rows' times, in the order of the file
    std::vector<long> strays;          // their lines, the header being line 1
};

class StrayRowsFound : public ::testing::TestWithParam<StrayCase>
{};

TEST_P(StrayRowsFound, AreThoseFarFromBothNeighbours)
{
    StrayRows strays;
    long line = 1;
    for (const std::int64_t minute : GetParam().minutes)
        strays.add(minute * kMinuteMs, ++line);
    strays.finish();
    std::vector<long> found;
    for (long at = 2; at <= line; ++at) {
        if (strays.isStray(at))
            found.push_back(at);
    }
    EXPECT_EQ(found, GetParam().strays);
    EXPECT_EQ(strays.count(), GetParam().strays.size());
}

const std::int64_t kEarly = -5 * kYearMs / kMinuteMs;

INSTANTIATE_TEST_SUITE_P(
    Logs,
    StrayRowsFound,
    ::testing::Values(StrayCase{"none", {0, 1, 2, 3}, {}},
                      StrayCase{"inTheMiddle", {0, 1, kEarly, 2, 3}, {4}},
                      StrayCase{"first", {kEarly, 0, 1, 2}, {2}},
                      StrayCase{"last", {0, 1, 2, kEarly}, {5}},
                      StrayCase{"yearsLate", {0, 1, -kEarly, 2}, {4}},
                      StrayCase{"severalApart", {0, kEarly, 1, 2, kEarly, 3}, {3, 6}},
                      // A logger stopped for a day goes on from the day after: no
                      // stray, a stretch without rows.
                      StrayCase{"dayWithoutRows", {0, 1, 1440, 1441}, {}},
                      StrayCase{"rowsHoursApart", {0, 120, 240, 360}, {}},
                      StrayCase{"twoRows", {0, kEarly}, {}}),
    [](const auto &info) { return info.param.name; });

} // namespace
} // namespace tqm::plot
