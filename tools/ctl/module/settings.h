// SPDX-License-Identifier: GPL-3.0-or-later
// The module's settings as the tool names them, with their registers and their
// values in human units: what `write` and `apply` take and `read` and `dump` show.
#pragma once

#include <QJsonValue>
#include <QString>

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm::ctl {

enum class Parity;   // line/modbusline.h
enum class StopBits; // line/modbusline.h

// In the order a configuration is shown.
enum class Setting { Station, Baud, StopBits, Parity, InputType, Enable, Offset };

struct SettingKey
{
    Setting setting;
    int channel = 0; // 1 to 10 for Enable and Offset, 0 otherwise

    auto operator<=>(const SettingKey &) const = default;
};

// Register values by setting: a module's configuration, or part of one.
using Configuration = std::map<SettingKey, std::uint16_t>;

// Every setting of a module, in the order of a configuration.
std::vector<SettingKey> allSettingKeys();
bool isChannelSetting(Setting setting);
std::uint16_t registerOf(SettingKey key);

// A word of a coded setting (stop, parity, type, enable) and its register value.
struct SettingWord
{
    std::string text;
    std::uint16_t value;
};
// The words a coded setting takes, any case, the one the tool writes first for each
// value: "1", "1.0", "1.5", "2", "2.0" for stop bits; the register map's names in lower
// case for parity and type. None for the other settings.
const std::vector<SettingWord> &settingWords(Setting setting);

// The line's stop bits and parity (--stop, --parity) take the module's words for them.
std::map<std::string, StopBits> lineStopBitWords();
std::map<std::string, Parity> lineParityWords();

// "station", "baud", "stop", "parity", "type", "enable", "offset"
std::string_view nameOf(Setting setting);
std::optional<Setting> settingNamed(std::string_view name);
// "station", "enable CH3"
std::string describe(SettingKey key);

// A user's value of a setting as the register value the module takes; nothing, with
// `error` saying why, when the module does not take it.
std::optional<std::uint16_t> parseValue(Setting setting, std::string_view text, std::string &error);
// The register value in the form parseValue reads: "9600", "1.5", "even", "pt1000",
// "on", "-0.5". A code the module should never hold shows as "code N".
std::string formatValue(Setting setting, std::uint16_t value);
QJsonValue jsonValue(Setting setting, std::uint16_t value);
// The setting's name as a key of a JSON object.
QString jsonKey(Setting setting);

// A temperature register: its degrees, or "error" for a channel in error.
std::string formatTemperature(std::uint16_t value);
QJsonValue jsonTemperature(std::uint16_t value);
bool isTemperatureError(std::uint16_t value);
// Its degrees as a number; none for a channel in error.
std::optional<double> temperatureDegrees(std::uint16_t value);

} // namespace tqm::ctl
