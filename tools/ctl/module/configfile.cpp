// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/configfile.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tqm::ctl {

namespace {

// The enum's values index kSectionNames, and the casts in sectionNamed and appendSection depend on
// both listing sections in the same order.
enum class Section { None, Module, Enable, Offset };

constexpr std::string_view kSectionNames[] = {"", "module", "enable", "offset"};

// Lines are split on LF only, so a CRLF file leaves a CR at each end of line for this to strip.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<Section> sectionNamed(std::string_view name)
{
    // The search starts at 1 so the empty name of None is never matched: "[]" is reported as an
    // unknown section.
    for (std::size_t i = 1; i < std::size(kSectionNames); ++i) {
        if (rules::equalIgnoringCase(kSectionNames[i], name))
            return static_cast<Section>(i);
    }
    return std::nullopt;
}

// "CH3" (any case) as 3.
std::optional<int> channelKey(std::string_view key)
{
    // At least one character must follow "ch"; whether it is a valid channel is left to
    // rules::channelNumber.
    if (key.size() < 3 || !rules::equalIgnoringCase(key.substr(0, 2), "ch"))
        return std::nullopt;
    return rules::channelNumber(key.substr(2));
}

// Errors are collected instead of stopping, so one pass reports every bad line. State builds up
// across read, which is why parseConfigFile makes a fresh Reader for each text.
class Reader
{
public:
    ConfigFileContent read(std::string_view text);

private:
    void readLine(std::string_view line);
    void readSection(std::string_view line);
    void readAssignment(std::string_view key, std::string_view value);
    // The setting a key names in the current section; nothing for "all" in [enable].
    std::optional<SettingKey> keyOf(std::string_view key, bool &isAll);
    void store(SettingKey key, std::string_view value);
    void storeAllEnables(std::string_view value);
    void fail(const std::string &why);

