// SPDX-License-Identifier: GPL-3.0-or-later
#include "simoptions.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"
#include "serial/portmapfile.h"

#include <algorithm>
#include <functional>

namespace tqm::sim {

namespace {

using cli::readBy;
using rules::channelNumber;
using rules::degreesAsTenths;
using rules::wholeNumber;

// Reads one station address within reg::MinStation..reg::MaxStation and narrows it to a byte; any
// text that wholeNumber rejects, out of range included, gives nothing.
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
    // Left empty for a plain setting, which buildModules then applies to every module of the bus.
    std::optional<std::uint8_t> station;
    std::string value;
    // Writes `value` into a module's setup and returns false when the value does not parse; the
    // index is the module's place in --station, and only --id uses it.
    std::function<bool(const std::string &value, ModuleSetup &setup, std::size_t index)> apply;
};

// Splits off "STATION:"; false when there is one and it names no station.
bool addressed(const std::string &text, ModuleOption &option)
{
    // Only the first colon splits, so "2:3=21.5" gives station text "2" and value "3=21.5", while
    // "3=21.5" keeps the whole text as the value.
    const std::size_t colon = text.find(':');
    option.value = colon == std::string::npos ? text : text.substr(colon + 1);
    if (colon == std::string::npos)
        return true;
    // The value is already stored when the station text is bad, but the false return makes the
    // caller refuse the option.
    option.station = stationNumber(text.substr(0, colon));
    return option.station.has_value();
}

// A parsed "CH=DEGREES"; `index` addresses the ten-entry arrays of ModuleSetup directly.
struct ChannelDegrees
{
    std::size_t index; // channel - 1
    std::int16_t tenths;
};

// "CH=DEGREES"
std::optional<ChannelDegrees> channelDegrees(const std::string &value)
{
    // With no '=', substr(0, npos) hands channelNumber the whole text, and the missing degrees
    // make the result empty, so "3" alone is refused.
    const std::size_t equals = value.find('=');
    const auto channel = channelNumber(value.substr(0, equals));
    const auto tenths = equals == std::string::npos ? std::nullopt
                                                    : degreesAsTenths(value.substr(equals + 1));
    if (!channel || !tenths)
        return std::nullopt;
    // The check above ensures a channel exists, so "3=21.5" yields index 2.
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
    // Noise is a swing above and then below the value, so a negative amount is refused, not
    // stored.
    if (!given || given->tenths < 0)
        return false;
    setup.noiseTenths[given->index] = given->tenths;
    return true;
}

bool openCircuit(const std::string &value, ModuleSetup &setup, std::size_t)
{
    const auto channel = channelNumber(value);
    // Marks the channel only; nothing here ever clears the mark, so repeating --fault for a
    // channel changes nothing.
    if (channel)
        setup.openCircuit[static_cast<std::size_t>(*channel - 1)] = true;
    return channel.has_value();
}

// The identity of the module at `index` of a bus whose first module has `first`.
std::uint16_t numbered(long long first, std::size_t index)
{
    // Wraps instead of overflowing: a first identity of 65535 gives 65535, 0 and 1 to the modules
    // at index 0, 1 and 2.
    return static_cast<std::uint16_t>((first + static_cast<long long>(index)) % 65536);
}

// A plain --id numbers the modules of a bus from N on, in the order of --station.
bool identity(const std::string &value, ModuleSetup &setup, std::size_t index, bool plain)
{
    // With stations 3,5 a plain "--id 100" gives 100 and 101, while "--id 5:100" passes index 0 so
    // station 5 gets exactly 100.
    const auto number = wholeNumber(value, 0, 65535);
    if (number)
        setup.identity = numbered(*number, plain ? index : 0);
    return number.has_value();
}

// The setter of --temp, --offset, --noise, --fault or --id; `option` tells a plain --id from one for a
// station.
std::function<bool(const std::string &, ModuleSetup &, std::size_t)> optionApplier(
    const std::string &name, const ModuleOption &option)
{
    if (name == "--temp")
        return pinTemperature;
    if (name == "--offset")
        return storeOffset;
    if (name == "--noise")
        return addNoise;
    if (name == "--fault")
        return openCircuit;
    // Any name not matched above is treated as --id, so only names from kModuleOptions may reach
    // here. `plain` is captured by value because the lambda outlives `option`.
    const bool plain = !option.station;
    return [plain](const std::string &value, ModuleSetup &setup, std::size_t index) {
        return identity(value, setup, index, plain);
    };
}

struct ModuleOptionName
{
    const char *name;
    const char *takes;
};

// Each module option with the text readBy reports when its value is refused; declare registers one
// CLI11 option per entry.
const ModuleOptionName kModuleOptions[] = {
    {"--temp",
     "takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES with at most one decimal, for "
     "example 3=21.5 or 2:3=21.5"},
    {"--offset",
     "takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES with at most one decimal, for "
     "example 3=-0.5"},
    {"--noise",
     "takes [STATION:]CH=DEGREES, CH 1 to 10, DEGREES from 0 with at most one decimal, "
     "for example 3=0.2"},
    {"--fault", "takes [STATION:]CH, a channel from 1 to 10"},
    {"--id", "takes [STATION:]N, a number from 0 to 65535"},
};

std::optional<int> comNumber(const std::string &text)
{
    // "auto" maps to kAutoComPort, which lies outside the numbered range checked below.
    if (text == "auto")
        return SimOptions::kAutoComPort;
    const auto port = wholeNumber(text, PortMapFile::kFirstPort, PortMapFile::kLastPort);
    return port ? std::optional<int>(static_cast<int>(*port)) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> stationList(const std::string &text)
{
    // rules::numberList expands lists and ranges such as "1,2,5-8" within the station range; the
    // result is then narrowed to bytes.
    const auto stations = rules::numberList(text, reg::MinStation, reg::MaxStation);
    if (!stations)
        return std::nullopt;
    return std::vector<std::uint8_t>(stations->begin(), stations->end());
}

constexpr long long kMostDelayMs = 10000;
constexpr long long kMostBootMs = 60000;

// Builds a reader that accepts whole milliseconds from 0 to `most`, for use as a CLI11 check.
auto wholeMs(long long most)
{
    return [most](const std::string &text) { return wholeNumber(text, 0, most); };
}

// What a module option checks on its own, before the stations are known.
bool validModuleOption(const std::string &name, const std::string &text)
{
    ModuleOption option;
    ModuleSetup check;
    // Parses the station and value and applies them to a throwaway setup at index 0. Whether the
    // station is on the bus cannot be checked here: m_stations is only filled in takeValues.
    return addressed(text, option) && optionApplier(name, option)(option.value, check, 0);
}

// Collects raw option texts through CLI11 and then turns them into SimOptions. run must be called
// only once, because the texts and module options accumulate in members.
class Parser
{
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {}

    ParsedOptions run();

private:
    void declare(CLI::App &app);
    bool takeValues(SimOptions &options);
    bool buildModules(SimOptions &options);
    ParsedOptions refuse(const std::string &why) const { return {std::nullopt, why}; }

    // A reference, so the argument vector must outlive the Parser; parseOptions creates and runs
    // the Parser within a single expression.
    const std::vector<std::string> &m_arguments;
    std::string m_error;
    bool m_help = false;
    bool m_version = false;
    std::string m_link, m_tcp, m_com, m_portsIni, m_stationList;
    std::string m_answerDelayMs, m_bootTimeMs;
    bool m_log = false;
    // --temp, --offset, --noise, --fault and --id in the order given, kept until the
    // stations are known.
    std::vector<std::pair<std::string, std::string>> m_moduleTexts;
    // Defaults that stand when --station or --boot-time is absent; buildModules reads them for
    // every module.
    std::vector<std::uint8_t> m_stations{ModuleSetup::kDefaultStation};
    std::uint32_t m_bootTime = ModuleSetup::kDefaultBootTimeMs;
    std::vector<ModuleOption> m_moduleOptions;
};

void Parser::declare(CLI::App &app)
{
    // Called without arguments, this removes CLI11's built-in help flag, so -h and --help become
    // the plain flag below and never throw for help.
    app.set_help_flag(); // the program's own help text
    // A repeated single-valued option keeps its last value, for example "--com 3 --com 4" gives 4;
    // the module options override this policy below.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", m_help);
    app.add_flag("-V,--version", m_version);
    app.add_option("--link", m_link);
    app.add_option("--tcp", m_tcp)
        ->check(readBy(parseListenAddress, "takes [HOST:]PORT, PORT 0 for a free one"));
    app.add_option("--com", m_com)
        ->check(readBy(comNumber,
                       "takes a port number from " + std::to_string(PortMapFile::kFirstPort)
                           + " to " + std::to_string(PortMapFile::kLastPort) + ", or auto"));
    app.add_option("--ports-ini", m_portsIni);
    app.add_option("--station", m_stationList)
        ->check(readBy(stationList,
                       "takes addresses from 1 to 247, a list or ranges of them for a bus: "
                       "1,2,5-8"));
    for (const auto &[name, takes] : kModuleOptions) {
        const std::string optionName = name;
        app.add_option_function<std::vector<std::string>>(
               optionName,
               [this, optionName](const std::vector<std::string> &texts) {
                   // Each occurrence is stored with its option name, so buildModules can later
                   // apply settings of different options in one list.
                   for (const std::string &text : texts)
                       m_moduleTexts.emplace_back(optionName, text);
               })
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(
                readBy([optionName](
                           const std::string &text) { return validModuleOption(optionName, text); },
                       takes));
    }
    // Text options are kept as strings and converted in takeValues, so an empty string means the
    // option was not given.
    app.add_option("--answer-delay", m_answerDelayMs)
        ->check(readBy(wholeMs(kMostDelayMs), "takes milliseconds from 0 to 10000"));
    app.add_option("--boot-time", m_bootTimeMs)
        ->check(readBy(wholeMs(kMostBootMs), "takes milliseconds from 0 to 60000"));
    app.add_flag("--log", m_log);
}

// The values CLI11 has checked, into the options.
bool Parser::takeValues(SimOptions &options)
{
    // The dereferences below assume that the check declared for each option has already accepted
    // the same text during parsing.
    options.linkPath = m_link;
    if (!m_tcp.empty())
        options.tcp = parseListenAddress(m_tcp);
    if (!m_com.empty())
        options.comPort = static_cast<int>(*comNumber(m_com));
    if (!m_portsIni.empty())
        options.portsIni = m_portsIni;
    if (!m_stationList.empty())
        m_stations = *stationList(m_stationList);
    if (!m_answerDelayMs.empty())
        options.answerDelayMs = static_cast<int>(*wholeNumber(m_answerDelayMs, 0, kMostDelayMs));
    if (!m_bootTimeMs.empty())
        m_bootTime = static_cast<std::uint32_t>(*wholeNumber(m_bootTimeMs, 0, kMostBootMs));
    options.log = m_log;
    for (const auto &[name, text] : m_moduleTexts) {
        ModuleOption option;
        // The result is not tested again, because validModuleOption already accepted this text as
        // a check.
        addressed(text, option);
        option.apply = optionApplier(name, option);
        m_moduleOptions.push_back(std::move(option));
    }
    return buildModules(options);
}

// One setup a station: the options for every module first, then those for its own
// station, whatever their order on the line.
bool Parser::buildModules(SimOptions &options)
{
    // Every addressed station must be on the bus before any setup is built; "--temp 9:3=20" with
    // the default station 1 is refused here.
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
        setup.bootTimeMs = m_bootTime;
        // Each module's default identity counts on from kDefaultIdentity by its index; a plain
        // --id applied below overrides it in the same way.
        setup.identity = numbered(ModuleSetup::kDefaultIdentity, index);
        // The plain pass runs first and the station pass second, so "--temp 3=20 --temp 2:3=25"
        // leaves station 2 at 25 and the others at 20. Within a pass, a later setting for the same
        // channel overwrites an earlier one.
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
    CLI::App app;
    declare(app);
    try {
        // CLI11's vector overload of parse expects the arguments in reverse order, last one first,
        // which is why the vector is reversed.
        app.parse(std::vector<std::string>(m_arguments.rbegin(), m_arguments.rend()));
    } catch (const CLI::Error &error) {
        // When --help was seen, parse errors are dropped so that help is shown even beside a bad
        // option.
        if (!m_help)
            return refuse(error.what());
    }
    SimOptions options;
    if (m_help || m_version) {
        options.help = m_help;
        // Help wins over version when both flags are given.
        options.version = !m_help;
        return {options, {}};
    }
    // This check runs only after help and version are handled, so "-V" alone needs neither --link
    // nor --tcp.
    if (m_link.empty() && m_tcp.empty())
        return refuse("--link PATH or --tcp [HOST:]PORT is required");
    if (!takeValues(options))
        return refuse(m_error);
    return {options, {}};
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    // The temporary Parser holds a reference to `arguments` only for the duration of this call.
    return Parser(arguments).run();
}

std::string usage(const std::string &program)
{
    return "Usage: " + program + R"( --link PATH | --tcp [HOST:]PORT [OPTIONS]

Behaves as a TQM7205 temperature module, or a bus of them, on a new
pseudo-terminal reachable through the symbolic link PATH, and/or over Modbus TCP
as a gateway would show it. Prints "ready PATH" once the link exists and "ready
tcp HOST:PORT" once it listens.

Options:
  --link PATH          symbolic link to create for the line; replaces a stale
                       link, never a file
  --tcp [HOST:]PORT    serve Modbus TCP on HOST (default 127.0.0.1) at PORT, 0 for
                       a free port; the unit id is the station
  --com N              also map COM N (1..100) to PATH in the console's port map;
                       refused when COM N is a device that is there (see
                       'tqm7205ctl ports'); --com auto takes the lowest number
                       no port has, and prints "mapped COMn" before the ready line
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
  --fault [STATION:]CH
                       channel CH reads as open circuit (F800), of every module
                       or of STATION's only; repeatable
  --answer-delay MS    pause before each answer (default 5)
  --boot-time MS       how long a restart keeps a module deaf (default 300)
  --log                log every request, answer and event on stderr
  -h, --help           show this text
  -V, --version        show the version

Signals:
  SIGINT, SIGTERM, SIGHUP
                       end the simulator: it removes the link, and its line of
                       the port map as long as that still names the link (a
                       line it stood in for is put back)

Exit status:
  0   ended by a signal, after cleaning up
  1   the line, the link, the TCP port or the port map could not be set up, or
      --com N names a device that is there
  2   bad arguments
)";
}

} // namespace tqm::sim
