// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/settings.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <algorithm>
#include <limits>

namespace tqm::ctl {

namespace {

struct Word
{
    const char *text;
    std::uint16_t value;
};

// The words of the coded settings, by register value.
constexpr Word kStopWords[] = {{"1", 0}, {"1.0", 0}, {"1.5", 1}, {"2", 2}, {"2.0", 2}};
constexpr Word kParityWords[] = {{"none", 0}, {"odd", 1}, {"even", 2}};
constexpr Word kTypeWords[] = {{"pt100", 0}, {"pt1000", 1}};
constexpr Word kEnableWords[] = {{"off", reg::ChannelOff}, {"on", reg::ChannelOn}};

constexpr std::string_view kNames[]
    = {"station", "baud", "stop", "parity", "type", "enable", "offset"};

template<std::size_t N>
std::optional<std::uint16_t> wordValue(const Word (&words)[N], std::string_view text)
{
    for (const Word &word : words) {
        if (rules::equalIgnoringCase(word.text, text))
            return word.value;
    }
    return std::nullopt;
}

// The first word for the value: the one the tool writes.
template<std::size_t N>
std::optional<std::string> wordOf(const Word (&words)[N], std::uint16_t value)
{
    for (const Word &word : words) {
        if (word.value == value)
            return word.text;
    }
    return std::nullopt;
}

template<std::size_t N>
std::string wordList(const Word (&words)[N])
{
    std::string list;
    std::optional<std::uint16_t> previous;
    for (const Word &word : words) {
        if (previous == word.value)
            continue; // "1.0" after "1" is the same value
        list += (list.empty() ? "" : ", ") + std::string(word.text);
        previous = word.value;
    }
    return list;
}

std::string unknownCode(std::uint16_t value)
{
    return "code " + std::to_string(value);
}

std::string baudList()
{
    std::string list;
    for (const auto rate : reg::ModuleBaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

template<std::size_t N>
std::optional<std::uint16_t> parseWord(const Word (&words)[N],
                                       std::string_view what,
                                       std::string_view text,
                                       std::string &error)
{
    if (const auto value = wordValue(words, text))
        return value;
    error = std::string(what) + " takes " + wordList(words) + ", not '" + std::string(text) + "'";
    return std::nullopt;
}

std::optional<std::uint16_t> parseStation(std::string_view text, std::string &error)
{
    if (const auto station = rules::wholeNumber(text, reg::MinStation, reg::MaxStation))
        return static_cast<std::uint16_t>(*station);
    error = "station takes " + std::to_string(reg::MinStation) + " to "
            + std::to_string(reg::MaxStation) + ", not '" + std::string(text) + "'";
    return std::nullopt;
}

std::optional<std::uint16_t> parseBaud(std::string_view text, std::string &error)
{
    const auto rate = rules::wholeNumber(text, 1, std::numeric_limits<std::int32_t>::max());
    const auto &rates = reg::ModuleBaudRates;
    const auto found = rate ? std::find(rates.begin(), rates.end(), *rate) : rates.end();
    if (found != rates.end())
        return static_cast<std::uint16_t>(found - rates.begin());
    error = "baud takes one of the module's rates (" + baudList() + "), not '" + std::string(text)
            + "'";
    return std::nullopt;
}

std::optional<std::uint16_t> parseOffset(std::string_view text, std::string &error)
{
    if (const auto tenths = rules::degreesAsTenths(text))
        return static_cast<std::uint16_t>(*tenths);
    error = "offset takes degrees with one decimal at most, "
            + rules::tenthsText(reg::MinOffsetTenths) + " to "
            + rules::tenthsText(reg::MaxOffsetTenths) + ", not '" + std::string(text) + "'";
    return std::nullopt;
}

} // namespace

std::vector<SettingKey> allSettingKeys()
{
    std::vector<SettingKey> keys = {{Setting::Station},
                                    {Setting::Baud},
                                    {Setting::StopBits},
                                    {Setting::Parity},
                                    {Setting::InputType}};
    for (const Setting setting : {Setting::Enable, Setting::Offset}) {
        for (int channel = 1; channel <= reg::ChannelCount; ++channel)
            keys.push_back({setting, channel});
    }
    return keys;
}

bool isChannelSetting(Setting setting)
{
    return setting == Setting::Enable || setting == Setting::Offset;
}

std::uint16_t registerOf(SettingKey key)
{
    switch (key.setting) {
    case Setting::Station:
        return reg::StationAddress;
    case Setting::Baud:
        return reg::BaudCode;
    case Setting::StopBits:
        return reg::StopBitsCode;
    case Setting::Parity:
        return reg::ParityCode;
    case Setting::InputType:
        return reg::InputType;
    case Setting::Enable:
        return reg::channelEnable(key.channel - 1);
    case Setting::Offset:
        return reg::channelOffset(key.channel - 1);
    }
    return 0;
}

std::string_view nameOf(Setting setting)
{
    return kNames[static_cast<int>(setting)];
}

std::optional<Setting> settingNamed(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (rules::equalIgnoringCase(kNames[i], name))
            return static_cast<Setting>(i);
    }
    return std::nullopt;
}

std::string describe(SettingKey key)
{
    std::string text(nameOf(key.setting));
    if (isChannelSetting(key.setting))
        text += ' ' + rules::channelName(key.channel);
    return text;
}

std::optional<std::uint16_t> parseValue(Setting setting, std::string_view text, std::string &error)
{
    switch (setting) {
    case Setting::Station:
        return parseStation(text, error);
    case Setting::Baud:
        return parseBaud(text, error);
    case Setting::StopBits:
        return parseWord(kStopWords, "stop", text, error);
    case Setting::Parity:
        return parseWord(kParityWords, "parity", text, error);
    case Setting::InputType:
        return parseWord(kTypeWords, "type", text, error);
    case Setting::Enable:
        return parseWord(kEnableWords, "enable", text, error);
    case Setting::Offset:
        return parseOffset(text, error);
    }
    return std::nullopt;
}

std::string formatValue(Setting setting, std::uint16_t value)
{
    std::optional<std::string> text;
    switch (setting) {
    case Setting::Station:
        return std::to_string(value);
    case Setting::Baud:
        if (value < reg::ModuleBaudRates.size())
            text = std::to_string(reg::ModuleBaudRates[value]);
        break;
    case Setting::StopBits:
        text = wordOf(kStopWords, value);
        break;
    case Setting::Parity:
        text = wordOf(kParityWords, value);
        break;
    case Setting::InputType:
        text = wordOf(kTypeWords, value);
        break;
    case Setting::Enable:
        text = wordOf(kEnableWords, value);
        break;
    case Setting::Offset:
        return rules::tenthsText(static_cast<std::int16_t>(value));
    }
    return text.value_or(unknownCode(value));
}

QString jsonKey(Setting setting)
{
    const std::string_view name = nameOf(setting);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QJsonValue jsonValue(Setting setting, std::uint16_t value)
{
    switch (setting) {
    case Setting::Station:
        return value;
    case Setting::Baud:
        if (value < reg::ModuleBaudRates.size())
            return reg::ModuleBaudRates[value];
        break;
    case Setting::StopBits: {
        constexpr double kStopBits[] = {1.0, 1.5, 2.0};
        if (value < std::size(kStopBits))
            return kStopBits[value];
        break;
    }
    case Setting::Enable:
        if (value == reg::ChannelOn || value == reg::ChannelOff)
            return value == reg::ChannelOn;
        break;
    case Setting::Offset:
        return static_cast<std::int16_t>(value) / 10.0;
    case Setting::Parity:
    case Setting::InputType:
        break;
    }
    return QString::fromStdString(formatValue(setting, value));
}

bool isTemperatureError(std::uint16_t value)
{
    return static_cast<std::int16_t>(value) == reg::TemperatureError;
}

std::string formatTemperature(std::uint16_t value)
{
    return isTemperatureError(value) ? "error"
                                     : rules::tenthsText(static_cast<std::int16_t>(value));
}

std::optional<double> temperatureDegrees(std::uint16_t value)
{
    if (isTemperatureError(value))
        return std::nullopt;
    return static_cast<std::int16_t>(value) / 10.0;
}

QJsonValue jsonTemperature(std::uint16_t value)
{
    const std::optional<double> degrees = temperatureDegrees(value);
    return degrees ? QJsonValue(*degrees) : QJsonValue();
}

} // namespace tqm::ctl
