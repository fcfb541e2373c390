// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what each form means, and every kind of mistake refused with a
// reason before anything could be sent.
#include "arguments/help.h"
#include "arguments/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

Invocation parsed(const Words &words)
{
    const ParsedArguments result = parseArguments(words);
    EXPECT_TRUE(result.invocation) << result.error;
    return result.invocation.value_or(Invocation{});
}

TEST(Arguments, OptionsGoAnywhereAndTakeTheirValueEitherWay)
{
    const Invocation invocation = parsed({"--port=com3",
                                          "read",
                                          "--baud",
                                          "19200",
                                          "offset",
                                          "ch10",
                                          "--stop=2",
                                          "--parity",
                                          "EVEN",
                                          "--station",
                                          "0",
                                          "--timeout",
                                          "1.5s",
                                          "--retries=3",
                                          "--json",
                                          "-v"});
    EXPECT_EQ(invocation.command, CommandName::Read);
    EXPECT_EQ(invocation.read.target, ReadTarget::Offset);
    EXPECT_EQ(invocation.read.channel, 10);
    const CommonOptions &options = invocation.options;
    ASSERT_TRUE(options.port);
    EXPECT_EQ(options.port->text, "COM3");
    EXPECT_EQ(options.port->com, 3);
    EXPECT_EQ(options.line, (LineSettings{19200, StopBits::Two, Parity::Even}));
    EXPECT_EQ(options.station, 0);
    EXPECT_EQ(options.timeout, 1500ms);
    EXPECT_EQ(options.retries, 3);
    EXPECT_TRUE(options.json);
    EXPECT_TRUE(options.verbose);
}

TEST(Arguments, DefaultsAreThoseTheHelpPromises)
{
    const Invocation invocation = parsed({"read", "temps", "--port", "/dev/ttyUSB0"});
    EXPECT_EQ(invocation.options.port->text, "/dev/ttyUSB0");
    EXPECT_FALSE(invocation.options.port->com);
    EXPECT_EQ(invocation.options.line, (LineSettings{9600, StopBits::One, Parity::None}));
    EXPECT_EQ(invocation.options.station, 1);
    EXPECT_EQ(invocation.options.timeout, 500ms);
    EXPECT_FALSE(invocation.options.retries);
    EXPECT_TRUE(invocation.options.verify);
}

TEST(Arguments, TheTimeoutsBoundsAreTaken)
{
    EXPECT_EQ(parsed({"read", "temps", "--port", "COM1", "--timeout", "1ms"}).options.timeout, 1ms);
    EXPECT_EQ(parsed({"read", "temps", "--port", "COM1", "--timeout", "60s"}).options.timeout, 60s);
}

TEST(Arguments, WritesCarryTheRegisterValue)
{
    const Invocation offset = parsed({"write", "offset", "3", "-0.5", "--port", "COM1"});
    EXPECT_EQ(offset.write.key, (SettingKey{Setting::Offset, 3}));
    EXPECT_EQ(offset.write.value, 0xFFFB);

    const Invocation all = parsed(
        {"write", "enable", "ALL", "off", "--port", "COM1", "--no-verify"});
    EXPECT_TRUE(all.write.allChannels);
    EXPECT_EQ(all.write.key.setting, Setting::Enable);
    EXPECT_EQ(all.write.value, 0);
    EXPECT_FALSE(all.options.verify);

    const Invocation baud = parsed({"write", "baud", "57600", "--port", "COM1"});
    EXPECT_EQ(baud.write.key, SettingKey{Setting::Baud});
    EXPECT_EQ(baud.write.value, 10);

    // After "--" a word is a value even if it looks like an option.
    const Invocation dashed = parsed({"--port", "COM1", "write", "offset", "1", "--", "-1"});
    EXPECT_EQ(dashed.write.value, 0xFFF6);
}

