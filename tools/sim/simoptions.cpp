// SPDX-License-Identifier: GPL-3.0-or-later
#include "simoptions.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"
#include "serial/portmapfile.h"

#include <algorithm>
#include <functional>

namespace tqm::sim {

namespace {

using rules::channelNumber;
using rules::degreesAsTenths;
using rules::wholeNumber;

std::optional<std::uint8_t> stationNumber(const std::string &text)
{
    const auto station = wholeNumber(text, reg::MinStation, reg::MaxStation);
    return station ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*station))
                   : std::nullopt;
}

// A setting of --temp, --fault or --id: "STATION:VALUE" for the module at STATION,
// or a plain "VALUE" for every module.
struct ModuleOption
{
    std::optional<std::uint8_t> station;
    std::string value;
    std::function<bool(const std::string &value, ModuleSetup &setup, std::size_t index)> apply;
};

// Splits off "STATION:"; false when there is one and it names no station.
bool addressed(const std::string &text, ModuleOption &option)
{
    const std::size_t colon = text.find(':');
    option.value = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon == std::string::npos)
        return true;
    option.station = stationNumber(text.substr(0, colon));
    return option.station.has_value();
}

struct ChannelDegrees
{
    std::size_t index; // channel - 1
    std::int16_t tenths;
};

// "CH=DEGREES"
std::optional<ChannelDegrees> channelDegrees(const std::string &value)
{
    const std::size_t equals = value.find('=');
    const auto channel = channelNumber(value.substr(0, equals));
    const auto tenths = equals == std::string::npos ? std::nullopt
                                                    : degreesAsTenths(value.substr(equals + 1));
    if (!channel || !tenths)
        return std::nullopt;
    return ChannelDegrees{static_cast<std::size_t>(*channel - 1), *tenths};
}

bool pinTemperature(const std::string &value, ModuleSetup &setup, std::size_t)
{
    const auto given = channelDegrees(value);
    if (given)
        setup.pinnedTenths[given->index] = given->tenths;
    return given.has_value();
}

bool storeOffset(const std::string &value, ModuleSetup &setup, std::size_t)
{
    const auto given = channelDegrees(value);
    if (given)
        setup.offsetTenths[given->index] = given->tenths;
    return given.has_value();
}

bool addNoise(const std::string &value, ModuleSetup &setup, std::size_t)
{
    const auto given = channelDegrees(value);
    if (!given || given->tenths < 0)
        return false;
    setup.noiseTenths[given->index] = given->tenths;
    return true;
}

bool openCircuit(const std::string &value, ModuleSetup &setup, std::size_t)
{
    const auto channel = channelNumber(value);
    if (channel)
        setup.openCircuit[static_cast<std::size_t>(*channel - 1)] = true;
    return channel.has_value();
}

// The identity of the module at `index` of a bus whose first module has `first`.
std::uint16_t numbered(long long first, std::size_t index)
{
    return static_cast<std::uint16_t>((first + static_cast<long long>(index)) % 65536);
}

// A plain --id numbers the modules of a bus from N on, in the order of --station.
bool identity(const std::string &value, ModuleSetup &setup, std::size_t index, bool plain)
{
    const auto number = wholeNumber(value, 0, 65535);
    if (number)
        setup.identity = numbered(*number, plain ? index : 0);
    return number.has_value();
}

class Parser
{
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {}

    ParsedOptions run();

private:
    bool value(const std::string &name, std::string &out);
    bool moduleOption(const std::string &name, const std::string &text);
    bool buildModules(SimOptions &options);
    ParsedOptions refuse(const std::string &why) const { return {std::nullopt, why}; }

    const std::vector<std::string> &m_arguments;
    std::size_t m_next = 0;
    std::string m_error;
    std::vector<std::uint8_t> m_stations{ModuleSetup::kDefaultStation};
    std::uint32_t m_bootTimeMs = ModuleSetup::kDefaultBootTimeMs;
    std::vector<ModuleOption> m_moduleOptions;
};

bool Parser::value(const std::string &name, std::string &out)
{
    if (m_next >= m_arguments.size()) {
        m_error = name + " needs a value";
        return false;
    }
    out = m_arguments[m_next++];
    return true;
}

// --temp, --offset, --noise, --fault and --id are kept until the stations are known.
bool Parser::moduleOption(const std::string &name, const std::string &text)
{
    ModuleOption option;
    const bool valid = addressed(text, option);
    if (name == "--temp") {
        option.apply = pinTemperature;
        m_error = "--temp takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES with at most one "
                  "decimal, for example 3=21.5 or 2:3=21.5";
    } else if (name == "--offset") {
        option.apply = storeOffset;
        m_error = "--offset takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES with at most one "
                  "decimal, for example 3=-0.5";
    } else if (name == "--noise") {
        option.apply = addNoise;
        m_error = "--noise takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES from 0 with at most "
                  "one decimal, for example 3=0.2";
    } else if (name == "--fault") {
        option.apply = openCircuit;
        m_error = "--fault takes [STATION:]CH, a channel from 1 to 10";
    } else {
        const bool plain = !option.station;
        option.apply = [plain](const std::string &value, ModuleSetup &setup, std::size_t index) {
            return identity(value, setup, index, plain);
        };
        m_error = "--id takes [STATION:]N, a number from 0 to 65535";
    }
    ModuleSetup check;
    if (!valid || !option.apply(option.value, check, 0))
        return false;
    m_moduleOptions.push_back(std::move(option));
    return true;
}

