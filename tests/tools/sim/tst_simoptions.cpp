// SPDX-License-Identifier: GPL-3.0-or-later
#include "simoptions.h"

#include <gtest/gtest.h>

namespace tqm::sim {

namespace {

TEST(SimOptions, ReadsEveryOption)
{
    // Command-line channels count from 1 and values are in degrees, while the setup counts from 0
    // in tenths. So "2=-3.5" sets pinnedTenths[1] to -35, and --fault 4 and 10 open indices 3 and
    // 9.
    const ParsedOptions parsed = parseOptions(
        {"--link",      "/tmp/x/com3", "--com",   "3",     "--ports-ini",    "map.ini",
         "--station",   "247",         "--id",    "65535", "--temp",         "2=-3.5",
         "--temp",      "10=21",       "--fault", "4",     "--fault",        "10",
         "--offset",    "2=-1.5",      "--noise", "3=0.2", "--answer-delay", "0",
         "--boot-time", "50",          "--log"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const SimOptions &options = *parsed.options;
    EXPECT_EQ(options.linkPath, "/tmp/x/com3");
    EXPECT_EQ(options.comPort, 3);
    EXPECT_EQ(options.portsIni, "map.ini");
    // A single --station gives modules exactly one entry.
    EXPECT_EQ(options.modules.at(0).station, 247);
    EXPECT_EQ(options.modules.at(0).identity, 65535);
    EXPECT_EQ(options.modules.at(0).pinnedTenths[1], -35);
    EXPECT_EQ(options.modules.at(0).pinnedTenths[9], 210);
    // Channels not given in --temp stay unpinned.
    EXPECT_EQ(options.modules.at(0).pinnedTenths[0], std::nullopt);
    EXPECT_EQ(options.modules.at(0).offsetTenths[1], -15);
    EXPECT_EQ(options.modules.at(0).noiseTenths[2], 2);
    EXPECT_EQ(options.modules.at(0).noiseTenths[1], 0);
    EXPECT_EQ(options.modules.at(0).openCircuit,
              (std::array<bool,
                          10>{false, false, false, true, false, false, false, false, false, true}));
    EXPECT_EQ(options.answerDelayMs, 0);
    EXPECT_EQ(options.modules.at(0).bootTimeMs, 50u);
    EXPECT_TRUE(options.log);
}

TEST(SimOptions, DefaultsNeedOnlyTheLink)
{
    // With only --link, there is no COM number and no map file, the one module is at station 1,
    // and logging is off.
    const ParsedOptions parsed = parseOptions({"--link", "com"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->comPort, std::nullopt);
    EXPECT_EQ(parsed.options->portsIni, std::nullopt);
    EXPECT_EQ(parsed.options->modules.at(0).station, 1);
    EXPECT_FALSE(parsed.options->log);
}

TEST(SimOptions, ComAutoAsksForTheLowestFreeNumber)
{
    const ParsedOptions parsed = parseOptions({"--link", "com", "--com", "auto"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    // "auto" becomes the kAutoComPort value rather than a number.
    EXPECT_EQ(parsed.options->comPort, SimOptions::kAutoComPort);
}

TEST(SimOptions, TcpBesideOrInsteadOfTheLink)
{
    struct Case
    {
        const char *text;
        const char *host;
        int port;
    };
    for (const Case &row : {Case{"0", "127.0.0.1", 0},
                            Case{"1502", "127.0.0.1", 1502},
                            Case{"0.0.0.0:502", "0.0.0.0", 502},
                            Case{"[::1]:0", "::1", 0}}) {
        const ParsedOptions parsed = parseOptions({"--tcp", row.text});
        ASSERT_TRUE(parsed.options) << row.text << ": " << parsed.error;
        ASSERT_TRUE(parsed.options->tcp);
        EXPECT_EQ(parsed.options->tcp->host, row.host);
        EXPECT_EQ(parsed.options->tcp->port, row.port);
        EXPECT_TRUE(parsed.options->linkPath.empty());
    }
    EXPECT_TRUE(parseOptions({"--link", "com", "--tcp", "0"}).options);
}

// A bus: a module a station, each with the settings given for every module and
// then those given for its own station, whatever their order.
TEST(SimOptions, StationListPutsABusOnTheLine)
{
    // "1,2,5-6,2" expands the range and drops the repeated 2, giving stations 1, 2, 5 and 6. The
    // settings come before --station, and a "station:" prefix limits a setting to that station.
    const ParsedOptions parsed = parseOptions({"--link",
                                               "bus",
                                               "--temp",
                                               "2:3=21.5",
                                               "--temp",
                                               "3=20",
                                               "--id",
                                               "100",
                                               "--id",
                                               "6:7",
                                               "--fault",
                                               "5:4",
                                               "--station",
                                               "1,2,5-6,2"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const std::vector<ModuleSetup> &modules = parsed.options->modules;
    std::vector<int> stations;
    std::vector<int> identities;
    for (const ModuleSetup &module : modules) {
        stations.push_back(module.station);
        identities.push_back(module.identity);
    }
    EXPECT_EQ(stations, (std::vector<int>{1, 2, 5, 6}));
    // "--id 100" numbers the modules by position (100, 101, 102), while "6:7" gives station 6
    // identity 7 instead.
    EXPECT_EQ(identities, (std::vector<int>{100, 101, 102, 7}));
    EXPECT_EQ(modules[0].pinnedTenths[2], 200);
    // "2:3=21.5" gives station 2's channel 3 the value 215, over the 200 that "3=20" gives every
    // module, even though the station setting comes first.
    EXPECT_EQ(modules[1].pinnedTenths[2], 215) << "its own setting wins over every module's";
    EXPECT_EQ(modules[3].pinnedTenths[2], 200);
    // "--fault 5:4" opens channel 4 only on station 5, the third module.
    EXPECT_TRUE(modules[2].openCircuit[3]);
    EXPECT_FALSE(modules[0].openCircuit[3]);
    EXPECT_FALSE(modules[3].openCircuit[3]);
}

// A command line that must be refused, and text the error must contain.
struct RefusedRow
{
    const char *name;
    std::vector<std::string> arguments;
    const char *named; // what the reason must name
};

class RefusedLine : public ::testing::TestWithParam<RefusedRow>
{};

TEST_P(RefusedLine, IsRefusedNamingWhatIsWrong)
{
    // A refusal leaves options empty and names the offending option or value in error.
    const ParsedOptions parsed = parseOptions(GetParam().arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_NE(parsed.error.find(GetParam().named), std::string::npos) << parsed.error;
}

// clang-format off
const RefusedRow kRefusedRows[] = {
    {"nothing", {}, "--link PATH or --tcp"},
    {"linkWithoutPath", {"--link"}, "--link"},
    {"unknownOption", {"--link", "x", "--bogus"}, "--bogus"},
    {"strayWord", {"--link", "x", "stray"}, "stray"},
    {"strayWordBeforeAnOption", {"stray", "--link", "x"}, "stray"},
    {"comZero", {"--link", "x", "--com", "0"}, "--com"},
    {"com101", {"--link", "x", "--com", "101"}, "'101'"},
    {"stationZero", {"--link", "x", "--station", "0"}, "--station"},
    {"station248", {"--link", "x", "--station", "248"}, "'248'"},
    {"tempForAStationNotOnTheLine", {"--link", "x", "--station", "1,2", "--temp", "9:3=20"}, "station 9"},
    {"faultForStationZero", {"--link", "x", "--fault", "0:3"}, "--fault"},
    {"faultStationWithoutChannel", {"--link", "x", "--fault", "2:"}, "--fault"},
    {"idForAStationNotOnTheLine", {"--link", "x", "--id", "2:5"}, "station 2"},
    {"idTooLarge", {"--link", "x", "--id", "65536"}, "--id"},
    {"tempChannel11", {"--link", "x", "--temp", "11=20"}, "'11=20'"},
    {"tempWithoutValue", {"--link", "x", "--temp", "3"}, "--temp"},
    {"faultChannelZero", {"--link", "x", "--fault", "0"}, "--fault"},
    {"offsetWithoutDegrees", {"--link", "x", "--offset", "3"}, "--offset"},
    {"offsetTwoDecimals", {"--link", "x", "--offset", "3=0.25"}, "'3=0.25'"},
    {"negativeNoise", {"--link", "x", "--noise", "3=-0.2"}, "--noise"},
    {"negativeDelay", {"--link", "x", "--answer-delay", "-1"}, "--answer-delay"},
    {"bootTimeTooLong", {"--link", "x", "--boot-time", "60001"}, "--boot-time"},
    {"tcpPortTooHigh", {"--tcp", "65536"}, "--tcp"},
    {"tcpNoPort", {"--tcp", "localhost:"}, "--tcp"},
    {"tcpTwoColons", {"--tcp", "::1:502"}, "--tcp"},
    {"tcpWord", {"--tcp", "http"}, "--tcp"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(SimOptions,
                         RefusedLine,
                         ::testing::ValuesIn(kRefusedRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SimOptions, HelpWinsOverEverythingElse)
{
    // --help yields options with help set even when an unknown option follows it.
    const ParsedOptions parsed = parseOptions({"--help", "--bogus"});
    ASSERT_TRUE(parsed.options);
    EXPECT_TRUE(parsed.options->help);
}

TEST(SimOptions, VersionNeedsNoLine)
{
    // --version and -V need no --link or --tcp, and neither sets help.
    for (const char *name : {"--version", "-V"}) {
        const ParsedOptions parsed = parseOptions({name});
        ASSERT_TRUE(parsed.options) << name << ": " << parsed.error;
        EXPECT_TRUE(parsed.options->version);
        EXPECT_FALSE(parsed.options->help);
    }
}

// A setting given twice: the last one holds, as the options were always read.
TEST(SimOptions, TheLastOfARepeatedSettingHolds)
{
    // Repeated settings replace one another: the link is "b" and channel 3 holds 210, from the
    // second --temp.
    const ParsedOptions parsed = parseOptions(
        {"--link", "a", "--link", "b", "--temp", "3=20", "--temp", "3=21", "--answer-delay", "7"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->linkPath, "b");
    EXPECT_EQ(parsed.options->modules.at(0).pinnedTenths[2], 210);
    EXPECT_EQ(parsed.options->answerDelayMs, 7);
}

} // namespace
} // namespace tqm::sim