TEST(Arguments, ScanAndLogHaveTheirOwnOptions)
{
    const Invocation scan = parsed(
        {"scan", "--ports", "3,1-2", "--bauds", "9600,1200", "--stations", "0,5-6"});
    ASSERT_EQ(scan.scan.ports.size(), 3u);
    EXPECT_EQ(scan.scan.ports[0].text, "COM3");
    EXPECT_EQ(scan.scan.bauds, (std::vector<int>{9600, 1200}));
    EXPECT_EQ(scan.scan.stations, (std::vector<int>{0, 5, 6}));

    const Invocation defaults = parsed({"scan"});
    std::vector<std::string> ports;
    for (const PortName &port : defaults.scan.ports)
        ports.push_back(port.text);
    EXPECT_EQ(ports,
              (std::vector<std::string>{"COM1",
                                        "COM2",
                                        "COM3",
                                        "COM4",
                                        "COM5",
                                        "COM6",
                                        "COM7",
                                        "COM8",
                                        "COM9",
                                        "COM10",
                                        "COM11",
                                        "COM12",
                                        "COM13",
                                        "COM14",
                                        "COM15",
                                        "COM16"}))
        << "the ports the console's scanner tries";
    EXPECT_EQ(defaults.scan.bauds,
              (std::vector<int>{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}))
        << "the module's rates from 1200 that the console's baud table has";
    EXPECT_EQ(defaults.scan.stations, std::vector<int>{0});
    EXPECT_EQ(defaultScanBauds(), defaults.scan.bauds);

    const Invocation one = parsed({"scan", "--port", "/dev/ttyS0"});
    ASSERT_EQ(one.scan.ports.size(), 1u);
    EXPECT_EQ(one.scan.ports[0].text, "/dev/ttyS0");

    const Invocation log = parsed(
        {"log", "--port", "COM2", "--interval", "250ms", "--count", "7", "--csv", "t.csv"});
    EXPECT_EQ(log.log.interval, 250ms);
    EXPECT_EQ(log.log.count, 7);
    EXPECT_EQ(log.log.csvPath, "t.csv");
    EXPECT_EQ(parsed({"log", "--port", "COM2", "--interval", "2"}).log.interval, 2s);
}

// Read on an 80-column terminal, and by the manual page's build, which takes a line
// that starts with an option for an entry of its own.
TEST(Arguments, HelpPagesFitEightyColumns)
{
    std::vector<std::pair<std::string, std::string>> pages{{"overview", overviewHelp()}};
    for (const CommandName command : {CommandName::Ports,
                                      CommandName::Read,
                                      CommandName::Write,
                                      CommandName::Restart,
                                      CommandName::Apply,
                                      CommandName::Dump,
                                      CommandName::Scan,
                                      CommandName::Log,
                                      CommandName::Calibrate})
        pages.emplace_back(nameOf(command), commandHelp(command));
    for (const auto &[name, page] : pages) {
        std::istringstream lines(page);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << name << ": " << line;
            EXPECT_FALSE(line.starts_with('-')) << name << ": " << line;
        }
    }
}

TEST(Arguments, HelpWinsOverEverythingElse)
{
    const Invocation invocation = parsed({"write", "station", "999", "--help"});
    EXPECT_EQ(invocation.command, CommandName::Help);
    EXPECT_EQ(invocation.helpTopic, CommandName::Write);
    EXPECT_EQ(parsed({"help", "scan"}).helpTopic, CommandName::Scan);
    EXPECT_FALSE(parsed({"--help"}).helpTopic);
    EXPECT_EQ(parsed({"--version"}).command, CommandName::Version);
    EXPECT_EQ(parsed({"-V"}).command, CommandName::Version);
    EXPECT_FALSE(parsed({"read", "temps", "--port", "COM1", "--json=false"}).options.json);
}

TEST(Arguments, PortsAreComNumbersDevicesOrGateways)
{
    struct Case
    {
        const char *text;
        std::optional<int> com;
        Endpoint endpoint;
    };
    const Case cases[] = {
        {"com7", 7, {}},
        {"/dev/ttyUSB0", std::nullopt, {"/dev/ttyUSB0", {}, 502}},
        {"tcp://10.0.0.5", std::nullopt, {{}, "10.0.0.5", 502}},
        {"TCP://gateway.plant:1502", std::nullopt, {{}, "gateway.plant", 1502}},
        {"tcp://[fe80::1]:503", std::nullopt, {{}, "fe80::1", 503}},
    };
    for (const Case &row : cases) {
        const auto port = parsePortName(row.text);
        ASSERT_TRUE(port) << row.text;
        EXPECT_EQ(port->com, row.com) << row.text;
        EXPECT_EQ(port->endpoint.device, row.endpoint.device) << row.text;
        EXPECT_EQ(port->endpoint.host, row.endpoint.host) << row.text;
        EXPECT_EQ(port->endpoint.tcpPort, row.endpoint.tcpPort) << row.text;
    }
    // A gateway is a host and a port, nothing else.
    for (const char *bad : {"tcp://",
                            "tcp://host:0",
                            "tcp://host:70000",
                            "tcp://[::1",
                            "tcp://[gateway]:502",
                            "tcp://h:x",
                            "tcp://ho st",
                            "tcp://user@host",
                            "tcp://@host",
                            "tcp://host/unit1",
                            "tcp://host?unit=1",
                            "tcp://host#1"})
        EXPECT_FALSE(parsePortName(bad)) << bad;
}

