/*
 * Turns the tool's command line into an Invocation, or into an error message together with the
 * command it is about. Parser::run works in a fixed order. CLI11 separates options from words, and
 * each option is checked against the commands it belongs to and applied to the invocation. The
 * words are then read as a command and its operands, and last come the checks that need everything
 * at once: a required port, serial options aimed at a gateway, and an unusual baud rate without
 * --force. Each step stops at its first mistake through refuse, which leaves the message in
 * m_error. The exported helpers parse durations, number lists and port names, and give the scan
 * defaults.
 */
#include "options.h"

#include "protocol/registers.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <CLI/CLI.hpp>
#include <map>

namespace tqm::ctl {

namespace {

using namespace std::chrono_literals;

// nameOf and commandNamed convert between a command and its position here, so this order must
// follow CommandName's values.
constexpr std::string_view kCommandNames[]
    = {"help", "version", "ports", "read", "write", "restart", "apply", "dump", "scan", "log"};

// Which commands an option belongs to.
enum class Scope { Any, Writes, Scan, Log };

struct OptionInfo
{
    const char *names; // as CLI11 takes them; the last is the one messages use
    bool takesValue;
    Scope scope;
};

// split registers each entry with CLI11, and applyOption refuses an option whose scope does not
// cover the command. m_given is built in this order, so options are applied in this order, not in
// the order typed.
constexpr OptionInfo kOptions[] = {
    {"--port", true, Scope::Any},        {"--baud", true, Scope::Any},
    {"--stop", true, Scope::Any},        {"--parity", true, Scope::Any},
    {"--rs485", false, Scope::Any},      {"--rts", true, Scope::Any},
    {"--station", true, Scope::Any},     {"--timeout", true, Scope::Any},
    {"--retries", true, Scope::Any},     {"--json", false, Scope::Any},
    {"-v,--verbose", false, Scope::Any}, {"-h,--help", false, Scope::Any},
    {"-V,--version", false, Scope::Any}, {"--no-verify", false, Scope::Writes},
    {"--force", false, Scope::Writes},   {"--ports", true, Scope::Scan},
    {"--bauds", true, Scope::Scan},      {"--stations", true, Scope::Scan},
    {"--interval", true, Scope::Log},    {"--count", true, Scope::Log},
    {"--csv", true, Scope::Log},
};

// These are the limits for applyTimeout, applyRetries and applyLogOption; their refusal messages
// state the same ranges.
constexpr Micros kMinTimeout = 1ms;
constexpr Micros kMaxTimeout = 60s;
constexpr Micros kMaxInterval = 24h;
constexpr int kMaxRetries = 10;
constexpr long long kMaxCount = 1'000'000'000'000;

struct ReadTargetName
{
    std::string_view name;
    ReadTarget target;
};

// readReadOperands looks these names up after lowering the word; enable and offset are the only
// ones that take a channel.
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

// An option as given: its last name and its value, or nothing for a flag.
struct GivenOption
{
    std::string name;
    std::string value;
    Scope scope;
};

// "-v,--verbose" gives "--verbose". A name with no comma is returned whole, because rfind gives
// npos and npos + 1 wraps to 0.
std::string longName(const OptionInfo &option)
{
    const std::string names = option.names;
    return names.substr(names.rfind(',') + 1);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    return out;
}

bool inScope(Scope scope, CommandName command)
{
    switch (scope) {
    case Scope::Any:
        return true;
    case Scope::Writes:
        return command == CommandName::Write || command == CommandName::Apply;
    case Scope::Scan:
        return command == CommandName::Scan;
    case Scope::Log:
        return command == CommandName::Log;
    }
    // Reached only for a value outside the enum.
    return false;
}

std::string_view scopeText(Scope scope)
{
    switch (scope) {
    case Scope::Writes:
        return "write and apply";
    case Scope::Scan:
        return "scan";
    case Scope::Log:
        return "log";
    case Scope::Any:
        break;
    }
    return "every command";
}

// scan, help, version and ports run without --port; scan may still take one.
bool needsPort(CommandName command)
{
    switch (command) {
    case CommandName::Read:
    case CommandName::Write:
    case CommandName::Restart:
    case CommandName::Apply:
    case CommandName::Dump:
    case CommandName::Log:
        return true;
    default:
        return false;
    }
}

// The write parser for baud is reused, so --baud and --bauds accept what "write baud" accepts; its
// code indexes reg::ModuleBaudRates.
std::optional<int> moduleRate(std::string_view text)
{
    std::string ignored;
    const auto code = parseValue(Setting::Baud, text, ignored);
    return code ? std::optional<int>(reg::ModuleBaudRates[*code]) : std::nullopt;
}

std::optional<int> channelOperand(std::string_view text)
{
    const std::string name = lowered(text);
    // A leading "ch", in any case, is stripped, so "CH3" and "3" are read alike; channelNumber
    // checks what remains.
    return channelNumber(name.rfind("ch", 0) == 0 ? std::string_view(name).substr(2)
                                                  : std::string_view(name));
}

// The parser keeps a reference to the arguments, so they must outlive run.
class Parser
{
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {}

