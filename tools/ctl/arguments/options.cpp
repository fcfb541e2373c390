// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments/options.h"

#include "arguments/calibrateoptions.h"
#include "mqtt/mqttpublisher.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"
#include "scan/cautocomm.h"
#include "serial/global.h"
#include "serial/portdirectory.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>

namespace tqm::ctl {

namespace {

using cli::readBy;

using namespace std::chrono_literals;

constexpr std::string_view kCommandNames[] = {"help",
                                              "version",
                                              "ports",
                                              "read",
                                              "write",
                                              "restart",
                                              "apply",
                                              "dump",
                                              "scan",
                                              "log",
                                              "calibrate"};

// The options that belong to some commands only; the others go with every command.
struct Scoped
{
    const char *name;
    std::vector<CommandName> commands;
    const char *owners;
};

const Scoped kScopedOptions[] = {
    {"--no-verify", {CommandName::Write, CommandName::Apply}, "write and apply"},
    {"--force", {CommandName::Write, CommandName::Apply}, "write and apply"},
    {"--ports", {CommandName::Scan}, "scan"},
    {"--bauds", {CommandName::Scan}, "scan"},
    {"--stations", {CommandName::Scan, CommandName::Log}, "scan and log"},
    {"--interval", {CommandName::Log, CommandName::Calibrate}, "log and calibrate"},
    {"--count", {CommandName::Log}, "log"},
    {"--csv", {CommandName::Log}, "log"},
    {"--prom", {CommandName::Log}, "log"},
    {"--mqtt", {CommandName::Log}, "log"},
    {"--mqtt-ca", {CommandName::Log}, "log"},
    {"--mqtt-password-file", {CommandName::Log}, "log"},
    {"--mqtt-keepalive", {CommandName::Log}, "log"},
    {"--mqtt-queue", {CommandName::Log}, "log"},
    {"--ha-discovery", {CommandName::Log}, "log"},
};

// The options of the line and the module, which mean nothing to a command that
// talks to no module, and a few more that a command has a plural of its own for.
struct Pointless
{
    const char *name;
    std::vector<CommandName> commands;
    const char *instead; // what the commands take, or nothing
};

const Pointless kPointlessOptions[] = {
    {"--port", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--baud", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--baud", {CommandName::Scan}, "scan tries the rates of --bauds"},
    {"--stop", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--parity", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--rs485", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--rts", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--station", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--station", {CommandName::Scan}, "scan tries the stations of --stations"},
    {"--timeout", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--retries", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--verbose", {CommandName::Help, CommandName::Version, CommandName::Ports}, nullptr},
    {"--json", {CommandName::Help, CommandName::Version}, nullptr},
};

constexpr Micros kMinTimeout = 1ms;
constexpr Micros kMaxTimeout = 60s;
constexpr Micros kMaxInterval = 24h;
constexpr int kMaxRetries = 10;
constexpr long long kMaxCount = 1'000'000'000'000;
// MQTT's keepalive is whole seconds, up to 65535; libmosquitto takes 5 s at least.
constexpr std::chrono::seconds kMinKeepAlive{5};
constexpr std::chrono::seconds kMaxKeepAlive{65535};
// COM numbers as the console's port map gives them.
constexpr int kFirstCom = PortDirectory::kFirstPort;
constexpr int kLastCom = PortDirectory::kLastPort;
// scan leaves the slowest of the module's rates to --bauds: a try at 300 bit/s takes
// most of a second on the wire alone.
constexpr int kSlowestScanRate = 1200;

struct ReadTargetName
{
    std::string_view name;
    ReadTarget target;
};

constexpr ReadTargetName kReadTargets[] = {
    {"temps", ReadTarget::Temps},
    {"station", ReadTarget::Station},
    {"baud", ReadTarget::Baud},
    {"stop", ReadTarget::Stop},
    {"parity", ReadTarget::Parity},
    {"type", ReadTarget::Type},
    {"id", ReadTarget::Id},
    {"device-temp", ReadTarget::DeviceTemp},
    {"enable", ReadTarget::Enable},
    {"offset", ReadTarget::Offset},
    {"all", ReadTarget::All},
};

bool needsPort(CommandName command)
{
    switch (command) {
    case CommandName::Read:
    case CommandName::Write:
    case CommandName::Restart:
    case CommandName::Apply:
    case CommandName::Dump:
    case CommandName::Log:
    case CommandName::Calibrate:
        return true;
    default:
        return false;
    }
}

// Through links and relative paths alike; what does not exist yet, by its name.
bool sameFile(const std::string &one, const std::string &other)
{
    namespace fs = std::filesystem;
    const auto resolved = [](const std::string &path) {
        std::error_code error;
        const fs::path absolute = fs::absolute(path, error);
        const fs::path full = fs::weakly_canonical(absolute, error);
        return error ? absolute.lexically_normal() : full;
    };
    const fs::path first = resolved(one);
    return !first.empty() && first == resolved(other);
}

std::optional<Micros> timeoutOf(const std::string &text)
{
    const auto timeout = rules::duration(text, 1ms);
    return timeout && *timeout >= kMinTimeout && *timeout <= kMaxTimeout ? timeout : std::nullopt;
}

std::optional<Micros> intervalOf(const std::string &text)
{
    const auto interval = rules::duration(text, 1s);
    return interval && *interval <= kMaxInterval ? interval : std::nullopt;
}

std::optional<std::chrono::seconds> keepAliveOf(const std::string &text)
{
    const auto keepAlive = rules::duration(text, 1s);
    if (!keepAlive || *keepAlive % 1s != Micros::zero() || *keepAlive < kMinKeepAlive
        || *keepAlive > kMaxKeepAlive)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(*keepAlive);
}

template<typename T>
std::optional<T> wordValue(const std::map<std::string, T> &words, std::string_view text)
{
    for (const auto &[word, value] : words) {
        if (rules::equalIgnoringCase(word, text))
            return value;
    }
    return std::nullopt;
}

// An option that takes one of a few words (any case), each standing for a value.
template<typename T>
void addWordOption(CLI::App &app,
                   const char *name,
                   T &target,
                   const std::map<std::string, T> &words,
                   const std::string &takes)
{
    app.add_option_function<std::string>(name,
                                         [&target, words](const std::string &text) {
                                             target = *wordValue(words, text);
                                         })
        ->check(readBy([words](const std::string &text) { return wordValue(words, text); }, takes));
}

std::vector<int> moduleRates()
{
    return std::vector<int>(reg::ModuleBaudRates.begin(), reg::ModuleBaudRates.end());
}

std::optional<std::vector<int>> portList(std::string_view text)
{
    return rules::numberList(text, kFirstCom, kLastCom);
}

std::optional<std::vector<int>> stationList(std::string_view text)
{
    return rules::numberList(text, reg::AnyStation, reg::MaxStation);
}

// "9600,1200": the module's rates, in the order given, once each.
std::optional<std::vector<int>> baudList(std::string_view text)
{
    auto rates = rules::numberList(text,
                                   1,
                                   std::numeric_limits<std::int32_t>::max(),
                                   rules::ListForm::NumbersOnly);
    if (!rates || !std::all_of(rates->begin(), rates->end(), [](int rate) {
            return reg::baudCodeOf(rate) >= 0;
        }))
        return std::nullopt;
    return rates;
}

PortName comPort(int port)
{
    return {"COM" + std::to_string(port), port, {}};
}

class Parser
{
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {}

    ParsedArguments run();

private:
    bool split();
    void defineOptions(CLI::App &app);
    bool takeOptions(const CLI::App &app);
    bool readOperands();
    bool readReadOperands();
    bool readWriteOperands();
    bool readWriteChannelOperands(Setting setting);
    bool expectOperands(std::size_t count, const char *usage);
    bool checkPortOptions(const CLI::App &app);
    bool checkUnusualRate();
    bool checkLogOptions(const CLI::App &app);
    bool checkDiscovery();
    bool refuse(std::string why);

    const std::vector<std::string> &m_arguments;
    CLI::App m_app;
    std::vector<std::string> m_words;
    bool m_help = false;
    bool m_version = false;
    Invocation m_invocation;
    CalibrateOptions m_calibrate;
    std::string m_error;
    // Options kept as text until the command is known.
    std::string m_port, m_timeout, m_interval, m_ports, m_bauds, m_stations, m_mqtt, m_keepAlive;
    std::string m_haDiscovery;
    int m_station = 1;
    int m_retries = 0;
    long long m_count = 0;
};

ParsedArguments Parser::run()
{
    if (!split()) {
        // The command the mistake is about, for the help line.
        for (const std::string &word : m_arguments) {
            if (const auto command = commandNamed(word))
                return {std::nullopt, m_error, command};
        }
        return {std::nullopt, m_error, std::nullopt};
    }
    if (m_words.empty()) {
        if (m_version || m_help) {
            m_invocation.command = m_version ? CommandName::Version : CommandName::Help;
            return {m_invocation, {}, std::nullopt};
        }
        return {std::nullopt, "no command given", std::nullopt};
    }
    const auto command = commandNamed(m_words.front());
    if (!command && m_words.front() == "plot")
        return {std::nullopt,
                "unknown command 'plot': tqm7205-plot draws a log's CSV (package tqm7205), "
                "so that this tool needs no GUI library",
                std::nullopt};
    if (!command)
        return {std::nullopt, "unknown command '" + m_words.front() + "'", std::nullopt};
    m_invocation.command = *command;
    if (m_help && *command != CommandName::Help) {
        m_invocation.helpTopic = *command;
        m_invocation.command = CommandName::Help;
        return {m_invocation, {}, std::nullopt};
    }
    if (!takeOptions(m_app) || !readOperands())
        return {std::nullopt, m_error, command};
    if (needsPort(*command) && !m_invocation.options.port)
        return {std::nullopt,
                std::string(nameOf(*command))
                    + " needs --port COMn, --port DEVICE or --port tcp://HOST[:PORT]",
                command};
    if (!checkPortOptions(m_app) || !checkUnusualRate())
        return {std::nullopt, m_error, command};
    return {m_invocation, {}, std::nullopt};
}

// A gateway has its own serial side: the PC's line options mean nothing there.
bool Parser::checkPortOptions(const CLI::App &app)
{
    const CommonOptions &options = m_invocation.options;
    if (!options.port || !options.port->isGateway())
        return true;
    for (const char *name : {"--baud", "--stop", "--parity", "--rs485", "--rts"}) {
        if (app.count(name) > 0)
            return refuse("--baud, --stop, --parity, --rs485 and --rts set a serial port; the "
                          "line behind a gateway is set in the gateway");
    }
    if (app.count("--bauds") > 0)
        return refuse("--bauds sets the rates of a serial port; a gateway's line has one rate");
    return true;
}

bool Parser::checkUnusualRate()
{
    const WriteArgs &write = m_invocation.write;
    if (m_invocation.command != CommandName::Write || write.key.setting != Setting::Baud
        || m_invocation.options.force || !isUnusualRate(reg::ModuleBaudRates[write.value]))
        return true;
    return refuse(unusualRateRefusal(reg::ModuleBaudRates[write.value]));
}

bool Parser::checkLogOptions(const CLI::App &app)
{
    LogArgs &log = m_invocation.log;
    if (app.count("--stations") > 0) {
        if (app.count("--station") > 0)
            return refuse("log takes --station for one module or --stations for several, "
                          "not both");
        log.stations = stationList(m_stations).value_or(std::vector<int>{});
        if (std::find(log.stations.begin(), log.stations.end(), int(reg::AnyStation))
            != log.stations.end())
            return refuse("--stations takes " + std::to_string(reg::MinStation) + " to "
                          + std::to_string(reg::MaxStation)
                          + " for log: every module answers station 0, all at once");
    }
    if (app.count("--mqtt") > 0) {
        std::string why;
        log.mqtt = parseMqttUrl(m_mqtt, why);
        if (log.stations.empty() && m_invocation.options.station == reg::AnyStation)
            return refuse("--mqtt names each module by its station: give its own address, "
                          "not 0");
    }
    if (!log.mqtt
        && (log.mqttCa || log.mqttPasswordFile || log.mqttQueue
            || app.count("--mqtt-keepalive") > 0))
        return refuse("--mqtt-ca, --mqtt-password-file, --mqtt-keepalive and --mqtt-queue go "
                      "with --mqtt");
    if (log.mqttCa && !log.mqtt->tls)
        return refuse("--mqtt-ca is for a broker reached over TLS: mqtts://");
    if (app.count("--ha-discovery") > 0 && !checkDiscovery())
        return false;
    if (log.csvPath && log.promPath && sameFile(*log.csvPath, *log.promPath))
        return refuse("--csv and --prom name the same file: each round's textfile would "
                      "take the place of the rows");
    return true;
}

// Home Assistant's birth message would be taken for a status of the log, or the other
// way round, when both are on one topic.
bool Parser::checkDiscovery()
{
    LogArgs &log = m_invocation.log;
    if (!log.mqtt)
        return refuse("--ha-discovery goes with --mqtt: Home Assistant reads the rows from the "
                      "broker");
    if (const std::string refusal = prefixRefusal(m_haDiscovery); !refusal.empty())
        return refuse("--ha-discovery " + refusal + ": --ha-discovery=homeassistant");
    const std::string birth = birthTopic(m_haDiscovery);
    const std::vector<int> one{m_invocation.options.station};
    bool collides = birth == log.mqtt->loggerStatusTopic();
    for (const int station : log.stations.empty() ? one : log.stations)
        collides = collides || birth == log.mqtt->statusTopic(station);
    if (collides)
        return refuse("--ha-discovery=" + m_haDiscovery + " and --mqtt's prefix " + log.mqtt->prefix
                      + " both have " + birth
                      + ": Home Assistant's birth message and a status of the log would be "
                        "taken for each other; give the log a prefix of its own, "
                        "mqtt://HOST/plant/hall-b");
    log.haDiscovery = m_haDiscovery;
    return true;
}

bool Parser::split()
{
    m_app.set_help_flag(); // the tool's own help pages
    defineOptions(m_app);
    m_app.add_option("words", m_words);
    try {
        // CLI11 takes the words last first.
        m_app.parse(std::vector<std::string>(m_arguments.rbegin(), m_arguments.rend()));
    } catch (const CLI::Error &error) {
        return refuse(error.what());
    }
    return true;
}

void Parser::defineOptions(CLI::App &app)
{
    CommonOptions &options = m_invocation.options;
    LineSettings &line = options.line;
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--port", m_port)
        ->check(readBy(parsePortName,
                       "takes COM" + std::to_string(kFirstCom) + " to COM"
                           + std::to_string(kLastCom) + ", a device path or tcp://HOST[:PORT]"));
    app.add_option("--baud", line.baud)->check(CLI::IsMember(moduleRates()));
    addWordOption(app,
                  "--stop",
                  line.stopBits,
                  lineStopBitWords(),
                  "takes 1 or 2 (a PC's serial port sends no 1.5 stop bits)");
    addWordOption(app, "--parity", line.parity, lineParityWords(), "takes none, odd or even");
    app.add_flag("--rs485", options.rs485);
    addWordOption(app,
                  "--rts",
                  options.rts,
                  {{"up", RtsControl::Up}, {"down", RtsControl::Down}},
                  "takes up (RTS raised while sending) or down");
    app.add_option("--station", m_station)->check(CLI::Range(0, int(reg::MaxStation)));
    app.add_option("--timeout", m_timeout)
        ->check(readBy([](const std::string &text) { return timeoutOf(text); },
                       "takes 1ms to 60s (a bare number is in ms)"));
    app.add_option("--retries", m_retries)->check(CLI::Range(0, kMaxRetries));
    app.add_flag("--json", options.json);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_flag("!--no-verify", options.verify);
    app.add_flag("--force", options.force);
    app.add_flag("-h,--help", m_help);
    app.add_flag("-V,--version", m_version);
    app.add_option("--ports", m_ports)
        ->check(readBy(portList,
                       "takes numbers and ranges from " + std::to_string(kFirstCom) + " to "
                           + std::to_string(kLastCom) + " (1-16,20)"));
    app.add_option("--bauds", m_bauds)
        ->check(readBy(baudList,
                       "takes the module's rates (" + rateList(moduleRates())
                           + "), separated by commas"));
    app.add_option("--stations", m_stations)
        ->check(readBy(stationList,
                       "takes numbers and ranges of stations (1,2,5-8): "
                           + std::to_string(reg::AnyStation) + " to "
                           + std::to_string(reg::MaxStation) + " for scan, "
                           + std::to_string(reg::MinStation) + " to "
                           + std::to_string(reg::MaxStation) + " for log"));
    app.add_option("--interval", m_interval)
        ->check(readBy([](const std::string &text) { return intervalOf(text); },
                       "takes 0 to 24h (a bare number is in seconds)"));
    app.add_option("--count", m_count)->check(CLI::Range(1LL, kMaxCount));
    const auto needsFileName = [](const std::string &path) {
        return path.empty() ? std::string("needs a file name") : std::string();
    };
    app.add_option("--csv", m_invocation.log.csvPath)->check(needsFileName);
    app.add_option("--prom", m_invocation.log.promPath)->check(needsFileName);
    // Its own words only: the text may hold a password, which is never repeated.
    app.add_option("--mqtt", m_mqtt)->check([](const std::string &text) {
        std::string why;
        return parseMqttUrl(text, why) ? std::string() : why;
    });
    app.add_option("--mqtt-ca", m_invocation.log.mqttCa)->check(needsFileName);
    app.add_option("--mqtt-password-file", m_invocation.log.mqttPasswordFile)->check(needsFileName);
    app.add_option("--mqtt-queue", m_invocation.log.mqttQueue)
        ->check(CLI::Range(std::size_t{1}, MqttPublisher::kQueueMax));
    // Its prefix only as --ha-discovery=PREFIX: a word after it is the command's.
    app.add_flag("--ha-discovery{" + std::string(kDefaultDiscoveryPrefix) + "}", m_haDiscovery);
    app.add_option("--mqtt-keepalive", m_keepAlive)
        ->check(readBy([](const std::string &text) { return keepAliveOf(text); },
                       "takes whole seconds from 5s to 65535s (a bare number is in seconds)"));
    m_calibrate.define(app);
}

// The options' text as values, once the command is known and they are checked.
bool Parser::takeOptions(const CLI::App &app)
{
    const CommandName command = m_invocation.command;
    for (const Scoped &scoped : kScopedOptions) {
        if (app.count(scoped.name) > 0
            && std::find(scoped.commands.begin(), scoped.commands.end(), command)
                   == scoped.commands.end())
            return refuse(std::string(scoped.name) + " belongs to " + scoped.owners);
    }
    for (const std::string &name : CalibrateOptions::names()) {
        if (app.count(name) > 0 && m_invocation.command != CommandName::Calibrate)
            return refuse(name + " belongs to calibrate");
    }
    for (const Pointless &pointless : kPointlessOptions) {
        if (app.count(pointless.name) > 0
            && std::find(pointless.commands.begin(), pointless.commands.end(), command)
                   != pointless.commands.end())
            return refuse(
                std::string(pointless.name) + " means nothing to " + std::string(nameOf(command))
                + (pointless.instead ? std::string(": ") + pointless.instead : std::string()));
    }
    CommonOptions &options = m_invocation.options;
    if (!m_port.empty())
        options.port = parsePortName(m_port);
    options.station = static_cast<std::uint8_t>(m_station);
    if (app.count("--retries") > 0)
        options.retries = m_retries;
    options.timeout = timeoutOf(m_timeout).value_or(options.timeout);
    LogArgs &log = m_invocation.log;
    log.interval = intervalOf(m_interval).value_or(log.interval);
    log.mqttKeepAlive = keepAliveOf(m_keepAlive).value_or(log.mqttKeepAlive);
    if (m_count > 0)
        log.count = m_count;
    ScanArgs &scan = m_invocation.scan;
    for (const int port : portList(m_ports).value_or(std::vector<int>{}))
        scan.ports.push_back(comPort(port));
    scan.bauds = baudList(m_bauds).value_or(std::vector<int>{});
    scan.stations = stationList(m_stations).value_or(std::vector<int>{});
    return true;
}

bool Parser::readOperands()
{
    switch (m_invocation.command) {
    case CommandName::Help:
        if (m_words.size() == 2) {
            m_invocation.helpTopic = commandNamed(m_words[1]);
            if (!m_invocation.helpTopic)
                return refuse("no help on '" + m_words[1] + "': it is not a command");
            return true;
        }
        return expectOperands(0, "help [COMMAND]");
    case CommandName::Read:
        return readReadOperands();
    case CommandName::Write:
        return readWriteOperands();
    case CommandName::Apply:
        if (!expectOperands(1, "apply FILE.ini"))
            return false;
        m_invocation.configPath = m_words[1];
        return true;
    case CommandName::Scan:
        if (m_invocation.options.port && !m_invocation.scan.ports.empty())
            return refuse("scan takes --port or --ports, not both");
        if (m_invocation.options.port)
            m_invocation.scan.ports = {*m_invocation.options.port};
        if (m_invocation.scan.ports.empty()) {
            for (const int port : defaultScanPorts())
                m_invocation.scan.ports.push_back(comPort(port));
        }
        if (m_invocation.scan.bauds.empty() && !m_invocation.scan.ports.front().isGateway())
            m_invocation.scan.bauds = defaultScanBauds();
        if (m_invocation.scan.stations.empty())
            m_invocation.scan.stations = defaultScanStations();
        return expectOperands(0, "scan");
    case CommandName::Log:
        return checkLogOptions(m_app) && expectOperands(0, "log");
    case CommandName::Calibrate: {
        CalibrateArgs &calibrate = m_invocation.calibrate;
        calibrate.interval = intervalOf(m_interval).value_or(calibrate.interval);
        if (const std::string error = m_calibrate.take(m_app, calibrate); !error.empty())
            return refuse(error);
        return expectOperands(0, "calibrate");
    }
    case CommandName::Version:
    case CommandName::Ports:
    case CommandName::Restart:
    case CommandName::Dump:
        return expectOperands(0, kCommandNames[static_cast<int>(m_invocation.command)].data());
    }
    return true;
}

bool Parser::readReadOperands()
{
    constexpr const char *kUsage = "read temps|station|baud|stop|parity|type|id|device-temp|"
                                   "enable CH|offset CH|all";
    if (m_words.size() < 2)
        return refuse(std::string("what to read? ") + kUsage);
    const auto found = std::find_if(std::begin(kReadTargets),
                                    std::end(kReadTargets),
                                    [&](const ReadTargetName &t) {
                                        return rules::equalIgnoringCase(t.name, m_words[1]);
                                    });
    if (found == std::end(kReadTargets))
        return refuse("cannot read '" + m_words[1] + "'; " + kUsage);
    m_invocation.read.target = found->target;
    if (found->target != ReadTarget::Enable && found->target != ReadTarget::Offset)
        return expectOperands(1, kUsage);
    if (!expectOperands(2, "read enable|offset CH"))
        return false;
    const auto channel = channelOperand(m_words[2]);
    if (!channel)
        return refuse("channel takes 1 to 10, not '" + m_words[2] + "'");
    m_invocation.read.channel = *channel;
    return true;
}

bool Parser::readWriteOperands()
{
    constexpr const char *kUsage = "write station N | baud RATE | stop 1|1.5|2 | "
                                   "parity none|odd|even | type pt100|pt1000 | "
                                   "enable CH|all on|off | offset CH DEGREES";
    if (m_words.size() < 2)
        return refuse(std::string("what to write? ") + kUsage);
    const auto setting = settingNamed(m_words[1]);
    if (!setting)
        return refuse("cannot write '" + m_words[1] + "'; " + kUsage);
    if (isChannelSetting(*setting))
        return readWriteChannelOperands(*setting);
    if (!expectOperands(2, kUsage))
        return false;
    std::string error;
    const auto value = parseValue(*setting, m_words[2], error);
    if (!value)
        return refuse(error);
    m_invocation.write.key = {*setting};
    m_invocation.write.value = *value;
    return true;
}

bool Parser::readWriteChannelOperands(Setting setting)
{
    const bool isEnable = setting == Setting::Enable;
    if (!expectOperands(3, isEnable ? "write enable CH|all on|off" : "write offset CH DEGREES"))
        return false;
    WriteArgs &write = m_invocation.write;
    write.allChannels = isEnable && rules::equalIgnoringCase(m_words[2], "all");
    const auto channel = write.allChannels ? std::optional<int>(0) : channelOperand(m_words[2]);
    if (!channel)
        return refuse(std::string("channel takes 1 to 10") + (isEnable ? " or all" : "") + ", not '"
                      + m_words[2] + "'");
    std::string error;
    const auto value = parseValue(setting, m_words[3], error);
    if (!value)
        return refuse(error);
    write.key = {setting, *channel};
    write.value = *value;
    return true;
}

bool Parser::expectOperands(std::size_t count, const char *usage)
{
    if (m_words.size() == count + 1)
        return true;
    if (m_words.size() > count + 1)
        return refuse("too many arguments from '" + m_words[count + 1] + "' on; " + usage);
    return refuse(std::string("missing arguments; ") + usage);
}

bool Parser::refuse(std::string why)
{
    m_error = std::move(why);
    return false;
}

// tcp://HOST, tcp://HOST:PORT, tcp://[IPv6]:PORT
std::optional<PortName> parseGateway(std::string_view text)
{
    const auto address = parseHostPort(text.substr(6));
    if (!address)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.host = address->host;
    endpoint.tcpPort = address->port.value_or(endpoint.tcpPort);
    return PortName{std::string(text), std::nullopt, endpoint};
}

} // namespace

std::string_view nameOf(CommandName command)
{
    return kCommandNames[static_cast<int>(command)];
}

std::optional<CommandName> commandNamed(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i) {
        if (kCommandNames[i] == name)
            return static_cast<CommandName>(i);
    }
    return std::nullopt;
}

ParsedArguments parseArguments(const std::vector<std::string> &arguments)
{
    return Parser(arguments).run();
}

std::optional<HostPort> parseHostPort(std::string_view text)
{
    HostPort address;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() != ':')
            return std::nullopt;
        port = text.empty() ? text : text.substr(1);
    } else {
        const std::size_t colon = text.find(':');
        address.host = text.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    if (address.host.empty() || address.host.find_first_of("/ @") != std::string::npos)
        return std::nullopt;
    if (!port.empty()) {
        const auto number = rules::wholeNumber(port, 1, 65535);
        if (!number)
            return std::nullopt;
        address.port = static_cast<int>(*number);
    }
    return address;
}

