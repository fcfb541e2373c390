// SPDX-License-Identifier: GPL-3.0-or-later
// The console's command line and the choice of its language.
#include "ui/consolestart.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace tqm {

namespace {

using Action = ConsoleStart::Action;
// Short names for the two language values the rows expect.
constexpr auto kChinese = ConsoleLanguage::Chinese;
constexpr auto kEnglish = ConsoleLanguage::English;

// One command line and what reading it must give; language is nullopt when none is chosen or the
// line is refused.
struct LineRow
{
    const char *name;
    QStringList arguments;
    Action action;
    std::optional<ConsoleLanguage> language;
    // Only a part of the message is checked, with contains, so the wording around it may change.
    const char *message = ""; // what the message must hold
};

class CommandLine : public ::testing::TestWithParam<LineRow>
{};

// The arguments come without the program name, as the empty "nothing" row shows. The version
// passed here must appear in the version message.
TEST_P(CommandLine, IsReadAsItSays)
{
    const LineRow &row = GetParam();
    const ConsoleStart start = readCommandLine(row.arguments, QStringLiteral("1.2.3"));
    EXPECT_EQ(start.action, row.action);
    EXPECT_EQ(start.language, row.language);
    EXPECT_TRUE(start.message.contains(QString::fromUtf8(row.message)))
        << start.message.toStdString();
}

// clang-format off
const LineRow kLines[] = {
    {"nothing", {}, Action::Run, std::nullopt},
    {"help", {"--help"}, Action::Help, std::nullopt, "Usage: tqm7205-console [--language en|zh]"},
    {"shortHelp", {"-h"}, Action::Help, std::nullopt, "--language en|zh"},
    {"helpWinsOverABadLanguage", {"--language", "fr", "--help"}, Action::Help, std::nullopt, "Usage:"},
    {"version", {"--version"}, Action::Version, std::nullopt, "tqm7205-console 1.2.3\n"},
    {"shortVersion", {"-V"}, Action::Version, std::nullopt, "1.2.3"},
    {"english", {"--language", "en"}, Action::Run, kEnglish},
    {"chineseWithRegion", {"--language=zh_CN"}, Action::Run, kChinese},
    {"englishWithRegion", {"--language", "en-GB"}, Action::Run, kEnglish},
    {"qtOptionsAreLeftToQt", {"-platform", "offscreen", "-style", "fusion"}, Action::Run, std::nullopt},
    {"qtOptionsBesideTheLanguage", {"-platform", "offscreen", "--language", "en"}, Action::Run, kEnglish},
    {"otherLanguage", {"--language", "fr"}, Action::Refuse, std::nullopt, "--language takes en or zh, not 'fr'"},
    {"languageWithoutValue", {"--language"}, Action::Refuse, std::nullopt, "--language"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ConsoleStart,
                         CommandLine,
                         ::testing::ValuesIn(kLines),
                         [](const auto &info) { return std::string(info.param.name); });

// The three inputs of the language choice and the language they must give.
struct LanguageRow
{
    const char *name;
    std::optional<ConsoleLanguage> option;
    // nullopt means no stored setting at all, which differs from an unknown value such as
    // "klingon".
    std::optional<QString> setting;
    QStringList uiLanguages;
    ConsoleLanguage expected;
};

class LanguageChoice : public ::testing::TestWithParam<LanguageRow>
{};

// The option wins over the setting, and the setting over the locale. In the locale list, the first
// of zh or en wins. A list with neither, as with C, none or German alone, gives Chinese.
TEST_P(LanguageChoice, FollowsOptionSettingAndLocaleInThatOrder)
{
    const LanguageRow &row = GetParam();
    EXPECT_EQ(consoleLanguage(row.option, row.setting, row.uiLanguages), row.expected);
}

// uiLanguages as QLocale gives them: LANG=en_US.UTF-8 gives en-US, en-Latn-US, en;
// LANGUAGE=de:en LANG=de_DE.UTF-8 gives de, de-Latn-DE, de-DE, en, …; LANG=C gives C.
// clang-format off
const LanguageRow kChoices[] = {
    {"cLocaleIsChinese", std::nullopt, std::nullopt, {"C"}, kChinese},
    {"noLocaleIsChinese", std::nullopt, std::nullopt, {}, kChinese},
    {"chineseLocale", std::nullopt, std::nullopt, {"zh-CN", "zh-Hans-CN", "zh"}, kChinese},
    {"englishLocale", std::nullopt, std::nullopt, {"en-US", "en-Latn-US", "en"}, kEnglish},
    {"otherLanguageAloneIsChinese", std::nullopt, std::nullopt, {"de-DE", "de-Latn-DE", "de"}, kChinese},
    {"englishAfterAnother", std::nullopt, std::nullopt, {"de", "de-DE", "en", "en-US"}, kEnglish},
    {"chineseBeforeEnglish", std::nullopt, std::nullopt, {"zh-CN", "zh", "en", "en-US"}, kChinese},
    {"settingOverLocale", std::nullopt, QStringLiteral("en"), {"zh-CN"}, kEnglish},
    {"unknownSettingLeavesTheLocale", std::nullopt, QStringLiteral("klingon"), {"en-US"}, kEnglish},
    {"optionOverSetting", kChinese, QStringLiteral("en"), {"en-US"}, kChinese},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ConsoleStart,
                         LanguageChoice,
                         ::testing::ValuesIn(kChoices),
                         [](const auto &info) { return std::string(info.param.name); });

// Two places are searched in this order: translations beside the binary, then
// ../share/tqm7205/translations relative to it.
TEST(Translations, AreFoundBesideTheProgramOrInItsShare)
{
    EXPECT_EQ(translationDirectories("/opt/tqm/bin"),
              QStringList(
                  {"/opt/tqm/bin/translations", "/opt/tqm/bin/../share/tqm7205/translations"}));
}

// installEnglish is false when no listed directory has the file. With the build's directory it
// installs, and the window's strings translate. Removing the translator brings back the Chinese
// source text for later tests in the process.
TEST(Translations, EnglishIsInstalledFromTheFirstDirectoryThatHasIt)
{
    QTranslator english;
    EXPECT_FALSE(installEnglish(english, {"/nonexistent"}));
    ASSERT_TRUE(installEnglish(english, {"/nonexistent", TQM_TRANSLATIONS_DIR}));
    EXPECT_EQ(QCoreApplication::translate("frmMain", "打开"), "Open");
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(QCoreApplication::translate("frmMain", "打开"), "打开");
}

} // namespace
} // namespace tqm
