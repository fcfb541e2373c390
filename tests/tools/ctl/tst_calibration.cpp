// SPDX-License-Identifier: GPL-3.0-or-later
// The trim's arithmetic: the new offset from the old one and the mean of readings that
// already include it, rounded to the module's tenth, and the channels it refuses.
#include "module/calibration.h"

#include "protocol/registers.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace tqm::ctl::calibration {
namespace {

constexpr std::uint16_t kError = static_cast<std::uint16_t>(reg::TemperatureError);
const TrimLimits kLimits{3, 20}; // 0.3 and 2.0 degrees

Readings readings(std::initializer_list<int> tenths)
{
    Readings result;
    for (const int value : tenths)
        result.add(static_cast<std::uint16_t>(value));
    return result;
}

TEST(RoundedQuotient, RoundsHalvesToEven)
{
    struct Case
    {
        long long numerator, denominator, rounded;
    };
    const Case cases[] = {{0, 5, 0},
                          {4, 2, 2},
                          {5, 2, 2},
                          {7, 2, 4},
                          {-5, 2, -2},
                          {-7, 2, -4},
                          {1, 3, 0},
                          {2, 3, 1},
                          {-1, 3, 0},
                          {-2, 3, -1},
                          {-449, 1000, 0},
                          {-551, 1000, -1},
                          {-1500, 1000, -2},
                          {-2500, 1000, -2}};
    for (const Case &row : cases)
        EXPECT_EQ(roundedQuotient(row.numerator, row.denominator), row.rounded)
            << row.numerator << '/' << row.denominator;
}

TEST(ParseThousandths, TakesUpToThreeDecimals)
{
    struct Case
    {
        const char *text;
        std::optional<Thousandths> value;
    };
    const Case cases[] = {{"20", 20000},
                          {"-0.5", -500},
                          {"138.506", 138506},
                          {"0.05", 50},
                          {"-200", -200000},
                          {"850", 850000},
                          {"850.001", std::nullopt}, // beyond the bounds given
                          {"1.2345", std::nullopt},
                          {"1.", std::nullopt},
                          {".5", std::nullopt},
                          {"-", std::nullopt},
                          {"+5", std::nullopt},
                          {"--5", std::nullopt},
                          {"1e2", std::nullopt},
                          {"20 ", std::nullopt},
                          {"", std::nullopt}};
    for (const Case &row : cases)
        EXPECT_EQ(parseThousandths(row.text, -200000, 850000), row.value) << row.text;
}

TEST(Readings, MeanSpreadAndError)
{
    const Readings some = readings({204, 205, 205, 206});
    EXPECT_EQ(some.count(), 4);
    EXPECT_DOUBLE_EQ(some.meanDegrees(), 20.5);
    EXPECT_EQ(some.spreadTenths(), 2);
    EXPECT_DOUBLE_EQ(some.errorDegrees(20'000), 0.5);
    EXPECT_FALSE(some.inError());
    EXPECT_EQ(readings({-5, -12}).spreadTenths(), 7) << "negative readings are signed";
    EXPECT_TRUE(readings({204, static_cast<int>(kError), 204}).inError());
}

// The experimental standard deviation, n - 1 below the line.
TEST(Readings, StandardDeviation)
{
    struct Case
    {
        std::initializer_list<int> tenths;
        double degrees;
    };
    const Case cases[] = {
        {{204, 205, 205, 206}, 0.081649658092772603}, // sqrt(2/3) / 10
        {{204, 204, 204}, 0.0},
        {{-5, -12}, 0.49497474683058329}, // 0.7 / sqrt(2), signed readings
        {{200, 210}, 0.70710678118654752},
        {{204}, 0.0}, // one reading shows no scatter
        {{-2000, 8500}, 742.46212024587488},
    };
    for (const Case &row : cases)
        EXPECT_NEAR(readings(row.tenths).standardDeviationDegrees(), row.degrees, 1e-12)
            << *row.tenths.begin();
}

// Said beside a tolerance, an error never reads as the tolerance itself.
TEST(ErrorText, ShowsAnErrorBeyondTheToleranceAsBeyondIt)
{
    struct Case
    {
        ExactError error; // thousandths: numerator / denominator
        Thousandths tolerance;
        const char *text;
    };
    const Case cases[] = {{{350, 1}, 200, "+0.35"},
                          {{-200, 1}, 200, "-0.20"},
                          {{0, 3}, 200, "0.00"},
                          {{-1, 1}, 200, "0.00"},
                          {{201, 1}, 200, "+0.201"},
                          {{-603, 3}, 200, "-0.201"}, // -0.201 exactly
                          {{601, 3}, 200, "+0.201"},  // 0.2003…, shown away from zero
                          {{2049, 10}, 200, "+0.205"},
                          {{2051, 10}, 200, "+0.21"},
                          {{250, 1}, 250, "+0.25"}};
    for (const Case &row : cases)
        EXPECT_EQ(errorText(row.error, row.tolerance), row.text)
            << row.error.numerator << '/' << row.error.denominator;
}

struct TrimCase
{
    const char *name;
    std::vector<int> asFound; // tenths, with the old offset in them
    Thousandths reference;
    int oldOffset;
    Verdict verdict;
    long long newOffset;
    int maxCorrectionTenths = 255; // from one end of the range to the other
};

void PrintTo(const TrimCase &row, std::ostream *out)
{
    *out << row.name;
}

class Trims : public ::testing::TestWithParam<TrimCase>
{};

TEST_P(Trims, NewOffsetIsTheOldPlusWhatTheMeanLacks)
{
    const TrimCase &row = GetParam();
    Readings asFound;
    for (const int tenths : row.asFound)
        asFound.add(static_cast<std::uint16_t>(tenths));
    const Trim trim = planTrim(asFound,
                               row.reference,
                               row.oldOffset,
                               true,
                               {kLimits.maxSpreadTenths, row.maxCorrectionTenths});
    EXPECT_EQ(trim.verdict, row.verdict) << trim.reason;
    EXPECT_EQ(trim.newOffsetTenths, row.newOffset);
    EXPECT_EQ(trim.oldOffsetTenths, row.oldOffset);
    EXPECT_EQ(trim.reason.empty(), !isRefused(row.verdict)) << trim.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Trims,
    ::testing::Values(
        TrimCase{"reads high", {204, 204, 204}, 20'000, 0, Verdict::Adjust, -4},
        TrimCase{"reads low", {-12, -12}, 0, 0, Verdict::Adjust, 12},
        // True 20.4 with 1.5 in the module reads 21.9: the new offset is 1.5 - 1.9,
        // not 20.0 - 21.9.
        TrimCase{"reading includes the old offset", {219, 219, 219}, 20'000, 15, Verdict::Adjust, -4},
        TrimCase{"mean between tenths", {204, 205, 205, 205}, 20'000, 0, Verdict::Adjust, -5},
        TrimCase{"a half rounds to even", {204, 205}, 20'000, 0, Verdict::Adjust, -4},
        TrimCase{"and upwards too", {197, 198}, 20'000, 0, Verdict::Adjust, 2},
        TrimCase{"reference in thousandths", {200, 200}, 20'049, 3, Verdict::Keep, 3},
        TrimCase{"already reads the reference", {200, 201, 200}, 20'000, -7, Verdict::Keep, -7},
        TrimCase{"top of the range", {0}, 12'700, 0, Verdict::Adjust, 127},
        TrimCase{"bottom of the range", {0}, -12'800, 0, Verdict::Adjust, -128},
        TrimCase{"above the range", {0}, 12'750, 0, Verdict::OutOfRange, 128},
        TrimCase{"below the range", {0}, -12'900, 0, Verdict::OutOfRange, -129},
        TrimCase{"out of range from the old offset", {300}, 25'000, -90, Verdict::OutOfRange, -140},
        // A sensor left at room temperature beside a bath at 20.
        TrimCase{"correction beyond the limit", {279, 279}, 20'000, 0, Verdict::TooLarge, -79, 20},
        TrimCase{"correction at the limit", {220, 220}, 20'000, 3, Verdict::Adjust, -17, 20},
        TrimCase{"a tenth beyond it", {221}, 20'000, 0, Verdict::TooLarge, -21, 20},
        TrimCase{"upwards beyond it", {150}, 20'000, -10, Verdict::TooLarge, 40, 20},
        TrimCase{"spread at the limit", {200, 203, 201}, 20'000, 0, Verdict::Adjust, -1},
        TrimCase{"spread beyond it", {200, 204, 201}, 20'000, 0, Verdict::Unstable, -2},
        TrimCase{"one reading in error",
                 {200, static_cast<int>(kError), 200},
                 20'000,
                 4,
                 Verdict::InError,
                 4}));

TEST(Trim, RefusesADisabledChannel)
{
    const Trim trim = planTrim(readings({static_cast<int>(kError)}), 20'000, 2, false, kLimits);
    EXPECT_EQ(trim.verdict, Verdict::Disabled);
    EXPECT_EQ(trim.newOffsetTenths, 2);
    EXPECT_EQ(trim.reason, "the channel is disabled");
}

TEST(Trim, SaysWhyAnOffsetIsOutOfRange)
{
    // A PT1000 read as a PT100 at 20 degrees: far beyond any offset.
    const Trim trim = planTrim(readings({225, 225}), 36'000, 0, true, kLimits);
    EXPECT_EQ(trim.verdict, Verdict::OutOfRange);
    EXPECT_EQ(trim.reason,
              "the offset would be 13.5, outside the module's -12.8 to 12.7: a wrong input type "
              "or a wiring fault is likelier than a real error of 14 degrees");
}

} // namespace
} // namespace tqm::ctl::calibration
