// SPDX-License-Identifier: GPL-3.0-or-later
// The command lines of scan, which tries ports, rates and stations, and of log,
// which reads stations at an interval into its outputs.
#include "arguments/commandline.h"

#include "mqtt/hadiscovery.h"
#include "mqtt/mqttpublisher.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"
#include "serial/portdirectory.h"

#include <filesystem>
#include <limits>

namespace tqm::ctl {

namespace {

using cli::readBy;
using namespace std::chrono_literals;

// The highest --count taken, checked through wholeNumberFrom in addLogCommand.
constexpr long long kMaxCount = 1'000'000'000'000;
// MQTT's keepalive is whole seconds, up to 65535; libmosquitto takes 5 s at least.
constexpr std::chrono::seconds kMinKeepAlive{5};
constexpr std::chrono::seconds kMaxKeepAlive{65535};

// The long help page of scan, handed to addCommand beside its one-line summary.
constexpr const char *kScanPage
    = R"(Tries every port, rate and station given with the probe the console uses
(function 03, five registers from 0000) and prints every module that answers.
Once modules answered on a port, its other rates are not tried: the modules of
one line share its rate. Nor are they where the port does not open, unless the
device refused that rate alone. Each module found is asked for its own address
and for the rate it is set to, shown beside the rate it answered at (a
pseudo-terminal answers at any). Through a gateway (--port tcp://HOST) only
stations are tried. Without an answer the probe is not repeated (--retries 0)
unless asked. On a terminal, a progress line shows on stderr. Exit code 3 when
nothing answered, 6 when no port could be opened, 130 when Ctrl-C cut the scan
short: what it found so far is shown, and stderr says how far it got.)";

// The long help page of log, handed to addCommand like kScanPage.
constexpr const char *kLogPage
    = R"(Reads the ten channels at every interval and writes one row a reading, stamped
with the local time in ISO 8601, into --csv, --mqtt and --prom; on stdout when
none of them is given, or with --json, one JSON object a row. The module that
answered is read again once a minute and after any failure. Ctrl-C (or
SIGTERM) ends the log after the row in progress; every row is written whole and
flushed as it comes, and with --mqtt what is queued is published (a few seconds
at most), then offline. Stations that stop answering and answer again, a lost
broker and its return, a round cut short by Ctrl-C are said on stderr, with the
time. A gateway's lost connection is tried again after 1 s, 2 s, 4 s, ... up to
30 s, its rows failed meanwhile.
Ended by Ctrl-C or --count: exit code 0 when any row was read, else that of the
last failure (130: stopped before any reading was done); 11 when rows were not
published or the broker refused them, or a status or discovery configuration. A
log that ends otherwise (the device gone: 9; output lost: 10) says why on
stderr, and with --json ends with the error object. The broker is tried before
any reading: exit 11 when it refuses the connection or the TLS handshake fails.)";

// COM numbers and ranges such as "1-16,20", each within the port directory's first and last port;
// anything outside that span or malformed gives nullopt.
std::optional<std::vector<int>> portList(std::string_view text)
{
    return rules::numberList(text, PortDirectory::kFirstPort, PortDirectory::kLastPort);
}

// "9600,1200": the module's rates, in the order given, once each.
std::optional<std::vector<int>> baudList(std::string_view text)
{
    // Read in the NumbersOnly form, unlike the port and station lists, and bounded only by int32
    // so that the baud code alone decides which numbers pass.
    auto rates = rules::numberList(text,
                                   1,
                                   std::numeric_limits<std::int32_t>::max(),
                                   rules::ListForm::NumbersOnly);
    // One rate without a baud code rejects the whole list: "9600,9601" gives nullopt, not [9600].
    if (!rates || !std::all_of(rates->begin(), rates->end(), [](int rate) {
            return reg::baudCodeOf(rate) >= 0;
        }))
        return std::nullopt;
    return rates;
}

// The lowest station is the caller's choice: scan passes AnyStation so 0 is taken, log passes
// MinStation.
std::optional<std::vector<int>> stationList(std::string_view text, int lowest)
{
    return rules::numberList(text, lowest, reg::MaxStation);
}

// The refusal text of a station list, naming the same bounds that stationList checks.
std::string stationsTaken(int lowest)
{
    return "takes numbers and ranges of stations (1,2,5-8) from " + std::to_string(lowest) + " to "
           + std::to_string(reg::MaxStation);
}

std::optional<std::chrono::seconds> keepAliveOf(const std::string &text)
{
    // A bare number is taken in seconds, the unit given here.
    const auto keepAlive = rules::duration(text, 1s);
    // Refused when not whole seconds or outside 5 s to 65535 s: "7s" passes, "7500ms" leaves 500
    // ms over and "4s" is below the minimum.
    if (!keepAlive || *keepAlive % 1s != Micros::zero() || *keepAlive < kMinKeepAlive
        || *keepAlive > kMaxKeepAlive)
        return std::nullopt;
    // Exact, since the remainder was checked to be zero.
    return std::chrono::duration_cast<std::chrono::seconds>(*keepAlive);
}

// Through links and relative paths alike; what does not exist yet, by its name.
bool sameFile(const std::string &one, const std::string &other)
{
    namespace fs = std::filesystem;
    // weakly_canonical follows links through the part of the path that exists and keeps the rest
    // as written; on an error the lexically normalized absolute path stands in, so a file not
    // created yet still compares by its name.
    const auto resolved = [](const std::string &path) {
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        const fs::path full = fs::weakly_canonical(absolute, error);
        return error ? absolute.lexically_normal() : full;
    };
    const fs::path first = resolved(one);
    // An empty first path compares unequal, so two paths that both resolve to nothing are not
    // taken as one file.
    return !first.empty() && first == resolved(other);
}

// Each option is read twice: its check validates the text, then its function dereferences the same
// parser's result, relying on the check having accepted that text first.
void addScanOptions(CLI::App &scan, ScanArgs &args)
{
    // Used only for the default range shown in the help, from its first to its last port.
    const std::vector<int> ports = defaultScanPorts();
    scan.add_option_function<std::string>(
            "--ports",
            [&args](const std::string &text) { args.ports = comPorts(*portList(text)); },
            "COM numbers, e.g. 1-16,20 (" + std::to_string(ports.front()) + '-'
                + std::to_string(ports.back()) + "); or --port for one port")
        ->type_name("LIST")
        ->check(readBy(portList,
                       "takes numbers and ranges from " + std::to_string(PortDirectory::kFirstPort)
                           + " to " + std::to_string(PortDirectory::kLastPort) + " (1-16,20)"));
    // The module's whole rate table, shown in the refusal, while the help shows only the default
    // subset.
    const std::vector<int> rates(reg::ModuleBaudRates.begin(), reg::ModuleBaudRates.end());
    scan.add_option_function<std::string>(
            "--bauds",
            [&args](const std::string &text) { args.bauds = *baudList(text); },
            "rates, e.g. 9600,19200 (" + rateList(defaultScanBauds()) + ")")
        ->type_name("LIST")
        ->check(readBy(baudList,
                       "takes the module's rates (" + rateList(rates) + "), separated by commas"));
    scan.add_option_function<std::string>(
            "--stations",
            [&args](const std::string &text) {
                // Station 0 is taken here, unlike in log's --stations.
                args.stations = *stationList(text, reg::AnyStation);
            },
            "stations, e.g. 1-247 (0: every module answers it, which finds a lone module at any "
            "address; give 1-247 for a bus of several)")
        ->type_name("LIST")
        ->check(readBy([](const std::string &text) { return stationList(text, reg::AnyStation); },
                       stationsTaken(reg::AnyStation)));
}

void addMqttOptions(CLI::App &log, LogArgs &args)
{
    // Kept so that every other MQTT option and --ha-discovery can be tied to it with needs.
    CLI::Option *mqtt
        = log.add_option_function<std::string>(
                 "--mqtt",
                 [&args](const std::string &text) {
                     // The reason is dropped: the check has already refused any text that does not
                     // parse.
                     std::string why;
                     args.mqtt = parseMqttUrl(text, why);
                 },
                 "also publish every row as JSON (MQTT 5) to PREFIX/STATION/temperatures at QoS "
                 "1, over one connection; retained statuses: PREFIX/status online while the "
                 "logger runs (offline at the end, or as its last will), and PREFIX/STATION/status "
                 "online while the module answers; mqtts:// for TLS (port 1883, mqtts 8883). Rows "
                 "the broker cannot take now, one not reached at the start included, are queued "
                 "and published in order once it takes them")
              ->type_name("mqtt://[USER@]HOST[:PORT]/PREFIX")
              // Its own words only: the text may hold a password, which is never repeated.
              ->check(CLI::Validator(
                  [](const std::string &text) {
                      // An empty string accepts; otherwise parseMqttUrl's reason alone is shown,
                      // never the text itself.
                      std::string why;
                      return parseMqttUrl(text, why) ? std::string() : why;
                  },
                  ""));
    // Left unset when not given, so the publisher applies its own bound; given, it must lie in 1
    // to kQueueMax.
    log.add_option("--mqtt-queue",
                   args.mqttQueue,
                   "rows that may wait for the broker, 1 to "
                       + std::to_string(MqttPublisher::kQueueMax) + " (20000)")
        ->type_name("N")
        ->check(wholeNumberFrom(1, static_cast<long long>(MqttPublisher::kQueueMax)))
        ->needs(mqtt);
    // Like the password file, taken only together with --mqtt; checkLog also requires the mqtts
    // scheme.
    log.add_option("--mqtt-ca",
                   args.mqttCa,
                   "mqtts: the authority that signed the broker's certificate (default: the "
                   "system's)")
        ->type_name("FILE")
        ->check(needsFileName())
        ->needs(mqtt);
    // Only the file's name is taken here; the password itself is never an option value.
    log.add_option("--mqtt-password-file",
                   args.mqttPasswordFile,
                   "the broker's password: the first line of FILE, which only the user should be "
                   "able to read; else $TQM_MQTT_PASSWORD. Never on the command line; a password "
                   "needs a user in URL")
        ->type_name("FILE")
        ->check(needsFileName())
        ->needs(mqtt);
    // Replaces kDefaultKeepAlive only when given; keepAliveOf has already accepted the text in the
    // check.
    log.add_option_function<std::string>(
           "--mqtt-keepalive",
           [&args](const std::string &text) { args.mqttKeepAlive = *keepAliveOf(text); },
           "ask the broker for a sign of life after TIME without one, and give the connection "
           "up after TIME more (7s, 5s to 65535s)")
        ->type_name("TIME")
        ->check(readBy(keepAliveOf,
                       "takes whole seconds from 5s to 65535s (a bare number is in seconds)"))
        ->needs(mqtt);
    // Its prefix only as --ha-discovery=PREFIX: a word after it is the command's.
    log.add_flag("--ha-discovery{" + std::string(kDefaultDiscoveryPrefix) + "}")
        ->description(
            "announce each module to Home Assistant (MQTT discovery under PREFIX, default "
            "homeassistant), each enabled channel a temperature sensor keyed on the "
            "module's identity number: retained PREFIX/sensor/tqm7205_ID/chN/config, read "
            "when a station answers first and after it failed; a channel switched off gets "
            "an empty one, which removes its sensor. A sensor is unavailable unless both "
            "statuses say online, and unknown for a channel in error or a failed row; its "
            "reading expires after 3 intervals and the longest round (10 s at least). "
            "Published again when Home Assistant says online on PREFIX/status, which must "
            "not be a status topic of the log")
        ->type_name("[=PREFIX]")
        ->each([&args](const std::string &prefix) { args.haDiscovery = prefix; })
        ->needs(mqtt);
}

// Home Assistant's birth message would be taken for a status of the log, or the other
// way round, when both are on one topic.
std::string checkDiscovery(const Invocation &invocation)
{
    // Called only when both --ha-discovery and --mqtt were given, so haDiscovery and mqtt are
    // dereferenced without a test.
    const LogArgs &log = invocation.log;
    const std::string &prefix = *log.haDiscovery;
    // A bad prefix is refused with the default prefix as the example to give instead.
    if (const std::string refusal = prefixRefusal(prefix); !refusal.empty())
        return "--ha-discovery " + refusal + ": --ha-discovery=homeassistant";
    const std::string birth = birthTopic(prefix);
    // When --stations is empty the log reads --station alone, so that one station's status topic
    // is checked.
    const std::vector<int> one{invocation.options.station};
    bool collides = birth == log.mqtt->loggerStatusTopic();
    // The birth topic must differ from the logger's status topic and from the status topic of
    // every station the log reads.
    for (const int station : log.stations.empty() ? one : log.stations)
        collides = collides || birth == log.mqtt->statusTopic(station);
    if (collides)
        return "--ha-discovery=" + prefix + " and --mqtt's prefix " + log.mqtt->prefix
               + " both have " + birth
               + ": Home Assistant's birth message and a status of the log would be taken for "
                 "each other; give the log a prefix of its own, mqtt://HOST/plant/hall-b";
    // An empty string means accepted.
    return {};
}

// Checks that tie options together, run as the log command's callback after every option was read;
// the first rule broken gives the error and the rest are not checked.
std::string checkLog(const Invocation &invocation)
{
    const LogArgs &log = invocation.log;
    // MQTT topics are keyed by station, so with --station alone (no --stations) station 0 is
    // refused.
    if (log.mqtt && log.stations.empty() && invocation.options.station == reg::AnyStation)
        return "--mqtt names each module by its station: give its own address, not 0";
    // --mqtt-ca needs --mqtt, so log.mqtt is set here.
    if (log.mqttCa && !log.mqtt->tls)
        return "--mqtt-ca is for a broker reached over TLS: mqtts://";
    // Checked through links and relative paths, so "rows.csv" and "./rows.csv" are refused
    // together.
    if (log.csvPath && log.promPath && sameFile(*log.csvPath, *log.promPath))
        return "--csv and --prom name the same file: each round's textfile would take the "
               "place of the rows";
    // Discovery is checked last and only when both options are present, as checkDiscovery
    // requires.
    if (log.mqtt && log.haDiscovery)
        return checkDiscovery(invocation);
    return {};
}

} // namespace