TEST(Arguments, Rs485AndRtsAsTheFieldNamesThem)
{
    const Invocation invocation = parsed(
        {"read", "temps", "--port", "/dev/ttyUSB0", "--rs485", "--rts", "UP"});
    EXPECT_TRUE(invocation.options.rs485);
    EXPECT_EQ(invocation.options.rts, RtsControl::Up);
    EXPECT_EQ(parsed({"dump", "--port", "COM1", "--rts=down"}).options.rts, RtsControl::Down);
}

TEST(Arguments, RatesTheConsoleCannotReachNeedForce)
{
    const Invocation forced = parsed({"write", "baud", "43000", "--port", "COM1", "--force"});
    EXPECT_EQ(forced.write.value, 8);
    EXPECT_TRUE(forced.options.force);
    EXPECT_EQ(parsed({"read", "temps", "--port", "COM1", "--baud", "56000"}).options.line.baud, 56000)
        << "the PC side may take them where its driver does";
}

TEST(Arguments, ARefusalNamesItsOptionOnceInTheToolsWords)
{
    struct Case
    {
        Words words;
        const char *message; // all of it
    };
    const Case cases[] = {
        {{"log", "--port", "COM1", "--mqtt", "mqtt://a:secret@broker/plant"},
         "--mqtt: takes no password: the command line shows it to every user (ps) and keeps it "
         "in the shell's history; give it in TQM_MQTT_PASSWORD or in --mqtt-password-file"},
        {{"read", "temps", "--port", "COM1", "--station", "300"},
         "--station: takes 0 to 247, not '300'"},
        {{"read", "temps", "--port", "COM1", "--retries", "x"}, "--retries: takes 0 to 10, not 'x'"},
        {{"log", "--port", "COM1", "--mqtt-queue", "5"}, "--mqtt-queue needs --mqtt"},
        {{"log", "--port", "COM1", "--station", "2", "--stations", "3"},
         "log takes --station or --stations, not both"},
        {{"scan", "--ports", "1", "--port", "COM1"}, "scan takes --port or --ports, not both"},
        {{"read", "temps", "--port"}, "--port needs a value"},
        {{"read", "temps"}, "read needs --port COMn|DEVICE|tcp://HOST[:PORT]"},
        {{"read", "temps", "--port", "COM1", "--json=maybe"},
         "--json takes true or false, not 'maybe'"},
        {{"dump", "--port", "COM1", "--count", "3"}, "--count belongs to log"},
        {{"read", "temps", "--port", "COM1", "--interval", "1s"},
         "--interval belongs to log and calibrate"},
    };
    for (const Case &row : cases) {
        const ParsedArguments result = parseArguments(row.words);
        ASSERT_FALSE(result.invocation) << row.message;
        EXPECT_EQ(result.error, row.message);
    }
}

const Words kPort = {"--port", "COM1"};