std::string hostPortText(const std::string &host, int port)
{
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? '[' + host + ']' : host) + ':' + std::to_string(port);
}

std::optional<int> channelOperand(std::string_view text)
{
    const bool named = rules::equalIgnoringCase(text.substr(0, 2), "ch");
    return rules::channelNumber(named ? text.substr(2) : text);
}

std::optional<PortName> parsePortName(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (rules::equalIgnoringCase(text.substr(0, 6), "tcp://"))
        return parseGateway(text);
    if (rules::equalIgnoringCase(text.substr(0, 3), "com") && text.size() > 3
        && std::isdigit(static_cast<unsigned char>(text[3]))) {
        const auto port = rules::wholeNumber(text.substr(3), kFirstCom, kLastCom);
        if (!port)
            return std::nullopt;
        return comPort(static_cast<int>(*port));
    }
    return PortName{std::string(text), std::nullopt, Endpoint{std::string(text), {}}};
}

bool isUnusualRate(int baud)
{
    return reg::baudCodeOf(baud) >= 0 && !Global::HasBaudCode(baud);
}

std::string unusualRateRefusal(int baud)
{
    return "the module would run at " + std::to_string(baud)
           + " bit/s from its next restart, a rate that neither the console nor most PC "
             "serial ports reach; give --force to write it all the same";
}

std::vector<int> defaultScanPorts()
{
    // The ports the console's scanner tries.
    std::vector<int> ports;
    for (int port = kFirstCom; port <= cAutoComm::kLastPort; ++port)
        ports.push_back(port);
    return ports;
}

std::vector<int> defaultScanBauds()
{
    std::vector<int> rates;
    for (const int rate : reg::ModuleBaudRates) {
        if (rate >= kSlowestScanRate && !isUnusualRate(rate))
            rates.push_back(rate);
    }
    return rates;
}

std::string rateList(const std::vector<int> &rates)
{
    std::string text;
    for (const int rate : rates)
        text += (text.empty() ? "" : ",") + std::to_string(rate);
    return text;
}

std::vector<int> defaultScanStations()
{
    // Every module answers station 0, as the console's probe relies on.
    return {reg::AnyStation};
}

} // namespace tqm::ctl