// Adds scan with a callback that fills in defaults after parsing and never refuses.
void addScanCommand(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    CLI::App &scan = line.addCommand(CommandName::Scan,
                                     "find modules by port, rate and station",
                                     kScanPage,
                                     [&invocation] {
                                         ScanArgs &args = invocation.scan;
                                         // A --port given replaces any --ports list with that one
                                         // port.
                                         if (invocation.options.port)
                                             args.ports = {*invocation.options.port};
                                         // With neither option given, the COM ports of
                                         // defaultScanPorts are tried.
                                         if (args.ports.empty())
                                             args.ports = comPorts(defaultScanPorts());
                                         // Only the first port decides; a gateway given by --port
                                         // gets no rates, so only stations are tried, and an
                                         // explicit --bauds is kept either way.
                                         if (args.bauds.empty() && !args.ports.front().isGateway())
                                             args.bauds = defaultScanBauds();
                                         // Without --stations, defaultScanStations supplies
                                         // station 0.
                                         if (args.stations.empty())
                                             args.stations = defaultScanStations();
                                         return std::string();
                                     });
    // The Scan variant of the line options, unlike log's call with the default one.
    line.addLineOptions(scan, CommandLine::Line::Scan);
    addScanOptions(scan, invocation.scan);
}

// Adds log, whose callback runs checkLog once every option is read.
void addLogCommand(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    // The option functions keep references into the invocation held by the CommandLine, so it must
    // outlive parsing.
    LogArgs &args = invocation.log;
    CLI::App &log = line.addCommand(CommandName::Log,
                                    "record the ten temperatures of one module or of a bus at an "
                                    "interval, into CSV and to an MQTT broker",
                                    kLogPage,
                                    [&invocation] { return checkLog(invocation); });
    line.addLineOptions(log);
    log.add_option_function<std::string>(
           "--stations",
           [&args](const std::string &text) { args.stations = *stationList(text, reg::MinStation); },
           "read several modules of one line in turn every interval, e.g. 1,2,5-8 (1 to 247), "
           "instead of --station; every row names its station. A module that does not answer "
           "costs its timeout and gives a row marked failed; the others go on")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](const std::string &text) {
                // A list valid from MinStation passes; one valid only from AnyStation must hold 0
                // and gets its own reason; anything else gets the general text with the word
                // given.
                if (stationList(text, reg::MinStation))
                    return std::string();
                if (stationList(text, reg::AnyStation))
                    return "takes " + std::to_string(reg::MinStation) + " to "
                           + std::to_string(reg::MaxStation)
                           + ", not 0: every module answers station 0, all at once";
                return stationsTaken(reg::MinStation) + ", not '" + text + "'";
            },
            ""));
    // The interval's default is 1 s, as LogArgs sets it; 0 means rounds back to back.
    addIntervalOption(log,
                      args.interval,
                      "1s, 500ms, 2m; a bare number is in seconds; 0 reads back to back (1s). It "
                      "should cover stations x (2 x timeout + an answer's time) x (1 + retries) "
                      "on a serial line, stations x timeout x (1 + retries) through a gateway: a "
                      "round that runs late skips to the next interval mark, and stderr says so");
    // Left unset, the log runs until stopped; given, it lies in 1 to kMaxCount.
    log.add_option("--count",
                   args.count,
                   "stop after N rounds, a row of every station each (default: until Ctrl-C)")
        ->type_name("N")
        ->check(wholeNumberFrom(1, kMaxCount));
    // Only the name is checked here; whether it names the same file as --prom is left to checkLog.
    log.add_option("--csv",
                   args.csvPath,
                   "also write the rows to FILE: time, with --stations the station, CH1 … CH10 "
                   "and a status column; a channel in error is an empty cell, named in status "
                   "(\"error CH3\"); a failed reading leaves every cell empty and says why (\"no "
                   "answer\"). A new or empty FILE gets the header; rows are added to a FILE with "
                   "the same header; a FILE with another first line is refused. tqm7205-plot "
                   "draws FILE as a picture")
        ->type_name("FILE")
        ->check(needsFileName());
    // Like --csv, checked against it in checkLog.
    log.add_option("--prom",
                   args.promPath,
                   "also keep the latest reading of every station in FILE, for node_exporter's "
                   "textfile collector (FILE.prom in its directory): replaced whole after every "
                   "round, emptied at the start and at the end of the log")
        ->type_name("FILE")
        ->check(needsFileName());
    // The MQTT options come last, each needing --mqtt.
    addMqttOptions(log, args);
}

} // namespace tqm::ctl