    ConfigFileContent m_content;
    Section m_section = Section::None;
    int m_lineNumber = 0;
    // This records the line where each key was first set, for the duplicate message.
    std::map<SettingKey, int> m_lineOf;
    // "all" in [enable] is held apart here and applied only after the whole file is read.
    std::optional<std::uint16_t> m_allEnables;
    int m_allEnablesLine = 0;
};

ConfigFileContent Reader::read(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3); // a byte-order mark from a Windows editor
    while (!text.empty()) {
        // m_lineNumber counts every line, blank and comment lines included, so messages match an
        // editor's numbering. A last line without LF is taken whole.
        const std::size_t end = text.find('\n');
        ++m_lineNumber;
        readLine(trimmed(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    // try_emplace keeps any CHn entry, so a per-channel enable wins over "all" wherever each
    // appears in the file.
    if (m_allEnables) {
        for (int channel = 1; channel <= reg::ChannelCount; ++channel)
            m_content.settings.try_emplace({Setting::Enable, channel}, *m_allEnables);
    }
    // A file with no settings, such as one holding only comments, is an error, but only when no
    // other error was found.
    if (m_content.errors.empty() && m_content.settings.empty())
        m_content.errors.push_back("no settings in the file");
    return m_content;
}

void Reader::readLine(std::string_view line)
{
    // Comments are recognised only at the start of a trimmed line; a ';' after a value stays part
    // of the value.
    if (line.empty() || line.front() == '#' || line.front() == ';')
        return;
    if (line.front() == '[') {
        readSection(line);
        return;
    }
    // The first '=' splits key from value; any later '=' belongs to the value.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        fail("expected 'key = value' or '[section]', found '" + std::string(line) + "'");
        return;
    }
    readAssignment(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
}

void Reader::readSection(std::string_view line)
{
    // The line is known to start with '['. One not ending in ']' counts as an unknown section.
    // Resetting to None makes each key that follows fail as "before any section" until a good
    // header appears.
    const auto section = line.back() == ']' ? sectionNamed(trimmed(line.substr(1, line.size() - 2)))
                                            : std::nullopt;
    if (!section) {
        fail("unknown section " + std::string(line) + "; sections are [module], [enable], [offset]");
        m_section = Section::None;
        return;
    }
    m_section = *section;
}

void Reader::readAssignment(std::string_view key, std::string_view value)
{
    bool isAll = false;
    const auto setting = keyOf(key, isAll);
    if (isAll)
        storeAllEnables(value);
    else if (setting)
        store(*setting, value);
}

std::optional<SettingKey> Reader::keyOf(std::string_view key, bool &isAll)
{
    switch (m_section) {
    case Section::None:
        fail("'" + std::string(key) + "' before any section");
        return std::nullopt;
    case Section::Module:
        // [module] takes only non-channel settings; a channel setting named there is reported as
        // unknown.
        if (const auto setting = settingNamed(key); setting && !isChannelSetting(*setting))
            return SettingKey{*setting};
        fail("unknown key '" + std::string(key)
             + "' in [module]; keys are station, baud, stop, parity, type");
        return std::nullopt;
    case Section::Enable:
    case Section::Offset:
        break;
    }
    const Setting setting = m_section == Section::Enable ? Setting::Enable : Setting::Offset;
    if (const auto channel = channelKey(key))
        return SettingKey{setting, *channel};
    if (setting == Setting::Enable && rules::equalIgnoringCase(key, "all")) {
        isAll = true;
        return std::nullopt;
    }
    fail("unknown key '" + std::string(key) + "' in [" + std::string(nameOf(setting))
         + "]; keys are CH1 to CH10" + (setting == Setting::Enable ? " and all" : ""));
    return std::nullopt;
}

void Reader::store(SettingKey key, std::string_view value)
{
    std::string error;
    const auto parsed = parseValue(key.setting, value, error);
    if (!parsed) {
        fail(error);
        return;
    }
    // The value is parsed before the repetition is checked, so a bad value on a repeated key
    // reports the parse error. In either case the first value is kept.
    if (const auto earlier = m_lineOf.find(key); earlier != m_lineOf.end()) {
        fail(describe(key) + " is set again (first on line " + std::to_string(earlier->second)
             + ")");
        return;
    }
    m_lineOf[key] = m_lineNumber;
    m_content.settings[key] = *parsed;
}

void Reader::storeAllEnables(std::string_view value)
{
    std::string error;
    const auto parsed = parseValue(Setting::Enable, value, error);
    if (!parsed) {
        fail(error);
        return;
    }
    if (m_allEnables) {
        fail("enable all is set again (first on line " + std::to_string(m_allEnablesLine) + ")");
        return;
    }
    m_allEnables = parsed;
    m_allEnablesLine = m_lineNumber;
}

void Reader::fail(const std::string &why)
{
    m_content.errors.push_back("line " + std::to_string(m_lineNumber) + ": " + why);
}

// The text ends in '#', and appendSection adds a space, so the station line itself comes out as "#
// station = …". parseConfigFile then reads that line as a comment.
constexpr const char *kStationComment
    = "# apply leaves the station address alone; to move the module it is applied to,\n"
      "# take the '#' off the next line\n#";

// The walk follows the configuration's own order and keeps keys whose setting is listed. A header
// is written only when some line came out.
void appendSection(std::string &out,
                   const Configuration &config,
                   Section section,
                   const std::vector<Setting> &settings,
                   StationLine station = StationLine::Set)
{
    std::string lines;
    for (const auto &[key, value] : config) {
        if (std::find(settings.begin(), settings.end(), key.setting) == settings.end())
            continue;
        const std::string name = isChannelSetting(key.setting) ? rules::channelName(key.channel)
                                                               : std::string(nameOf(key.setting));
        if (key.setting == Setting::Station && station == StationLine::Commented)
            lines += std::string(kStationComment) + ' ';
        lines += name + " = " + formatValue(key.setting, value) + '\n';
    }
    if (lines.empty())
        return;
    // A blank line goes before each section except the first written.
    if (!out.empty())
        out += '\n';
    out += '[' + std::string(kSectionNames[static_cast<int>(section)]) + "]\n" + lines;
}

} // namespace

ConfigFileContent parseConfigFile(std::string_view text)
{
    return Reader().read(text);
}

std::string formatConfigFile(const Configuration &config,
                             const std::vector<std::string> &comments,
                             StationLine station)
{
    // Comments come first, each behind "# ". A blank line separates them from the sections only
    // when both are present.
    std::string out;
    for (const std::string &comment : comments)
        out += "# " + comment + '\n';
    std::string sections;
    appendSection(sections,
                  config,
                  Section::Module,
                  {Setting::Station,
                   Setting::Baud,
                   Setting::StopBits,
                   Setting::Parity,
                   Setting::InputType},
                  station);
    appendSection(sections, config, Section::Enable, {Setting::Enable});
    appendSection(sections, config, Section::Offset, {Setting::Offset});
    if (!out.empty() && !sections.empty())
        out += '\n';
    return out + sections;
}

std::string textFormFault(std::string_view text)
{
    // An empty result means none of these faults was found. The checks run in order: UTF-16 byte
    // order marks, then NUL bytes, then line ends.
    const std::string_view littleEndianMark = "\xFF\xFE";
    const std::string_view bigEndianMark = "\xFE\xFF";
    const std::string saveAs = ": save it as UTF-8 (or plain ASCII) text";
    if (text.starts_with(littleEndianMark) || text.starts_with(bigEndianMark))
        return std::string("it is UTF-16 text (")
               + (text.starts_with(littleEndianMark) ? "little" : "big") + "-endian)" + saveAs;
    if (text.find('\0') != std::string_view::npos)
        return "it holds NUL bytes: UTF-16 text without its byte order mark, or no text at all"
               + saveAs;
    // CR with no LF anywhere would be read as a single line, since lines are split on LF.
    if (text.find('\r') != std::string_view::npos && text.find('\n') == std::string_view::npos)
        return "its lines end in CR alone (an old Mac's text)"
               ": save it with LF or CRLF line ends";
    return {};
}

} // namespace tqm::ctl
