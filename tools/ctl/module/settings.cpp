// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/settings.h"

#include "line/modbusline.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tqm::ctl {

namespace {

using Words = std::vector<SettingWord>;

// The register map's names of a coded setting in lower case, the form the tool writes:
// "even", "pt1000".
template<std::size_t N>
Words namedWords(const std::array<const char *, N> &names)
{
    // Each name's index in the array is its register value: names[0] becomes value 0. Qt lowers
    // the case of the Latin-1 text.
    Words words;
    for (std::size_t code = 0; code < N; ++code) {
        words.push_back({QString::fromLatin1(names[code]).toLower().toStdString(),
                         static_cast<std::uint16_t>(code)});
    }
    return words;
}

// Whole stop bits are written without the register map's ".0" ("1", "2"), which is
// taken all the same.
Words stopWords()
{
    Words words;
    // A name ending in ".0" first adds its short form and then itself, so wordOf finds "2" before
    // "2.0" while parseWord takes both forms.
    for (SettingWord &word : namedWords(reg::StopBitNames)) {
        // For "2.0", the size is 3 and the point is 1; the last two characters are ".0", so "2" is
        // pushed, then "2.0".
        const std::size_t point = word.text.size() - 2;
        if (word.text.compare(point, 2, ".0") == 0)
            words.push_back({word.text.substr(0, point), word.value});
        words.push_back(std::move(word));
    }
    return words;
}

// The stop bits of a register value as a number: 1, 1.5, 2.
std::optional<double> stopBitCount(std::uint16_t value)
{
    // A value past the names has no count. Otherwise the name is read as a number: "1.5" becomes
    // 1.5. If from_chars reads nothing, `bits` keeps its 0.
    if (value >= reg::StopBitNames.size())
        return std::nullopt;
    const std::string_view name = reg::StopBitNames[value];
    double bits = 0;
    std::from_chars(name.data(), name.data() + name.size(), bits);
    return bits;
}

// This is indexed by Setting's underlying value, so its order must stay the enum's order, Station
// to Offset. nameOf and settingNamed both rely on that.
constexpr std::string_view kNames[]
    = {"station", "baud", "stop", "parity", "type", "enable", "offset"};

std::optional<std::uint16_t> wordValue(const Words &words, std::string_view text)
{
    for (const SettingWord &word : words) {
        // The first word that matches in any case wins.
        if (rules::equalIgnoringCase(word.text, text))
            return word.value;
    }
    return std::nullopt;
}

// The first word for the value: the one the tool writes.
std::optional<std::string> wordOf(const Words &words, std::uint16_t value)
{
    for (const SettingWord &word : words) {
        if (word.value == value)
            return word.text;
    }
    return std::nullopt;
}

std::string wordList(const Words &words)
{
    std::string list;
    std::optional<std::uint16_t> previous;
    for (const SettingWord &word : words) {
        // Two words with one value follow each other in stopWords, so only the first is listed:
        // "1", "1.0", "1.5" become "1, 1.5".
        if (previous == word.value)
            continue; // "1.0" after "1" is the same value
        list += (list.empty() ? "" : ", ") + word.text;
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

std::optional<std::uint16_t> parseWord(const Words &words,
                                       std::string_view what,
                                       std::string_view text,
                                       std::string &error)
{
    if (const auto value = wordValue(words, text))
        return value;
    // The message names every word the setting takes. For enable and "yes", it reads: "enable
    // takes off, on, not 'yes'".
    error = std::string(what) + " takes " + wordList(words) + ", not '" + std::string(text) + "'";
    return std::nullopt;
}

std::optional<std::uint16_t> parseStation(std::string_view text, std::string &error)
{
    // The number is accepted only between MinStation and MaxStation, both included.
    if (const auto station = rules::wholeNumber(text, reg::MinStation, reg::MaxStation))
        return static_cast<std::uint16_t>(*station);
    error = "station takes " + std::to_string(reg::MinStation) + " to "
            + std::to_string(reg::MaxStation) + ", not '" + std::string(text) + "'";
    return std::nullopt;
}

std::optional<std::uint16_t> parseBaud(std::string_view text, std::string &error)
{
    // Text that is no positive whole number finds no rate. The register takes the rate's index in
    // ModuleBaudRates, not the rate itself: a rate found at index 2 is written as code 2.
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
    // A negative count of tenths is stored as its 16-bit two's complement: -5 becomes 65531.
    // formatValue and jsonValue turn it back through an int16 cast.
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
    // The five single settings come first, then every Enable from CH1, then every Offset. This is
    // the order std::map sorts SettingKey in, since the defaulted <=> compares the setting before
    // the channel.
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
        // Channel helpers take the index counted from 0, so a key's channel 1 passes 0.
        return reg::channelEnable(key.channel - 1);
    case Setting::Offset:
        return reg::channelOffset(key.channel - 1);
    }
    // This is reached only by a value outside the enum's cases.
    return 0;
}

std::string_view nameOf(Setting setting)
{
    // Indexes kNames by the enum value without a check.
    return kNames[static_cast<int>(setting)];
}

std::optional<Setting> settingNamed(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        // The matching name's index is cast back to Setting, so kNames's order decides the result.
        if (rules::equalIgnoringCase(kNames[i], name))
            return static_cast<Setting>(i);
    }
    return std::nullopt;
}

const std::vector<SettingWord> &settingWords(Setting setting)
{
    // The function-local statics are built once, on the first call, and the references returned
    // stay valid. kNone, which is empty, serves station, baud and offset.
    static const Words kStop = stopWords();
    static const Words kParity = namedWords(reg::ParityNames);
    static const Words kType = namedWords(reg::InputTypeNames);
    static const Words kEnable = {{"off", reg::ChannelOff}, {"on", reg::ChannelOn}};
    static const Words kNone;
    switch (setting) {
    case Setting::StopBits:
        return kStop;
    case Setting::Parity:
        return kParity;
    case Setting::InputType:
        return kType;
    case Setting::Enable:
        return kEnable;
    default:
        return kNone;
    }
}

std::map<std::string, StopBits> lineStopBitWords()
{
    std::map<std::string, StopBits> words;
    for (const SettingWord &word : settingWords(Setting::StopBits)) {
        // A value with no count reads as 0 and is left out, as is 1.5. Both "1" and "1.0" map to
        // One.
        const double bits = stopBitCount(word.value).value_or(0);
        if (bits == 1 || bits == 2) // a PC's serial port sends no 1.5
            words[word.text] = bits == 1 ? StopBits::One : StopBits::Two;
    }
    return words;
}

std::map<std::string, Parity> lineParityWords()
{
    std::map<std::string, Parity> words;
    for (const SettingWord &word : settingWords(Setting::Parity))
        words[word.text] = static_cast<Parity>(word.value);
    return words;
}

std::string describe(SettingKey key)
{
    // "station" stands alone, while a channel setting adds a space and the channel's name: "enable
    // CH3".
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
    case Setting::Parity:
    case Setting::InputType:
    case Setting::Enable:
        return parseWord(settingWords(setting), nameOf(setting), text, error);
    case Setting::Offset:
        return parseOffset(text, error);
    }
    return std::nullopt;
}