// One setup a station: the options for every module first, then those for its own
// station, whatever their order on the line.
bool Parser::buildModules(SimOptions &options)
{
    for (const ModuleOption &option : m_moduleOptions) {
        if (option.station
            && std::find(m_stations.begin(), m_stations.end(), *option.station)
                   == m_stations.end()) {
            m_error = "station " + std::to_string(*option.station)
                      + " is not among the modules of --station";
            return false;
        }
    }
    options.modules.clear();
    for (std::size_t index = 0; index < m_stations.size(); ++index) {
        ModuleSetup setup;
        setup.station = m_stations[index];
        setup.bootTimeMs = m_bootTimeMs;
        setup.identity = numbered(ModuleSetup::kDefaultIdentity, index);
        for (const bool forOneStation : {false, true}) {
            for (const ModuleOption &option : m_moduleOptions) {
                if (option.station.has_value() == forOneStation
                    && (!forOneStation || *option.station == setup.station))
                    option.apply(option.value, setup, index);
            }
        }
        options.modules.push_back(setup);
    }
    return true;
}

ParsedOptions Parser::run()
{
    SimOptions options;
    while (m_next < m_arguments.size()) {
        const std::string name = m_arguments[m_next++];
        if (name == "--help" || name == "-h") {
            options.help = true;
            return {options, {}};
        }
        if (name == "--log") {
            options.log = true;
            continue;
        }
        std::string text;
        if (!value(name, text))
            return refuse(m_error);
        if (name == "--link") {
            options.linkPath = text;
        } else if (name == "--tcp") {
            options.tcp = parseListenAddress(text);
            if (!options.tcp)
                return refuse("--tcp takes [HOST:]PORT, PORT 0 for a free one");
        } else if (name == "--ports-ini") {
            options.portsIni = text;
        } else if (name == "--com") {
            const auto port = text == "auto" ? std::optional<long long>(SimOptions::kAutoComPort)
                                             : wholeNumber(text,
                                                           PortMapFile::kFirstPort,
                                                           PortMapFile::kLastPort);
            if (!port)
                return refuse("--com takes a port number from "
                              + std::to_string(PortMapFile::kFirstPort) + " to "
                              + std::to_string(PortMapFile::kLastPort) + ", or auto");
            options.comPort = static_cast<int>(*port);
        } else if (name == "--station") {
            const auto stations = rules::numberList(text, reg::MinStation, reg::MaxStation);
            if (!stations)
                return refuse("--station takes addresses from 1 to 247, a list or ranges of "
                              "them for a bus: 1,2,5-8");
            m_stations.assign(stations->begin(), stations->end());
        } else if (name == "--temp" || name == "--offset" || name == "--noise" || name == "--fault"
                   || name == "--id") {
            if (!moduleOption(name, text))
                return refuse(m_error);
        } else if (name == "--answer-delay") {
            const auto delay = wholeNumber(text, 0, 10000);
            if (!delay)
                return refuse("--answer-delay takes milliseconds from 0 to 10000");
            options.answerDelayMs = static_cast<int>(*delay);
        } else if (name == "--boot-time") {
            const auto boot = wholeNumber(text, 0, 60000);
            if (!boot)
                return refuse("--boot-time takes milliseconds from 0 to 60000");
            m_bootTimeMs = static_cast<std::uint32_t>(*boot);
        } else {
            return refuse("unknown option " + name);
        }
    }
    if (options.linkPath.empty() && !options.tcp)
        return refuse("--link PATH or --tcp [HOST:]PORT is required");
    if (!buildModules(options))
        return refuse(m_error);
    return {options, {}};
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    return Parser(arguments).run();
}

std::string usage(const std::string &program)
{
    return "Usage: " + program + R"( --link PATH | --tcp [HOST:]PORT [options]

Behaves as a TQM7205 temperature module, or a bus of them, on a new
pseudo-terminal reachable through the symbolic link PATH, and/or over Modbus TCP
as a gateway would show it. Prints "ready PATH" once the link exists and "ready
tcp HOST:PORT" once it listens; ends on SIGINT or SIGTERM and then removes the
link and its port-map entry.

Options:
  --link PATH          symbolic link to create for the line
  --tcp [HOST:]PORT    serve Modbus TCP on HOST (default 127.0.0.1) at PORT, 0 for
                       a free port; the unit id is the station
  --com N              also map COM N (1..100) to PATH in the console's port map;
                       --com auto takes the lowest number no port has, and prints
                       "mapped COMn" before the ready line
  --ports-ini FILE     the port map to use (default: the user's
                       $XDG_CONFIG_HOME/TQM7205/ports.ini)
  --station LIST       station address at power-on, 1..247 (default 1); a list
                       or ranges (1,2,5-8) put a module at each on one line
  --id [STATION:]N     hardware identity number, 0..65535 (default 12097); on a
                       bus the first module's, and the next ones count on from it
  --temp [STATION:]CH=DEGREES
                       pin channel CH (1..10) at DEGREES, one decimal at most,
                       before its offset; of every module, or of STATION's only;
                       repeatable
  --offset [STATION:]CH=DEGREES
                       channel CH's offset at power-on, as if written before;
                       repeatable
  --noise [STATION:]CH=DEGREES
                       channel CH reads DEGREES above its value, then as much
                       below, in turn from one read to the next; repeatable
  --fault [STATION:]CH channel CH reads as open circuit (F800), of every module
                       or of STATION's only; repeatable
  --answer-delay MS    pause before each answer (default 5)
  --boot-time MS       how long a restart keeps a module deaf (default 300)
  --log                log every request, answer and event on stderr
  --help               show this text
)";
}

} // namespace tqm::sim