Words with(Words words, const Words &more = kPort)
{
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// An option stands before the command word, between it and the command's own words,
// or at the end, and means the same in each place.
struct PlacedOption
{
    const char *name;
    Words command; // the command word and its own words (what to read, a file)
    Words option;  // the option, with its value if it takes one
    std::function<bool(const Invocation &)> took;
};

void PrintTo(const PlacedOption &row, std::ostream *out)
{
    *out << row.name;
}

class OptionsAnywhere : public ::testing::TestWithParam<PlacedOption>
{};

TEST_P(OptionsAnywhere, BeforeBetweenOrAfterTheCommandWord)
{
    const PlacedOption &row = GetParam();
    const Words &command = row.command;
    const std::vector<std::pair<const char *, Words>> placements{
        {"before", with(with(row.option, command))},
        {"between",
         with(with(with({command.front()}, row.option), {command.begin() + 1, command.end()}))},
        {"after", with(with(command), row.option)},
    };
    for (const auto &[where, words] : placements) {
        const ParsedArguments result = parseArguments(words);
        ASSERT_TRUE(result.invocation) << where << ": " << result.error;
        EXPECT_EQ(nameOf(result.invocation->command), command.front()) << where;
        EXPECT_TRUE(row.took(*result.invocation)) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    OptionsAnywhere,
    ::testing::Values(PlacedOption{"readVerbose",
                                   {"read", "all"},
                                   {"-v"},
                                   [](const Invocation &i) { return i.options.verbose; }},
                      PlacedOption{"readVerboseLong",
                                   {"read", "temps"},
                                   {"--verbose"},
                                   [](const Invocation &i) { return i.options.verbose; }},
                      PlacedOption{"readJson",
                                   {"read", "station"},
                                   {"--json"},
                                   [](const Invocation &i) { return i.options.json; }},
                      PlacedOption{"readRs485",
                                   {"read", "offset", "3"},
                                   {"--rs485"},
                                   [](const Invocation &i) {
                                       return i.options.rs485 && i.read.channel == 3;
                                   }},
                      PlacedOption{"readStation",
                                   {"read", "id"},
                                   {"--station", "7"},
                                   [](const Invocation &i) {
                                       return i.options.station == 7
                                              && i.read.target == ReadTarget::Id;
                                   }},
                      PlacedOption{"writeForce",
                                   {"write", "baud", "43000"},
                                   {"--force"},
                                   [](const Invocation &i) {
                                       return i.options.force && i.write.value == 8;
                                   }},
                      PlacedOption{"writeNoVerify",
                                   {"write", "station", "3"},
                                   {"--no-verify"},
                                   [](const Invocation &i) { return !i.options.verify; }},
                      PlacedOption{"applyForce",
                                   {"apply", "a.ini"},
                                   {"--force"},
                                   [](const Invocation &i) {
                                       return i.options.force && i.configPath == "a.ini";
                                   }},
                      PlacedOption{"applyNoVerify",
                                   {"apply", "a.ini"},
                                   {"--no-verify"},
                                   [](const Invocation &i) { return !i.options.verify; }},
                      PlacedOption{"restartJson",
                                   {"restart"},
                                   {"--json"},
                                   [](const Invocation &i) { return i.options.json; }},
                      PlacedOption{"dumpTimeout",
                                   {"dump"},
                                   {"--timeout", "2s"},
                                   [](const Invocation &i) { return i.options.timeout == 2s; }},
                      PlacedOption{"logHaDiscovery",
                                   {"log", "--mqtt", "mqtt://broker/plant"},
                                   {"--ha-discovery"},
                                   [](const Invocation &i) {
                                       return i.log.haDiscovery == "homeassistant";
                                   }},
                      PlacedOption{"logCsv",
                                   {"log"},
                                   {"--csv", "t.csv"},
                                   [](const Invocation &i) { return i.log.csvPath == "t.csv"; }},
                      PlacedOption{"logInterval",
                                   {"log"},
                                   {"--interval", "2s"},
                                   [](const Invocation &i) { return i.log.interval == 2s; }},
                      PlacedOption{"logStations",
                                   {"log"},
                                   {"--stations", "2-3"},
                                   [](const Invocation &i) {
                                       return i.log.stations == std::vector<int>{2, 3};
                                   }},
                      PlacedOption{"calibrateInterval",
                                   {"calibrate", "--reference", "1=20"},
                                   {"--interval", "2s"},
                                   [](const Invocation &i) { return i.calibrate.interval == 2s; }},
                      PlacedOption{"calibrateDryRun",
                                   {"calibrate", "--reference", "1=20"},
                                   {"--dry-run"},
                                   [](const Invocation &i) { return i.calibrate.dryRun; }},
                      PlacedOption{"scanStations",
                                   {"scan"},
                                   {"--stations", "0,5"},
                                   [](const Invocation &i) {
                                       return i.scan.stations == std::vector<int>{0, 5};
                                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// Wherever it stands, an option the command does not take is refused.
TEST(Arguments, AnOptionOfAnotherCommandIsRefusedWhereverItStands)
{
    struct Case
    {
        Words command;
        Words option;
        const char *message;
    };
    const Case cases[] = {
        {{"read", "all"}, {"--force"}, "--force belongs to write and apply"},
        {{"dump"}, {"--count", "3"}, "--count belongs to log"},
        {{"write", "station", "3"}, {"--dry-run"}, "--dry-run belongs to calibrate"},
        {{"read", "temps"}, {"--ports", "1"}, "--ports belongs to scan"},
    };
    for (const Case &row : cases) {
        for (const Words &words : {with(with(row.option, row.command)),
                                   with(with({row.command.front()}, row.option),
                                        with({row.command.begin() + 1, row.command.end()})),
                                   with(with(row.command), row.option)}) {
            const ParsedArguments result = parseArguments(words);
            EXPECT_FALSE(result.invocation) << row.message;
            EXPECT_EQ(result.error, row.message);
        }
    }
    const Words lineOptions[][2] = {
        {{"scan"}, {"--baud", "9600"}},
        {{"ports"}, {"-v"}},
        {{"scan", "--stations", "1"}, {"--station", "1"}},
    };
    for (const auto &[command, option] : lineOptions) {
        EXPECT_FALSE(parseArguments(with(option, command)).invocation) << option.front();
        EXPECT_FALSE(parseArguments(with(command, option)).invocation) << option.front();
    }
}

TEST(Arguments, OptionsOfOtherCommandsAreNamedWithTheirOwners)
{
    // Owned by the commands that define them, not by a list beside them.
    EXPECT_EQ(parseArguments({"log", "--port", "COM1", "--no-verify"}).error,
              "--no-verify belongs to write and apply");
    EXPECT_EQ(parseArguments({"ports", "--timeout", "1s"}).error,
              "--timeout means nothing to ports");
    EXPECT_EQ(parseArguments({"write", "offset", "1", "0.5", "--bogus", "--port", "COM1"}).error,
              "unknown option --bogus");
}

struct RefusedCase
{
    const char *name;
    Words words;
    const char *reason; // part of the message
};

void PrintTo(const RefusedCase &row, std::ostream *out)
{
    *out << row.name;
}

class RefusedArguments : public ::testing::TestWithParam<RefusedCase>
{};

TEST_P(RefusedArguments, SayWhy)
{
    const ParsedArguments result = parseArguments(GetParam().words);
    ASSERT_FALSE(result.invocation);
    EXPECT_NE(result.error.find(GetParam().reason), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    RefusedArguments,
    ::testing::Values(
        RefusedCase{"nothing", {}, "no command"},
        RefusedCase{"unknownCommand", {"reed"}, "unknown command 'reed'"},
        // An empty variable before the command word, followed by an option.
        RefusedCase{"emptyWordBeforeTheCommand",
                    with({"", "-v", "read", "all"}),
                    "unknown command ''"},
        RefusedCase{"emptyWordAmongLineOptions",
                    {"--json", "", "--port", "COM1", "read", "all"},
                    "unknown command ''"},
        RefusedCase{"endOfOptionsBeforeTheCommand",
                    with({"--", "read", "", "-v"}),
                    "unknown command '--'"},
        RefusedCase{"emptyPortBeforeTheCommand", {"--port", "", "-v", "read", "all"}, "--port"},
        RefusedCase{"plotIsAProgramOfItsOwn", {"plot", "log.csv"}, "tqm7205-plot draws"},
        RefusedCase{"unknownOption", with({"read", "temps", "--bogus"}), "--bogus"},
        RefusedCase{"missingValue", {"read", "temps", "--port"}, "--port"},
        RefusedCase{"rts", with({"read", "temps", "--rts", "sideways"}), "--rts: takes up"},
        RefusedCase{"writeRateTheConsoleCannotReach",
                    with({"write", "baud", "56000"}),
                    "give --force"},
        RefusedCase{"forceOnRead", with({"read", "temps", "--force"}), "belongs to write and apply"},
        RefusedCase{"lineOptionsThroughAGateway",
                    {"read", "temps", "--port", "tcp://10.0.0.5", "--parity", "even"},
                    "set in the gateway"},
        RefusedCase{"rs485ThroughAGateway",
                    {"read", "temps", "--port", "tcp://10.0.0.5", "--rs485"},
                    "set in the gateway"},
        RefusedCase{"scanRatesThroughAGateway",
                    {"scan", "--port", "tcp://10.0.0.5", "--bauds", "9600"},
                    "one rate"},
        RefusedCase{"noPort", {"read", "temps"}, "needs --port"},
        RefusedCase{"comZero", {"read", "temps", "--port", "COM0"}, "COM1 to COM100"},
        RefusedCase{"comTooHigh", {"read", "temps", "--port", "COM101"}, "COM1 to COM100"},
        RefusedCase{"baudNotOfTheModule", with({"read", "temps", "--baud", "14400"}), "--baud"},
        RefusedCase{"stopOneAndAHalfOnThePc", with({"read", "temps", "--stop", "1.5"}), "1.5"},
        RefusedCase{"parity", with({"read", "temps", "--parity", "mark"}), "--parity"},
        RefusedCase{"stationTooHigh", with({"read", "temps", "--station", "248"}), "0 to 247"},
        RefusedCase{"timeoutZero", with({"read", "temps", "--timeout", "0"}), "--timeout"},
        RefusedCase{"timeoutUnderAMillisecond",
                    with({"read", "temps", "--timeout", "999us"}),
                    "--timeout"},
        RefusedCase{"timeoutTooLong", with({"read", "temps", "--timeout", "2m"}), "--timeout"},
        RefusedCase{"timeoutNoNumber", with({"read", "temps", "--timeout", "ms"}), "--timeout"},
        RefusedCase{"retries", with({"read", "temps", "--retries", "11"}), "0 to 10"},
        RefusedCase{"readWhat", with({"read"}), "what to read"},
        RefusedCase{"readUnknown", with({"read", "colour"}), "cannot read 'colour'"},
        RefusedCase{"readEnableNoChannel", with({"read", "enable"}), "missing"},
        RefusedCase{"readChannel11", with({"read", "offset", "11"}), "channel takes 1 to 10"},
        RefusedCase{"readExtra", with({"read", "temps", "now"}), "too many arguments from 'now'"},
        RefusedCase{"writeStationZero", with({"write", "station", "0"}), "station takes 1 to 247"},
        RefusedCase{"writeBaud", with({"write", "baud", "9601"}), "baud takes"},
        RefusedCase{"writeStop", with({"write", "stop", "3"}), "stop takes 1, 1.5, 2"},
        RefusedCase{"writeType", with({"write", "type", "pt500"}), "type takes pt100, pt1000"},
        RefusedCase{"writeEnableWord", with({"write", "enable", "1", "yes"}), "enable takes off, on"},
        RefusedCase{"writeOffsetAll",
                    with({"write", "offset", "all", "1.0"}),
                    "channel takes 1 to 10"},
        RefusedCase{"writeOffsetDecimals", with({"write", "offset", "1", "0.25"}), "one decimal"},
        RefusedCase{"writeNoValue", with({"write", "parity"}), "missing"},
        RefusedCase{"writeUnknown", with({"write", "colour", "red"}), "cannot write 'colour'"},
        RefusedCase{"scanOptionElsewhere",
                    with({"read", "temps", "--ports", "1-2"}),
                    "--ports belongs to scan"},
        RefusedCase{"logOptionElsewhere", with({"dump", "--csv", "x"}), "--csv belongs to log"},
        RefusedCase{"noVerifyOnRead",
                    with({"read", "temps", "--no-verify"}),
                    "belongs to write and apply"},
        RefusedCase{"scanPortAndPorts", {"scan", "--port", "COM1", "--ports", "1"}, "not both"},
        RefusedCase{"scanRange", {"scan", "--ports", "5-3"}, "--ports"},
        RefusedCase{"scanPort101", {"scan", "--ports", "100-101"}, "--ports"},
        RefusedCase{"scanBauds", {"scan", "--bauds", "9600,14400"}, "--bauds"},
        RefusedCase{"scanStations", {"scan", "--stations", "0-248"}, "--stations"},
        RefusedCase{"logStation248",
                    with({"log", "--stations", "1-248"}),
                    "--stations: takes numbers and ranges of stations (1,2,5-8) from 1 to 247"},
        RefusedCase{"logStation0",
                    with({"log", "--stations", "0-3"}),
                    "--stations: takes 1 to 247, not 0"},
        RefusedCase{"portsTakesNoLineOption",
                    {"ports", "--baud", "9600"},
                    "--baud means nothing to ports"},
        RefusedCase{"portsTakesNoStation",
                    {"ports", "--station", "3"},
                    "--station means nothing to ports"},
        RefusedCase{"versionTakesNoJson", {"version", "--json"}, "--json means nothing to version"},
        RefusedCase{"scanTakesBauds",
                    {"scan", "--baud", "9600"},
                    "--baud means nothing to scan: it takes --bauds"},
        RefusedCase{"scanTakesStations",
                    {"scan", "--station", "3"},
                    "--station means nothing to scan: it takes --stations"},
        RefusedCase{"logInterval", with({"log", "--interval", "25h"}), "--interval"},
        RefusedCase{"logCount", with({"log", "--count", "0"}), "--count"},
        RefusedCase{"applyNoFile", with({"apply"}), "missing"},
        RefusedCase{"helpOnNothing", {"help", "colour"}, "not a command"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tqm::ctl