std::string formatValue(Setting setting, std::uint16_t value)
{
    // Station and offset return at once. A baud code past the table, or a coded value with no
    // word, falls through to "code N".
    std::optional<std::string> text;
    switch (setting) {
    case Setting::Station:
        return std::to_string(value);
    case Setting::Baud:
        if (value < reg::ModuleBaudRates.size())
            text = std::to_string(reg::ModuleBaudRates[value]);
        break;
    case Setting::StopBits:
    case Setting::Parity:
    case Setting::InputType:
    case Setting::Enable:
        text = wordOf(settingWords(setting), value);
        break;
    case Setting::Offset:
        // The register is read as signed: 65531 is -5 tenths and shows as "-0.5".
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
    // JSON takes numbers for station, baud rate and stop bits, a bool for enable and degrees for
    // offset. Parity, type and any code outside these fall back to formatValue's text, such as
    // "code 7".
    switch (setting) {
    case Setting::Station:
        return value;
    case Setting::Baud:
        if (value < reg::ModuleBaudRates.size())
            return reg::ModuleBaudRates[value];
        break;
    case Setting::StopBits:
        if (const auto bits = stopBitCount(value))
            return *bits;
        break;
    case Setting::Enable:
        if (value == reg::ChannelOn || value == reg::ChannelOff)
            return value == reg::ChannelOn;
        break;
    case Setting::Offset:
        // -5 tenths, stored as 65531, gives -0.5.
        return static_cast<std::int16_t>(value) / 10.0;
    case Setting::Parity:
    case Setting::InputType:
        break;
    }
    return QString::fromStdString(formatValue(setting, value));
}

bool isTemperatureError(std::uint16_t value)
{
    // Both sides are compared as signed 16-bit values.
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
    // 253 gives 25.3 degrees; 65526 is -10 as int16 and gives -1.0.
    return static_cast<std::int16_t>(value) / 10.0;
}

QJsonValue jsonTemperature(std::uint16_t value)
{
    const std::optional<double> degrees = temperatureDegrees(value);
    // A channel in error becomes JSON null, the type a default QJsonValue has.
    return degrees ? QJsonValue(*degrees) : QJsonValue();
}

} // namespace tqm::ctl
