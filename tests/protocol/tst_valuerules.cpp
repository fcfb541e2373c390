// SPDX-License-Identifier: GPL-3.0-or-later
// The value rules that the simulator and tqm7205ctl share: what each text reads as,
// and every form that is refused.
#include "protocol/valuerules.h"

#include "support/rowname.h"

#include <gtest/gtest.h>

#include <limits>

namespace tqm::rules {
namespace {

struct WholeCase
{
    // The text handed to wholeNumber unchanged, spaces and signs included.
    const char *text;
    // Lower end of the closed range the value must fall in.
    long long low;
    // Upper end, inclusive: "247" is accepted in 1 to 247 and "248" is not.
    long long high;
    std::optional<long long> value; // nothing: refused
};

// A failing row shows its text in quotes, so leading or trailing spaces are visible, with its
// range after it.
void PrintTo(const WholeCase &row, std::ostream *out)
{
    *out << '\'' << row.text << "' in " << row.low << " to " << row.high;
}

class WholeNumbers : public ::testing::TestWithParam<WholeCase>
{};

TEST_P(WholeNumbers, ReadAsTheRulesSay)
{
    EXPECT_EQ(wholeNumber(GetParam().text, GetParam().low, GetParam().high), GetParam().value);
}

// Largest long long; its rows check the edge of the type itself, so one more digit value is
// refused.
constexpr long long kLongest = std::numeric_limits<long long>::max();

// Rows: leading zeros are accepted; a minus sign only where low is below zero, so "-0" is refused
// in 0 to 10 but reads 0 in -10 to 10; no plus sign, spaces, trailing dot or lone sign; past the
// range, or past the largest long long, the text is refused.
INSTANTIATE_TEST_SUITE_P(
    Table,
    WholeNumbers,
    ::testing::Values(WholeCase{"1", 1, 247, 1},
                      WholeCase{"247", 1, 247, 247},
                      WholeCase{"0", 1, 247, std::nullopt},
                      WholeCase{"248", 1, 247, std::nullopt},
                      WholeCase{"65535", 0, 65535, 65535},
                      WholeCase{"65536", 0, 65535, std::nullopt},
                      WholeCase{"05", 1, 247, 5},
                      WholeCase{"0", 0, 10, 0},
                      WholeCase{"-0", 0, 10, std::nullopt},
                      WholeCase{"-0", 1, 247, std::nullopt},
                      WholeCase{"-1", 0, 10000, std::nullopt},
                      WholeCase{"-5", -10, 10, -5},
                      WholeCase{"-0", -10, 10, 0},
                      WholeCase{"+5", 0, 10, std::nullopt},
                      WholeCase{" 5", 0, 10, std::nullopt},
                      WholeCase{"5 ", 0, 10, std::nullopt},
                      WholeCase{"5x", 0, 10, std::nullopt},
                      WholeCase{"5.", 0, 10, std::nullopt},
                      WholeCase{"", 0, 10, std::nullopt},
                      WholeCase{"-", -10, 10, std::nullopt},
                      WholeCase{"--5", -10, 10, std::nullopt},
                      WholeCase{"9223372036854775807", 0, kLongest, kLongest},
                      WholeCase{"9223372036854775808", 0, kLongest, std::nullopt},
                      WholeCase{"99999999999999999999", 0, kLongest, std::nullopt}),
    [](const ::testing::TestParamInfo<WholeCase> &info) {
        // Each name joins text and both bounds, since the same text sits under several ranges,
        // e.g. "-0" under 0 to 10, 1 to 247 and -10 to 10.
        const WholeCase &row = info.param;
        return test::rowName(row.text) + "_in_" + test::rowName(std::to_string(row.low)) + "_to_"
               + test::rowName(std::to_string(row.high));
    });

struct DegreesCase
{
    const char *text;
    std::optional<std::int16_t> tenths; // nothing: refused
};

void PrintTo(const DegreesCase &row, std::ostream *out)
{
    *out << '\'' << row.text << '\'';
}

// Checks degreesAsTenths, which turns a degree text into a count of tenths.
class Degrees : public ::testing::TestWithParam<DegreesCase>
{};

TEST_P(Degrees, ReadAsTenths)
{
    EXPECT_EQ(degreesAsTenths(GetParam().text), GetParam().tenths);
}

// Rows: at most one decimal digit, so "0.25" is refused; digits are needed on both sides of a dot;
// the result must fit std::int16_t, so "3276.7" gives 32767 and "3276.8" is refused; "-0.0" gives
// 0 and leading zeros are allowed.
INSTANTIATE_TEST_SUITE_P(Table,
                         Degrees,
                         ::testing::Values(DegreesCase{"21", 210},
                                           DegreesCase{"21.5", 215},
                                           DegreesCase{"-3.5", -35},
                                           DegreesCase{"-3", -30},
                                           DegreesCase{"0", 0},
                                           DegreesCase{"-0.5", -5},
                                           DegreesCase{"-0.0", 0},
                                           DegreesCase{"05", 50},
                                           DegreesCase{"000001.5", 15},
                                           DegreesCase{"3276.7", 32767},
                                           DegreesCase{"-3276.8", -32768},
                                           DegreesCase{"3276.8", std::nullopt},
                                           DegreesCase{"-3276.9", std::nullopt},
                                           DegreesCase{"99999999999", std::nullopt},
                                           DegreesCase{"0.25", std::nullopt},
                                           DegreesCase{"20.25", std::nullopt},
                                           DegreesCase{".5", std::nullopt},
                                           DegreesCase{"-.5", std::nullopt},
                                           DegreesCase{"5.", std::nullopt},
                                           DegreesCase{"1.", std::nullopt},
                                           DegreesCase{"1.2.3", std::nullopt},
                                           DegreesCase{"-", std::nullopt},
                                           DegreesCase{"", std::nullopt},
                                           DegreesCase{"+1", std::nullopt},
                                           DegreesCase{"--1", std::nullopt},
                                           DegreesCase{" 1", std::nullopt},
                                           DegreesCase{"1,5", std::nullopt},
                                           DegreesCase{"1e1", std::nullopt}),
                         test::RowNamedBy<&DegreesCase::text>());

// tenthsText always writes one decimal and keeps the sign below one degree, so -5 is "-0.5".
TEST(Tenths, ShowOneDecimalAndTheSign)
{
    EXPECT_EQ(tenthsText(215), "21.5");
    EXPECT_EQ(tenthsText(0), "0.0");
    EXPECT_EQ(tenthsText(-5), "-0.5");
    EXPECT_EQ(tenthsText(-215), "-21.5");
    EXPECT_EQ(tenthsText(-32768), "-3276.8");
    EXPECT_EQ(tenthsText(32767), "3276.7");
    // Each printed value must read back to the same number, including both ends of int16_t, so the
    // two functions agree.
    for (const int tenths : {-32768, -128, -5, 0, 1, 127, 32767})
        EXPECT_EQ(degreesAsTenths(tenthsText(tenths)), tenths) << "reads back";
}

// equalIgnoringCase folds only the 26 ASCII letters; other pairs 0x20 apart must still differ.
TEST(Words, AreTheSameInAnyCaseOfTheirAsciiLetters)
{
    struct Pair
    {
        std::string_view one;
        std::string_view other;
        bool same;
    };
    // Pairs of different length never match, and two empty texts do.
    constexpr Pair kPairs[] = {
        {"even", "EVEN", true},
        {"Ch3", "cH3", true},
        {"tcp://", "TCP://", true},
        {"", "", true},
        {"all", "al", false},
        {"al", "all", false},
        {"", "a", false},
        {"odd", "ODE", false},
        {"[", "{", false},       // 0x20 apart like 'A' and 'a', but no letters
        {"@", "`", false},       // likewise, the codes just before 'A' and 'a'
        {"\xC9", "\xE9", false}, // É and é in Latin-1: not ASCII letters
    };
    for (const Pair &pair : kPairs) {
        EXPECT_EQ(equalIgnoringCase(pair.one, pair.other), pair.same)
            << '\'' << pair.one << "' and '" << pair.other << '\'';
    }
}

// Channel numbers accept leading zeros but only 1 to 10, with no prefix or decimal; channelName
// writes "CH" and the number with no padding.
TEST(Channels, AreOneToTenAndNamedByNumber)
{
    EXPECT_EQ(channelNumber("1"), 1);
    EXPECT_EQ(channelNumber("10"), 10);
    EXPECT_EQ(channelNumber("03"), 3);
    for (const char *refused : {"0", "11", "-1", "", "CH3", "1.0"})
        EXPECT_FALSE(channelNumber(refused)) << refused;
    EXPECT_EQ(channelName(3), "CH3");
    EXPECT_EQ(channelName(10), "CH10");
}

struct ListCase
{
    const char *text;
    // Lower end, inclusive, for every number and both ends of any range.
    int low;
    int high;
    // NumbersOnly refuses any range, even when both ends lie in bounds.
    ListForm form;
    std::optional<std::vector<int>> numbers; // nothing: refused
};

void PrintTo(const ListCase &row, std::ostream *out)
{
    *out << '\'' << row.text << "' in " << row.low << " to " << row.high
         << (row.form == ListForm::NumbersOnly ? ", no ranges" : "");
}

class NumberLists : public ::testing::TestWithParam<ListCase>
{};

// numberList keeps first appearances in the order given and expands each range in place.
TEST_P(NumberLists, KeepTheOrderGivenAndDropRepeats)
{
    const ListCase &row = GetParam();
    EXPECT_EQ(numberList(row.text, row.low, row.high, row.form), row.numbers);
}

using Numbers = std::vector<int>;
// Short names so the table rows fit on one line.
constexpr ListForm kRanges = ListForm::NumbersAndRanges;
constexpr ListForm kNumbers = ListForm::NumbersOnly;

// "5,1-3,2" gives 5, 1, 2, 3: the repeated 2 is dropped; a range needs its low end at most its
// high end and both ends in bounds, so "5-5" gives 5 while "5-3" and "0-3" in 1 to 247 are
// refused; an empty item, a trailing comma or spaces refuse the whole list.
INSTANTIATE_TEST_SUITE_P(
    Table,
    NumberLists,
    ::testing::Values(ListCase{"5,1-3,2", 0, 10, kRanges, Numbers{5, 1, 2, 3}},
                      ListCase{"7", 0, 10, kRanges, Numbers{7}},
                      ListCase{"1,2,5-6,2", 1, 247, kRanges, Numbers{1, 2, 5, 6}},
                      ListCase{"5-5", 1, 247, kRanges, Numbers{5}},
                      ListCase{"0,1-3", 0, 247, kRanges, Numbers{0, 1, 2, 3}},
                      ListCase{"3,1-2", 1, 100, kRanges, Numbers{3, 1, 2}},
                      ListCase{"05", 1, 247, kRanges, Numbers{5}},
                      ListCase{"", 0, 10, kRanges, std::nullopt},
                      ListCase{"1,,2", 0, 10, kRanges, std::nullopt},
                      ListCase{"1,2,", 0, 10, kRanges, std::nullopt},
                      ListCase{",1", 0, 10, kRanges, std::nullopt},
                      ListCase{"1-", 0, 10, kRanges, std::nullopt},
                      ListCase{"-3", 0, 10, kRanges, std::nullopt},
                      ListCase{"1-2-3", 0, 10, kRanges, std::nullopt},
                      ListCase{"1 - 2", 0, 10, kRanges, std::nullopt},
                      ListCase{"5-3", 1, 247, kRanges, std::nullopt},
                      ListCase{"1x", 1, 247, kRanges, std::nullopt},
                      ListCase{"11", 0, 10, kRanges, std::nullopt},
                      ListCase{"0-3", 1, 247, kRanges, std::nullopt},
                      ListCase{"0-248", 0, 247, kRanges, std::nullopt},
                      ListCase{"100-101", 1, 100, kRanges, std::nullopt},
                      ListCase{"9600,1200,9600", 1, 115200, kNumbers, Numbers{9600, 1200}},
                      ListCase{"1200-9600", 1, 115200, kNumbers, std::nullopt},
                      ListCase{"9600,", 1, 115200, kNumbers, std::nullopt}),
    test::RowNamedBy<&ListCase::text>());

// The second argument is the unit of a bare number, so "500" under 1ms is 500 ms and "0" under 1s
// is 0 s; a suffix overrides it, so "500ms" under 1s stays 500 ms, and "1.25s" gives 1250 ms.
TEST(Durations, TakeUnitsOrTheBareUnit)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(duration("500", 1ms), 500ms);
    EXPECT_EQ(duration("500ms", 1s), 500ms);
    EXPECT_EQ(duration("1.25s", 1ms), 1250ms);
    EXPECT_EQ(duration("2m", 1ms), 2min);
    EXPECT_EQ(duration("1h", 1ms), 1h);
    EXPECT_EQ(duration("250us", 1ms), 250us);
    EXPECT_EQ(duration("0", 1s), 0s);
    // Refused: empty text, a sign, a dot with no digit after it, a space before the unit, the "d"
    // unit, and a number too large to read.
    EXPECT_FALSE(duration("", 1s));
    EXPECT_FALSE(duration("-1s", 1s));
    EXPECT_FALSE(duration("1.s", 1s));
    EXPECT_FALSE(duration("1 s", 1s));
    EXPECT_FALSE(duration("1d", 1s));
    EXPECT_FALSE(duration("99999999999999999999", 1s));
}

} // namespace
} // namespace tqm::rules
