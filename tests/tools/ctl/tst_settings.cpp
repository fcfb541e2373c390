// SPDX-License-Identifier: GPL-3.0-or-later
// Settings in human units, both ways, and the JSON they are printed in.
#include "module/settings.h"

#include "line/modbusline.h"
#include "protocol/registers.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

// One row of the parse table: the setting, the text a user types, and the register value it must
// yield. An empty value means parseValue must refuse the text and fill its error.
struct ValueCase
{
    Setting setting;
    const char *text;
    std::optional<std::uint16_t> value; // nothing: refused
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when printing a failing
// row, so the failure shows the setting's name and the quoted text instead of the struct's raw
// bytes.
void PrintTo(const ValueCase &row, std::ostream *out)
{
    *out << nameOf(row.setting) << " '" << row.text << "'";
}

class SettingValues : public ::testing::TestWithParam<ValueCase>
{};

TEST_P(SettingValues, AreReadAsTheModuleTakesThem)
{
    const ValueCase &row = GetParam();
    std::string error;
    EXPECT_EQ(parseValue(row.setting, row.text, error), row.value);
    // The error text must be filled exactly when the value is refused and left empty when it is
    // accepted. Streaming it shows the refusal reason on failure.
    EXPECT_EQ(error.empty(), row.value.has_value()) << error;
}

// Station is taken only from 1 to 247. Baud takes a rate from its list, so 14400 and empty text
// are refused. StopBits takes only the exact forms 1, 1.0, 1.5, 2 and 2.0, so 1. and 1.50 fail.
// Word settings ignore case. Offset is in tenths as a 16-bit two's complement: -0.5 is -5, or
// 0xFFFB, and 3276.7 and -3276.8 are the ends 0x7FFF and 0x8000. 0.25 is refused for its second
// decimal.
INSTANTIATE_TEST_SUITE_P(Table,
                         SettingValues,
                         ::testing::Values(ValueCase{Setting::Station, "1", 1},
                                           ValueCase{Setting::Station, "247", 247},
                                           ValueCase{Setting::Station, "0", std::nullopt},
                                           ValueCase{Setting::Station, "248", std::nullopt},
                                           ValueCase{Setting::Baud, "300", 0},
                                           ValueCase{Setting::Baud, "9600", 5},
                                           ValueCase{Setting::Baud, "43000", 8},
                                           ValueCase{Setting::Baud, "115200", 11},
                                           ValueCase{Setting::Baud, "14400", std::nullopt},
                                           ValueCase{Setting::Baud, "", std::nullopt},
                                           ValueCase{Setting::StopBits, "1", 0},
                                           ValueCase{Setting::StopBits, "1.0", 0},
                                           ValueCase{Setting::StopBits, "1.5", 1},
                                           ValueCase{Setting::StopBits, "2", 2},
                                           ValueCase{Setting::StopBits, "2.0", 2},
                                           ValueCase{Setting::StopBits, "1.", std::nullopt},
                                           ValueCase{Setting::StopBits, "1.50", std::nullopt},
                                           ValueCase{Setting::StopBits, "3", std::nullopt},
                                           ValueCase{Setting::Parity, "none", 0},
                                           ValueCase{Setting::Parity, "ODD", 1},
                                           ValueCase{Setting::Parity, "Even", 2},
                                           ValueCase{Setting::Parity, "mark", std::nullopt},
                                           ValueCase{Setting::InputType, "pt100", 0},
                                           ValueCase{Setting::InputType, "PT1000", 1},
                                           ValueCase{Setting::InputType, "pt10", std::nullopt},
                                           ValueCase{Setting::Enable, "on", 1},
                                           ValueCase{Setting::Enable, "off", 0},
                                           ValueCase{Setting::Enable, "1", std::nullopt},
                                           ValueCase{Setting::Offset, "0", 0},
                                           ValueCase{Setting::Offset, "1.2", 12},
                                           ValueCase{Setting::Offset, "-0.5", 0xFFFB},
                                           ValueCase{Setting::Offset, "-12.8", 0xFF80},
                                           ValueCase{Setting::Offset, "3276.7", 0x7FFF},
                                           ValueCase{Setting::Offset, "-3276.8", 0x8000},
                                           ValueCase{Setting::Offset, "0.25", std::nullopt}));

TEST(SettingValues, EveryValueTheModuleHoldsReadsBackFromItsText)
{
    // Each listed register value must survive formatValue followed by parseValue unchanged. Offset
    // covers both ends and the negatives 0xFFFF (-0.1) and 0xFF80 (-12.8), where a sign slip in
    // either direction would show.
    const std::vector<std::pair<Setting, std::vector<std::uint16_t>>> valid = {
        {Setting::Station, {1, 17, 247}},
        {Setting::Baud, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {Setting::StopBits, {0, 1, 2}},
        {Setting::Parity, {0, 1, 2}},
        {Setting::InputType, {0, 1}},
        {Setting::Enable, {0, 1}},
        {Setting::Offset, {0, 1, 0xFFFF, 0x7FFF, 0x8000, 127, 0xFF80}},
    };
    for (const auto &[setting, values] : valid) {
        for (const std::uint16_t value : values) {
            std::string error;
            const std::string text = formatValue(setting, value);
            EXPECT_EQ(parseValue(setting, text, error), value) << nameOf(setting) << ' ' << text;
        }
    }
}

TEST(SettingValues, AreWrittenInTheToolsWordsAndJson)
{
    struct Shown
    {
        Setting setting;
        std::uint16_t value;
        const char *text;
        QJsonValue json;
    };
    // The text is the lowercase spelling, even though parsing ignores case. JSON keeps each kind's
    // own type: stop bits as numbers, parity and input type as strings, and enable as a boolean.
    const Shown shown[] = {
        {Setting::StopBits, 0, "1", 1.0},
        {Setting::StopBits, 1, "1.5", 1.5},
        {Setting::StopBits, 2, "2", 2.0},
        {Setting::Parity, 0, "none", "none"},
        {Setting::Parity, 2, "even", "even"},
        {Setting::InputType, 1, "pt1000", "pt1000"},
        {Setting::Enable, 1, "on", true},
    };
    for (const Shown &row : shown) {
        EXPECT_EQ(formatValue(row.setting, row.value), row.text) << nameOf(row.setting);
        EXPECT_EQ(jsonValue(row.setting, row.value), row.json) << nameOf(row.setting);
    }
}

TEST(SettingValues, ARefusalListsEveryValueOnce)
{
    // A refusal lists the accepted spellings once each, so 1.0 and 2.0 parse but are not repeated
    // beside 1 and 2. The refused text is quoted at the end.
    const std::pair<Setting, const char *> refusals[] = {
        {Setting::StopBits, "stop takes 1, 1.5, 2, not 'x'"},
        {Setting::Parity, "parity takes none, odd, even, not 'x'"},
        {Setting::InputType, "type takes pt100, pt1000, not 'x'"},
    };
    for (const auto &[setting, why] : refusals) {
        std::string error;
        // An empty optional converts to false, so this checks the refusal itself before its
        // message.
        EXPECT_FALSE(parseValue(setting, "x", error));
        EXPECT_EQ(error, why);
    }
}

TEST(LineWords, AreTheModulesWithoutOneAndAHalfStopBits)
{
    // Unlike the setting's parser, the line's map has no 1.5 entry, yet it keeps both spellings of
    // 1 and 2. Its parity words are the same three the setting accepts.
    const std::map<std::string, StopBits> stop = {{"1", StopBits::One},
                                                  {"1.0", StopBits::One},
                                                  {"2", StopBits::Two},
                                                  {"2.0", StopBits::Two}};
    EXPECT_EQ(lineStopBitWords(), stop);
    const std::map<std::string, Parity> parity = {{"none", Parity::None},
                                                  {"odd", Parity::Odd},
                                                  {"even", Parity::Even}};
    EXPECT_EQ(lineParityWords(), parity);
}

TEST(SettingValues, CodesTheModuleShouldNeverHoldShowAsCodes)
{
    // Values beyond a setting's known codes are not refused on output. They are shown as code N,
    // and in JSON as that same string, so a register holding an unexpected value still prints.
    EXPECT_EQ(formatValue(Setting::Baud, 12), "code 12");
    EXPECT_EQ(formatValue(Setting::Parity, 3), "code 3");
    EXPECT_EQ(formatValue(Setting::Enable, 2), "code 2");
    EXPECT_EQ(jsonValue(Setting::StopBits, 7), QJsonValue("code 7"));
}

TEST(Temperatures, ShowTenthsAndTheErrorMark)
{
    // The register holds signed tenths: 215 shows as 21.5, and -5 cast to 16 bits shows as -0.5,
    // so the sign is kept for magnitudes under one degree.
    EXPECT_EQ(formatTemperature(215), "21.5");
    EXPECT_EQ(formatTemperature(0), "0.0");
    EXPECT_EQ(formatTemperature(static_cast<std::uint16_t>(-5)), "-0.5");
    EXPECT_EQ(formatTemperature(static_cast<std::uint16_t>(-215)), "-21.5");
    // Only 0xF800 is taken as the error mark, shown as error in text and as null in JSON. 0x8000,
    // the most negative value, still formats as a number.
    EXPECT_EQ(formatTemperature(0xF800), "error");
    EXPECT_EQ(formatTemperature(0x8000), "-3276.8");
    EXPECT_TRUE(jsonTemperature(0xF800).isNull());
    EXPECT_EQ(jsonTemperature(static_cast<std::uint16_t>(-5)), QJsonValue(-0.5));
}

TEST(SettingKeys, CoverEveryRegisterOnce)
{
    const auto keys = allSettingKeys();
    // Five keys plus two for each channel. The set of register addresses must be as large as the
    // key list, so no two keys may share a register.
    ASSERT_EQ(keys.size(), 5u + 2 * reg::ChannelCount);
    std::set<std::uint16_t> registers;
    for (const SettingKey &key : keys)
        registers.insert(registerOf(key));
    EXPECT_EQ(registers.size(), keys.size());
    // Two per-channel keys are pinned to fixed addresses, so a change in the address arithmetic
    // shows here.
    EXPECT_EQ(registerOf({Setting::Enable, 10}), 0x0261);
    EXPECT_EQ(registerOf({Setting::Offset, 9}), 0x0300);
}

} // namespace
} // namespace tqm::ctl
