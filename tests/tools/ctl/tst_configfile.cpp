// SPDX-License-Identifier: GPL-3.0-or-later
// The INI form of a configuration: what dump writes, apply reads back; every fault
// in a file is reported with its line.
#include "module/configfile.h"

#include "protocol/registers.h"

#include <gtest/gtest.h>

namespace tqm::ctl {
namespace {

// Builds the station settings plus an enable flag and an offset for every channel from 1 to
// reg::ChannelCount, so a round trip exercises both station-wide and per-channel keys.
Configuration sampleConfiguration()
{
    Configuration config;
    config[{Setting::Station}] = 17;
    config[{Setting::Baud}] = 8;     // 43000
    config[{Setting::StopBits}] = 1; // 1.5
    config[{Setting::Parity}] = 2;
    config[{Setting::InputType}] = 1;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        // Channels 3, 6, 9 and so on are off and all others on, so the file must carry both
        // values.
        config[{Setting::Enable, channel}] = channel % 3 == 0 ? 0 : 1;
        // Negative offsets are held as 16-bit two's complement: channel 1 gives -7, stored as
        // 0xFFF9, so writing and reading back must keep the sign.
        config[{Setting::Offset, channel}] = static_cast<std::uint16_t>(-channel * 7);
    }
    return config;
}

TEST(ConfigFile, WhatIsWrittenReadsBackTheSame)
{
    const Configuration config = sampleConfiguration();
    const std::string text = formatConfigFile(config, {"a comment", "another"});
    const ConfigFileContent content = parseConfigFile(text);
    // The streamed message is only evaluated when the expectation fails, so front() is only
    // reached when there is at least one error.
    EXPECT_TRUE(content.errors.empty()) << content.errors.front();
    // The comment lines handed to formatConfigFile must leave the settings read back unchanged.
    EXPECT_EQ(content.settings, config) << text;
}

TEST(ConfigFile, ACommentedStationLineSetsNoStationUntilUncommented)
{
    const Configuration config = sampleConfiguration();
    const std::string text = formatConfigFile(config, {}, StationLine::Commented);
    // With StationLine::Commented the station is still written, but as a comment marked by a
    // leading '# '.
    const std::size_t line = text.find("# station = 17\n");
    ASSERT_NE(line, std::string::npos) << text;
    // Searches backward from the station line, so the hint must stand before it.
    EXPECT_NE(text.rfind("take the '#' off", line), std::string::npos) << "says how to set it";

    Configuration withoutStation = config;
    withoutStation.erase({Setting::Station});
    // Read as is, the commented line sets nothing, so every other setting survives and only the
    // station is missing.
    EXPECT_EQ(parseConfigFile(text).settings, withoutStation);

    std::string uncommented = text;
    // Removing the two characters '# ' leaves an ordinary station line, which restores the full
    // configuration.
    uncommented.erase(line, 2);
    EXPECT_EQ(parseConfigFile(uncommented).settings, config);
}

TEST(ConfigFile, ReadsTheFormsPeopleWrite)
{
    // The input has a UTF-8 byte-order mark, CRLF line ends, a ';' comment, mixed-case section and
    // key names, spaces around key and value, and a final line with no newline.
    const ConfigFileContent content = parseConfigFile("\xEF\xBB\xBF; from a Windows editor\r\n"
                                                      "[Module]\r\n"
                                                      "  Baud=19200  \r\n"
                                                      "\r\n"
                                                      "[enable]\r\n"
                                                      "ch3 = off\r\n"
                                                      "all = on\r\n"
                                                      "# last line without an end\r\n"
                                                      "[offset]\n"
                                                      "CH10 = -0.5");
    ASSERT_TRUE(content.errors.empty()) << content.errors.front();
    Configuration expected;
    // The test expects 19200 bit/s to be held as rate code 6.
    expected[{Setting::Baud}] = 6;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        expected[{Setting::Enable, channel}] = channel == 3 ? 0 : 1;
    // -0.5 is held as 0xFFFB, which is -5 in 16-bit two's complement, so offsets are stored in
    // tenths.
    expected[{Setting::Offset, 10}] = 0xFFFB;
    EXPECT_EQ(content.settings, expected);
}

TEST(ConfigFile, ReportsEveryFaultWithItsLine)
{
    // Parsing goes on after each fault, so every fault is reported in one pass, in line order.
    const ConfigFileContent content = parseConfigFile("station = 3\n"  // 1: no section
                                                      "[module]\n"     // 2
                                                      "baud = 14400\n" // 3: no such rate
                                                      "colour = red\n" // 4: unknown key
                                                      "parity\n"       // 5: no value
                                                      "station = 3\n"  // 6
                                                      "station = 4\n"  // 7: twice
                                                      "[enable]\n"     // 8
                                                      "CH11 = on\n"    // 9: no channel 11
                                                      "all = maybe\n"  // 10
                                                      "[offsets]\n"    // 11: no such section
                                                      "[offset]\n"     // 12
                                                      "CH1 = 0.25\n"   // 13: two decimals
                                                      "CH2 =\n");      // 14: empty
    const std::vector<std::string> expectedStarts
        = {"line 1: ",
           "line 3: baud",
           "line 4: unknown key 'colour'",
           "line 5: expected",
           "line 7: station is set again (first on line 6)",
           "line 9: unknown key 'CH11'",
           "line 10: enable",
           "line 11: unknown section",
           "line 13: offset",
           "line 14: offset"};
    ASSERT_EQ(content.errors.size(), expectedStarts.size());
    for (std::size_t i = 0; i < expectedStarts.size(); ++i)
        EXPECT_EQ(content.errors[i].rfind(expectedStarts[i], 0), 0u) << content.errors[i];
}

TEST(ConfigFile, WithoutSettingsIsRefused)
{
    // A section header with no keys counts as no settings, and that is the only error reported.
    EXPECT_EQ(parseConfigFile("# nothing\n[module]\n").errors,
              std::vector<std::string>{"no settings in the file"});
    // Empty text is refused too, whatever the wording.
    EXPECT_FALSE(parseConfigFile("").errors.empty());
}

} // namespace
} // namespace tqm::ctl