    ParsedArguments run();

private:
    bool split();
    bool applyOption(const GivenOption &given);
    bool applyLineOption(std::string_view name, const std::string &value);
    bool applyPort(const std::string &value);
    bool applyBaud(const std::string &value);
    bool applyRts(const std::string &value);
    bool applyStopBits(const std::string &value);
    bool applyParity(const std::string &value);
    bool applyStation(const std::string &value);
    bool applyTimeout(const std::string &value);
    bool applyRetries(const std::string &value);
    bool applyScanOption(std::string_view name, const std::string &value);
    bool applyLogOption(std::string_view name, const std::string &value);
    bool readOperands();
    bool readReadOperands();
    bool readWriteOperands();
    bool readWriteChannelOperands(Setting setting);
    bool expectOperands(std::size_t count, const char *usage);
    bool checkPortOptions();
    bool checkUnusualRate();
    bool refuse(std::string why);

    const std::vector<std::string> &m_arguments;
    std::vector<std::string> m_words;
    std::vector<GivenOption> m_given;
    bool m_help = false;
    bool m_version = false;
    bool m_baudsGiven = false;
    Invocation m_invocation;
    std::string m_error;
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
    // With no words, --version wins over --help, and neither gives "no command given".
    if (m_words.empty()) {
        if (m_version || m_help) {
            m_invocation.command = m_version ? CommandName::Version : CommandName::Help;
            return {m_invocation, {}, std::nullopt};
        }
        return {std::nullopt, "no command given", std::nullopt};
    }
    const auto command = commandNamed(m_words.front());
    if (!command)
        return {std::nullopt, "unknown command '" + m_words.front() + "'", std::nullopt};
    m_invocation.command = *command;
    // "read --help" becomes a help request on read; "help --help" goes on to be read as a plain
    // help command.
    if (m_help && *command != CommandName::Help) {
        m_invocation.helpTopic = *command;
        m_invocation.command = CommandName::Help;
        return {m_invocation, {}, std::nullopt};
    }
    // Options are applied before operands, because scan's operand step reads --port and --ports.
    for (const GivenOption &given : m_given) {
        if (!applyOption(given))
            return {std::nullopt, m_error, command};
    }
    if (!readOperands())
        return {std::nullopt, m_error, command};
    if (needsPort(*command) && !m_invocation.options.port)
        return {std::nullopt,
                std::string(nameOf(*command))
                    + " needs --port COMn, --port DEVICE or --port tcp://HOST[:PORT]",
                command};
    // These checks run last, because they need both the options and the operands.
    if (!checkPortOptions() || !checkUnusualRate())
        return {std::nullopt, m_error, command};
    return {m_invocation, {}, std::nullopt};
}

// A gateway has its own serial side: the PC's line options mean nothing there.
bool Parser::checkPortOptions()
{
    const CommonOptions &options = m_invocation.options;
    // Only a gateway port is restricted; a serial port or no port at all passes.
    if (!options.port || !options.port->isGateway())
        return true;
    if (options.lineGiven || options.rs485 || options.rts != RtsControl::None)
        return refuse("--baud, --stop, --parity, --rs485 and --rts set a serial port; the line "
                      "behind a gateway is set in the gateway");
    if (m_baudsGiven)
        return refuse("--bauds sets the rates of a serial port; a gateway's line has one rate");
    return true;
}

bool Parser::checkUnusualRate()
{
    const WriteArgs &write = m_invocation.write;
    // write.value is an index into reg::ModuleBaudRates, and --force lets an unusual rate through.
    if (m_invocation.command != CommandName::Write || write.key.setting != Setting::Baud
        || m_invocation.options.force || !isUnusualRate(reg::ModuleBaudRates[write.value]))
        return true;
    return refuse(unusualRateRefusal(reg::ModuleBaudRates[write.value]));
}

bool Parser::split()
{
    CLI::App app;
    // With no arguments, this removes CLI11's own help flag, so -h,--help is registered like any
    // other flag.
    app.set_help_flag(); // the tool's own help pages
    // CLI11 keeps references into these maps. Inserting into a std::map never moves its existing
    // elements, so those references stay valid while more options are added.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags; // --json=false is no --json
    std::vector<std::pair<const OptionInfo *, CLI::Option *>> added;
    for (const OptionInfo &option : kOptions) {
        CLI::Option *cli = option.takesValue ? app.add_option(option.names, values[option.names])
                                             : app.add_flag(option.names, flags[option.names]);
        // A repeated option keeps its last value, e.g. "--baud 9600 --baud 19200" gives 19200.
        added.emplace_back(&option, cli->multi_option_policy(CLI::MultiOptionPolicy::TakeLast));
    }
    // Everything that is not an option, the command included, lands in m_words.
    app.add_option("words", m_words);
    try {
        // CLI11 takes the words last first.
        std::vector<std::string> reversed(m_arguments.rbegin(), m_arguments.rend());
        app.parse(reversed);
    } catch (const CLI::Error &error) {
        return refuse(error.what());
    }
    for (const auto &[option, cli] : added) {
        // A value option counts once given; a flag also needs a true value, so "--json=false" is
        // skipped as if absent.
        if (cli->count() == 0 || (!option->takesValue && !flags[option->names]))
            continue;
        const std::string name = longName(*option);
        m_help = m_help || name == "--help";
        m_version = m_version || name == "--version";
        // A flag is recorded with an empty value.
        m_given.push_back({name, values[option->names], option->scope});
    }
    return true;
}

bool Parser::applyOption(const GivenOption &given)
{
    const std::string_view name = given.name;
    // The scope check comes first: "--csv" with read is refused as "--csv belongs to log".
    if (!inScope(given.scope, m_invocation.command))
        return refuse(given.name + " belongs to " + std::string(scopeText(given.scope)));
    CommonOptions &options = m_invocation.options;
    if (name == "--json")
        options.json = true;
    else if (name == "--verbose")
        options.verbose = true;
    else if (name == "--no-verify")
        options.verify = false;
    else if (name == "--force")
        options.force = true;
    else if (name == "--rs485")
        options.rs485 = true;
    else if (given.scope == Scope::Scan)
        return applyScanOption(name, given.value);
    else if (given.scope == Scope::Log)
        return applyLogOption(name, given.value);
    else if (name != "--help" && name != "--version")
        return applyLineOption(name, given.value);
    return true;
}

bool Parser::applyLineOption(std::string_view name, const std::string &value)
{
    if (name == "--port")
        return applyPort(value);
    if (name == "--baud")
        return applyBaud(value);
    if (name == "--stop")
        return applyStopBits(value);
    if (name == "--parity")
        return applyParity(value);
    if (name == "--station")
        return applyStation(value);
    if (name == "--rts")
        return applyRts(value);
    if (name == "--timeout")
        return applyTimeout(value);
    // Every other option name has been handled by now, so only --retries can reach this line.
    return applyRetries(value);
}

bool Parser::applyPort(const std::string &value)
{
    // The result is stored even when parsing fails; the refusal makes run discard the invocation.
    m_invocation.options.port = parsePortName(value);
    return m_invocation.options.port
               ? true
               : refuse("--port takes COM1 to COM100, a device path or tcp://HOST[:PORT], not '"
                        + value + "'");
}

bool Parser::applyRts(const std::string &value)
{
    const std::string rts = lowered(value);
    if (rts != "up" && rts != "down")
        return refuse("--rts takes up (RTS raised while sending) or down, not '" + value + "'");
    m_invocation.options.rts = rts == "up" ? RtsControl::Up : RtsControl::Down;
    return true;
}

bool Parser::applyBaud(const std::string &value)
{
    const auto rate = moduleRate(value);
    if (!rate)
        return refuse("--baud takes one of the module's rates, not '" + value + "'");
    m_invocation.options.line.baud = *rate;
    m_invocation.options.lineGiven = true;
    return true;
}

bool Parser::applyStopBits(const std::string &value)
{
    const std::string stop = lowered(value);
    // "1.5" is refused here, although "write stop" accepts it for the module.
    if (stop == "1" || stop == "1.0")
        m_invocation.options.line.stopBits = StopBits::One;
    else if (stop == "2" || stop == "2.0")
        m_invocation.options.line.stopBits = StopBits::Two;
    else
        return refuse("--stop takes 1 or 2 (a PC's serial port sends no 1.5 stop bits), not '"
                      + value + "'");
    m_invocation.options.lineGiven = true;
    return true;
}

bool Parser::applyParity(const std::string &value)
{
    const std::string parity = lowered(value);
    if (parity == "none")
        m_invocation.options.line.parity = Parity::None;
    else if (parity == "odd")
        m_invocation.options.line.parity = Parity::Odd;
    else if (parity == "even")
        m_invocation.options.line.parity = Parity::Even;
    else
        return refuse("--parity takes none, odd or even, not '" + value + "'");
    m_invocation.options.lineGiven = true;
    return true;
}

bool Parser::applyStation(const std::string &value)
{
    // reg::AnyStation and reg::MaxStation bound the station, as the message states.
    const auto station = wholeNumber(value, reg::AnyStation, reg::MaxStation);
    if (!station)
        return refuse("--station takes 0 to 247, not '" + value + "'");
    m_invocation.options.station = static_cast<std::uint8_t>(*station);
    return true;
}

bool Parser::applyTimeout(const std::string &value)
{
    // A bare number is in milliseconds: "250" gives 250 ms, and "0.5" gives 500 µs.
    const auto timeout = parseDuration(value, 1ms);
    if (!timeout || *timeout < kMinTimeout || *timeout > kMaxTimeout)
        return refuse("--timeout takes 1ms to 60s (a bare number is in ms), not '" + value + "'");
    m_invocation.options.timeout = *timeout;
    return true;
}

bool Parser::applyRetries(const std::string &value)
{
    const auto retries = wholeNumber(value, 0, kMaxRetries);
    if (!retries)
        return refuse("--retries takes 0 to 10, not '" + value + "'");
    m_invocation.options.retries = static_cast<int>(*retries);
    return true;
}

bool Parser::applyScanOption(std::string_view name, const std::string &value)
{
    ScanArgs &scan = m_invocation.scan;
    if (name == "--ports") {
        // Each number becomes a COMn entry, and the list replaces any earlier one.
        const auto ports = parseNumberList(value, 1, 100);
        if (!ports)
            return refuse("--ports takes numbers and ranges from 1 to 100 (1-16,20), not '" + value
                          + "'");
        scan.ports.clear();
        for (const int port : *ports)
            scan.ports.push_back({"COM" + std::to_string(port), port, {}});
        return true;
    }
    if (name == "--stations") {
        const auto stations = parseNumberList(value, reg::AnyStation, reg::MaxStation);
        if (!stations)
            return refuse("--stations takes numbers and ranges from 0 to 247 (0,1-10), not '"
                          + value + "'");
        scan.stations = *stations;
        return true;
    }
    // --bauds
    m_baudsGiven = true;
    std::vector<int> bauds;
    std::string_view rest = value;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        const auto rate = moduleRate(piece);
        if (!rate)
            return refuse("--bauds takes the module's rates separated by commas, not '" + value
                          + "'");
        if (std::find(bauds.begin(), bauds.end(), *rate) == bauds.end())
            bauds.push_back(*rate);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    scan.bauds = bauds;
    return true;
}

bool Parser::applyLogOption(std::string_view name, const std::string &value)
{
    LogArgs &log = m_invocation.log;
    if (name == "--interval") {
        // A bare number is in seconds, and 0 is allowed: "1.5m" gives 90 s.
        const auto interval = parseDuration(value, 1s);
        if (!interval || *interval > kMaxInterval)
            return refuse("--interval takes 0 to 24h (a bare number is in seconds), not '" + value
                          + "'");
        log.interval = *interval;
        return true;
    }
    if (name == "--count") {
        const auto count = wholeNumber(value, 1, kMaxCount);
        if (!count)
            return refuse("--count takes a whole number from 1, not '" + value + "'");
        log.count = *count;
        return true;
    }
    // --csv
    if (value.empty())
        return refuse("--csv needs a file name");
    log.csvPath = value;
    return true;
}

bool Parser::readOperands()
{
    switch (m_invocation.command) {
    case CommandName::Help:
        // Only "help COMMAND" takes an operand, and it must name a command.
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
        // A --port makes that port the only one scanned; otherwise the --ports list, or COM1 to
        // COM16, is used.
        if (m_invocation.options.port && !m_invocation.scan.ports.empty())
            return refuse("scan takes --port or --ports, not both");
        if (m_invocation.options.port)
            m_invocation.scan.ports = {*m_invocation.options.port};
        if (m_invocation.scan.ports.empty()) {
            for (const int port : defaultScanPorts())
                m_invocation.scan.ports.push_back({"COM" + std::to_string(port), port, {}});
        }
        // Default rates are filled in only for a serial port, since a gateway has one rate;
        // --bauds with a gateway is refused later in checkPortOptions.
        if (m_invocation.scan.bauds.empty() && !m_invocation.scan.ports.front().isGateway())
            m_invocation.scan.bauds = defaultScanBauds();
        if (m_invocation.scan.stations.empty())
            m_invocation.scan.stations = defaultScanStations();
        return expectOperands(0, "scan");
    case CommandName::Version:
    case CommandName::Ports:
    case CommandName::Restart:
    case CommandName::Dump:
    case CommandName::Log:
        // The command's own name serves as the usage text; these names come from string literals,
        // so data() ends with a null.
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
    // The target is matched without case, but the message quotes the word as typed.
    const std::string what = lowered(m_words[1]);
    const auto found = std::find_if(std::begin(kReadTargets),
                                    std::end(kReadTargets),
                                    [&](const ReadTargetName &t) { return t.name == what; });
    if (found == std::end(kReadTargets))
        return refuse("cannot read '" + m_words[1] + "'; " + kUsage);
    m_invocation.read.target = found->target;
    // Targets other than enable and offset take no channel, so exactly one operand is allowed.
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
    // "all" stands for every channel and is stored as channel 0 with allChannels set.
    write.allChannels = isEnable && lowered(m_words[2]) == "all";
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
    // The count excludes the command word: for "write baud 9600 x", the count is 2 and there are 4
    // words, so the message starts at 'x'.
    if (m_words.size() == count + 1)
        return true;
    if (m_words.size() > count + 1)
        return refuse("too many arguments from '" + m_words[count + 1] + "' on; " + usage);
    return refuse(std::string("missing arguments; ") + usage);
}

// refuse always returns false, so callers can write return refuse(...).
bool Parser::refuse(std::string why)
{
    m_error = std::move(why);
    return false;
}

// tcp://HOST, tcp://HOST:PORT, tcp://[IPv6]:PORT
std::optional<PortName> parseGateway(std::string_view text)
{
    std::string_view rest = text.substr(6);
    Endpoint endpoint;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        endpoint.host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        // Without brackets, the first colon splits host from port, so an unbracketed IPv6 address
        // fails on its empty host or its port.
        const std::size_t colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // A host with a slash or a space is refused.
    if (endpoint.host.empty() || endpoint.host.find_first_of("/ ") != std::string::npos)
        return std::nullopt;
    // With no port given, tcpPort keeps the Endpoint default.
    if (!port.empty()) {
        const auto number = wholeNumber(port, 1, 65535);
        if (!number)
            return std::nullopt;
        endpoint.tcpPort = static_cast<int>(*number);
    }
    return PortName{std::string(text), std::nullopt, endpoint};
}

std::optional<long long> digitsValue(std::string_view digits)
{
    // At most 12 digits are read; whole numbers are capped again in parseDuration.
    if (digits.empty() || digits.size() > 12)
        return std::nullopt;
    return wholeNumber(digits, 0, 999'999'999'999);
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

std::optional<Micros> parseDuration(std::string_view text, Micros bareUnit)
{
    struct Unit
    {
        std::string_view suffix;
        Micros size;
    };
    // Longest suffixes first, so that "ms" is not read as "s".
    constexpr Unit kUnits[] = {{"us", 1us}, {"ms", 1ms}, {"s", 1s}, {"m", 1min}, {"h", 1h}};
    Micros unit = bareUnit;
    for (const Unit &candidate : kUnits) {
        // The text must be longer than the suffix, so "s" alone is not read as an empty number in
        // seconds.
        if (text.size() > candidate.suffix.size() && text.ends_with(candidate.suffix)) {
            unit = candidate.size;
            text.remove_suffix(candidate.suffix.size());
            break;
        }
    }
    const std::size_t point = text.find('.');
    const auto whole = digitsValue(text.substr(0, point));
    // The cap keeps the product in range: 10^9 times an hour (3.6 × 10^9 µs) gives 3.6 × 10^18,
    // below the long long limit.
    if (!whole || *whole > 1'000'000'000)
        return std::nullopt;
    long long micros = *whole * unit.count();
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        const auto digits = digitsValue(fraction);
        // At most 6 fraction digits are read, and the remainder is truncated: "1.25s" adds 25 ×
        // 1,000,000 / 100 = 250,000 µs to 1,000,000 µs. "1." and ".5" are refused, because one of
        // their parts is empty.
        if (!digits || fraction.size() > 6)
            return std::nullopt;
        long long scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i)
            scale *= 10;
        micros += *digits * unit.count() / scale;
    }
    return Micros(micros);
}

std::optional<std::vector<int>> parseNumberList(std::string_view text, int low, int high)
{
    // "1-3,2,7" gives 1, 2, 3, 7: duplicates are kept once, in order of first appearance. A
    // reversed range such as "5-3" is refused.
    std::vector<int> numbers;
    std::set<int> seen;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        const std::size_t dash = piece.find('-');
        const auto first = wholeNumber(piece.substr(0, dash), low, high);
        const auto last = dash == std::string_view::npos
                              ? first
                              : wholeNumber(piece.substr(dash + 1), low, high);
        if (!first || !last || *last < *first)
            return std::nullopt;
        // The loop counter is long long, so a range ending at high does not overflow on the last
        // increment.
        for (long long n = *first; n <= *last; ++n) {
            if (seen.insert(static_cast<int>(n)).second)
                numbers.push_back(static_cast<int>(n));
        }
        if (comma == std::string_view::npos)
            return numbers;
        text.remove_prefix(comma + 1);
    }
}

std::optional<PortName> parsePortName(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const std::string name = lowered(text);
    if (name.rfind("tcp://", 0) == 0)
        return parseGateway(text);
    // "com5" becomes "COM5" with number 5, "COM0" and "COM101" are refused, and "comx" falls
    // through to be a device path.
    if (name.rfind("com", 0) == 0 && name.size() > 3
        && std::isdigit(static_cast<unsigned char>(name[3]))) {
        const auto port = wholeNumber(std::string_view(name).substr(3), 1, 100);
        if (!port)
            return std::nullopt;
        return PortName{"COM" + std::to_string(*port), static_cast<int>(*port), {}};
    }
    // Anything else is a device path, kept exactly as given.
    return PortName{std::string(text), std::nullopt, Endpoint{std::string(text), {}}};
}

bool isUnusualRate(int baud)
{
    return baud == 43000 || baud == 56000;
}

std::string unusualRateRefusal(int baud)
{
    return "the module would run at " + std::to_string(baud)
           + " bit/s from its next restart, a rate that neither the console nor most PC "
             "serial ports reach; give --force to write it all the same";
}

std::vector<int> defaultScanPorts()
{
    std::vector<int> ports;
    // COM1 to COM16.
    for (int port = 1; port <= 16; ++port)
        ports.push_back(port);
    return ports;
}

std::vector<int> defaultScanBauds()
{
    // The module's rates that every PC serial port offers (no 300, 600, 43000, 56000).
    return {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

std::vector<int> defaultScanStations()
{
    // Every module answers station 0, as the console's probe relies on.
    return {reg::AnyStation};
}

} // namespace tqm::ctl
