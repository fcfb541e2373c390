// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments/options.h"

#include "arguments/commandline.h"
#include "arguments/help.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"
#include "scan/cautocomm.h"
#include "serial/global.h"
#include "serial/portdirectory.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <limits>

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

constexpr Micros kMinTimeout = 1ms;
constexpr Micros kMaxTimeout = 60s;
constexpr Micros kMaxInterval = 24h;
constexpr int kMaxRetries = 10;
// COM numbers as the console's port map gives them.
constexpr int kFirstCom = PortDirectory::kFirstPort;
constexpr int kLastCom = PortDirectory::kLastPort;
// scan leaves the slowest of the module's rates to --bauds: a try at 300 bit/s takes
// most of a second on the wire alone.
constexpr int kSlowestScanRate = 1200;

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

PortName comPort(int port)
{
    return {"COM" + std::to_string(port), port, {}};
}

// tcp://HOST, tcp://HOST:PORT, tcp://[IPv6]:PORT, read by QUrl as --mqtt's address is:
// nothing but a host and a port.
std::optional<PortName> parseGateway(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    // An '@' names a user, if an empty one ("tcp://@host").
    const bool bare = !url.authority(QUrl::FullyEncoded).contains(u'@') && url.path().isEmpty()
                      && !url.hasQuery() && !url.hasFragment();
    if (!url.isValid() || !bare || url.host().isEmpty() || url.port() == 0)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.host = url.host().toStdString();
    endpoint.tcpPort = url.port(endpoint.tcpPort);
    return PortName{std::string(text), std::nullopt, endpoint};
}

bool isOption(const std::string &word)
{
    return word.size() > 1 && word.front() == '-';
}

bool asksFor(const std::vector<std::string> &arguments, std::initializer_list<const char *> flags)
{
    for (const std::string &word : arguments) {
        if (word == "--")
            return false;
        if (std::find(flags.begin(), flags.end(), word) != flags.end())
            return true;
    }
    return false;
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string> &items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The part of `text` before `separator`, and the part after.
std::pair<std::string, std::string> split(const std::string &text, const std::string &separator)
{
    const std::size_t at = text.find(separator);
    if (at == std::string::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

// The command and the subcommand under it that CLI11 took, if any.
std::vector<const CLI::App *> parsedChain(const CLI::App &root)
{
    std::vector<const CLI::App *> chain;
    for (const CLI::App *app = &root; !app->get_subcommands().empty();) {
        app = app->get_subcommands().front();
        chain.push_back(app);
    }
    return chain;
}

std::vector<const CLI::App *> visibleSubcommands(const CLI::App &app)
{
    return app.get_subcommands([](const CLI::App *sub) { return !sub->get_group().empty(); });
}

// "read temps|station|...|all": what a command with subcommands of its own takes.
std::string alternatives(const CLI::App &command)
{
    std::vector<std::string> names;
    for (const CLI::App *sub : visibleSubcommands(command))
        names.push_back(sub->get_name());
    std::string text = command.get_name() + ' ';
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : "|") + names[i];
    return text;
}

void addHelpAndVersion(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    CLI::App &help = line.addCommand(CommandName::Help, "this text, or the page of a command", {});
    std::vector<std::string> commands;
    for (const std::string_view name : kCommandNames)
        commands.emplace_back(name);
    help.add_option_function<std::string>(
            "command",
            [&invocation](const std::string &name) { invocation.helpTopic = commandNamed(name); },
            "")
        ->type_name("COMMAND")
        ->check(CLI::Validator(
            [commands](std::string &name) {
                return std::find(commands.begin(), commands.end(), name) != commands.end()
                           ? std::string()
                           : "no help on '" + name + "': it is not a command";
            },
            ""));
    line.addCommand(CommandName::Version, {}, {}).group({});
}

} // namespace

CLI::Validator needsFileName()
{
    return CLI::Validator(
        [](const std::string &path) {
            return path.empty() ? std::string("needs a file name") : std::string();
        },
        "");
}

CLI::Validator wholeNumberFrom(long long low, long long high)
{
    return readBy([low,
                   high](const std::string &text) { return rules::wholeNumber(text, low, high); },
                  "takes " + std::to_string(low) + " to " + std::to_string(high));
}

void addIntervalOption(CLI::App &command, Micros &interval, const std::string &text)
{
    command
        .add_option_function<std::string>(
            "--interval",
            [&interval](const std::string &given) { interval = *intervalOf(given); },
            text)
        ->type_name("TIME")
        ->check(readBy(intervalOf, "takes 0 to 24h (a bare number is in seconds)"));
}

CommandLine::CommandLine()
    : m_root(overviewDescription(), "tqm7205ctl")
{
    m_root.formatter(helpFormatter());
    m_root.footer(exitCodesHelp());
    m_root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    m_root.set_help_flag("-h,--help", "help on the command");
    m_root.add_flag("-V,--version")->description("the tool's version");
    m_root.require_subcommand(0, 1);
    addPortsCommand(*this);
    addReadCommand(*this);
    addWriteCommand(*this);
    addApplyCommands(*this);
    addScanCommand(*this);
    addLogCommand(*this);
    addCalibrateCommand(*this);
    addHelpAndVersion(*this);
}

CLI::App &CommandLine::addCommand(CommandName command,
                                  const std::string &summary,
                                  const std::string &page,
                                  Finisher finish)
{
    CLI::App *app = m_root.add_subcommand(std::string(nameOf(command)), summary);
    app->footer(page);
    app->group("Commands");
    m_commands[command] = app;
    m_finishers[command] = std::move(finish);
    return *app;
}

const CLI::App &CommandLine::command(CommandName command) const
{
    return *m_commands.at(command);
}

void CommandLine::addLineOptions(CLI::App &command, Line line)
{
    CommonOptions &options = m_invocation.options;
    LineSettings &settings = options.line;
    const auto inGroup = [](CLI::Option *option) { return option->group(kLineOptions); };
    CLI::Option *port = inGroup(command.add_option_function<std::string>(
        "--port",
        [&options](const std::string &text) { options.port = parsePortName(text); },
        "the module's port: a COM number as the console numbers them (see 'tqm7205ctl "
        "ports'), a device path, or a Modbus TCP gateway (port 502 unless given)"));
    port->type_name("COMn|DEVICE|tcp://HOST[:PORT]")
        ->check(readBy(parsePortName,
                       "takes COM" + std::to_string(kFirstCom) + " to COM"
                           + std::to_string(kLastCom) + ", a device path or tcp://HOST[:PORT]"));
    if (line == Line::OneModule) {
        port->required();
        const std::vector<int> rates(reg::ModuleBaudRates.begin(), reg::ModuleBaudRates.end());
        inGroup(command.add_option("--baud", settings.baud, "the line's rate in bit/s (9600)"))
            ->type_name("RATE")
            ->check(readBy(
                [rates](const std::string &text) {
                    const auto rate = rules::wholeNumber(text,
                                                         1,
                                                         std::numeric_limits<std::int32_t>::max());
                    return rate && std::find(rates.begin(), rates.end(), *rate) != rates.end();
                },
                "takes the module's rates (" + rateList(rates) + ")"));
    }
    inGroup(addWordOption<StopBits>(command,
                                    "--stop",
                                    settings.stopBits,
                                    lineStopBitWords(),
                                    "takes 1 or 2 (a PC's serial port sends no 1.5 stop bits)",
                                    "stop bits of the line (1)"))
        ->type_name("1|2");
    inGroup(addWordOption<Parity>(command,
                                  "--parity",
                                  settings.parity,
                                  lineParityWords(),
                                  "takes none, odd or even",
                                  "parity of the line (none)"))
        ->type_name("none|odd|even");
    inGroup(command.add_flag("--rs485", options.rs485, "the serial driver's own RS-485 mode"));
    inGroup(addWordOption<RtsControl>(command,
                                      "--rts",
                                      options.rts,
                                      {{"up", RtsControl::Up}, {"down", RtsControl::Down}},
                                      "takes up (RTS raised while sending) or down",
                                      "drive RTS around each request, raised (up) or lowered "
                                      "(down) while sending, for adapters switched by RTS"))
        ->type_name("up|down");
    if (line == Line::OneModule) {
        inGroup(
            command.add_option_function<int>(
                "--station",
                [&options](int station) { options.station = static_cast<std::uint8_t>(station); },
                "the module's station address, 0 to 247 (1); every module also answers 0, "
                "so use 0 only with one module on the line; through a gateway, the unit id"))
            ->type_name("N")
            ->check(wholeNumberFrom(0, reg::MaxStation));
    }
    inGroup(command.add_option_function<std::string>(
                "--timeout",
                [&options](const std::string &text) { options.timeout = *timeoutOf(text); },
                "how long an answer may take to begin, and pause between its pieces: 500ms, "
                "1.5s; a bare number is in ms (500ms)"))
        ->type_name("TIME")
        ->check(readBy(timeoutOf, "takes 1ms to 60s (a bare number is in ms)"));
    inGroup(command.add_option("--retries",
                               options.retries,
                               "further tries after silence or a damaged answer, 0 to 10 (1; "
                               "scan: 0)"))
        ->type_name("N")
        ->check(wholeNumberFrom(0, kMaxRetries));
    inGroup(command.add_flag("--json", options.json, "machine-readable output, errors included"));
    inGroup(command.add_flag("-v,--verbose",
                             options.verbose,
                             "every request and every piece of an answer in hex on stderr, with "
                             "its time, the gap since the one before, and why bytes were dropped "
                             "or refused"));
}

ParsedArguments CommandLine::parse(const std::vector<std::string> &arguments)
{
    // CLI11 takes a flag's empty value for its default, which would hide a prefix
    // that went missing (a variable that was empty).
    if (asksFor(arguments, {"--ha-discovery="}))
        return {std::nullopt,
                "--ha-discovery= needs a prefix after '=' (--ha-discovery=homeassistant), or "
                "none: --ha-discovery",
                CommandName::Log};
    const bool help = asksFor(arguments, {"-h", "--help"});
    const auto at = commandWordAt(arguments);
    if (!at) {
        if (help || asksFor(arguments, {"-V", "--version"})) {
            m_invocation.command = help ? CommandName::Help : CommandName::Version;
            m_invocation.options.json = asksFor(arguments, {"--json"});
            return {m_invocation, {}, std::nullopt};
        }
        return {std::nullopt, "no command given", std::nullopt};
    }
    const std::string &word = arguments[*at];
    const auto command = commandNamed(word);
    if (!command && word == "plot")
        return {std::nullopt,
                "unknown command 'plot': tqm7205-plot draws a log's CSV (package tqm7205), "
                "so that this tool needs no GUI library",
                std::nullopt};
    if (!command)
        return {std::nullopt, "unknown command '" + word + "'", std::nullopt};
    if (help && *command != CommandName::Help) {
        m_invocation.command = CommandName::Help;
        m_invocation.helpTopic = *command;
        return {m_invocation, {}, std::nullopt};
    }
    // The command word first, so that options may stand before it too; CLI11 takes
    // the words last first.
    std::vector<std::string> words;
    for (std::size_t i = arguments.size(); i-- > 0;) {
        if (i != *at
            && !(*command == CommandName::Help
                 && (arguments[i] == "-h" || arguments[i] == "--help")))
            words.push_back(arguments[i]);
    }
    words.push_back(word);
    try {
        m_root.parse(words);
    } catch (const CLI::Error &error) {
        return {std::nullopt, inToolWords(error, word), command};
    }
    m_invocation.command = *command;
    std::string refusal = checkGateway(*m_commands.at(*command));
    if (refusal.empty() && m_finishers[*command])
        refusal = m_finishers[*command]();
    if (!refusal.empty())
        return {std::nullopt, refusal, command};
    return {m_invocation, {}, std::nullopt};
}

// The first word that is neither an option nor an option's value.
std::optional<std::size_t> CommandLine::commandWordAt(const std::vector<std::string> &arguments) const
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        if (word == "--")
            return std::nullopt;
        if (!isOption(word))
            return i;
        if (word.find('=') == std::string::npos && takesValue(word))
            ++i;
    }
    return std::nullopt;
}

bool CommandLine::takesValue(const std::string &word) const
{
    for (const CLI::App *command : m_root.get_subcommands({})) {
        if (const CLI::Option *option = command->get_option_no_throw(word))
            return option->get_type_size() > 0;
    }
    return false;
}

// A gateway has its own serial side: the PC's line options mean nothing there.
std::string CommandLine::checkGateway(const CLI::App &command) const
{
    const CommonOptions &options = m_invocation.options;
    if (!options.port || !options.port->isGateway())
        return {};
    for (const char *name : {"--baud", "--stop", "--parity", "--rs485", "--rts"}) {
        const CLI::Option *option = command.get_option_no_throw(name);
        if (option && option->count() > 0)
            return "--baud, --stop, --parity, --rs485 and --rts set a serial port; the line "
                   "behind a gateway is set in the gateway";
    }
    if (const CLI::Option *bauds = command.get_option_no_throw("--bauds");
        bauds && bauds->count() > 0)
        return "--bauds sets the rates of a serial port; a gateway's line has one rate";
    return {};
}

// CLI11's refusals as the rest of the tool words them, each option named once.
std::string CommandLine::inToolWords(const CLI::Error &error, std::string_view commandName) const
{
    const std::vector<const CLI::App *> chain = parsedChain(m_root);
    const CLI::App &command = chain.empty() ? *m_commands.at(*commandNamed(commandName))
                                            : *chain.front();
    const CLI::App &deepest = chain.empty() ? command : *chain.back();
    const std::string message = error.what();
    const std::vector<std::string> extra = m_root.remaining(true);
    const bool unchosen = chain.size() < 2 && !visibleSubcommands(command).empty();
    if (!extra.empty() && (dynamic_cast<const CLI::ExtrasError *>(&error) || unchosen))
        return unexpectedWord(extra.front(), command);
    if (dynamic_cast<const CLI::RequiresError *>(&error)) {
        const auto [option, needed] = split(message, " requires ");
        return option + " needs " + needed;
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&error)) {
        const auto [option, other] = split(message, " excludes ");
        return command.get_name() + " takes " + option + " or " + other + ", not both";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        if (unchosen)
            return "what to " + command.get_name() + "? " + alternatives(command);
        const std::string missing = split(message, " is required").first;
        if (isOption(missing))
            return command.get_name() + " needs " + missing + ' '
                   + command.get_option(missing)->get_type_name();
        return "missing arguments; " + operandsUsage(deepest);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error)) {
        const std::string option = split(message, ":").first;
        return (isOption(option) ? option : std::string("an option")) + " needs a value";
    }
    if (dynamic_cast<const CLI::ConversionError *>(&error)
        && message.find(" = ") != std::string::npos) {
        // A flag given a value: --json=maybe.
        const auto [flag, value] = split(split(message, ": ").second, " = ");
        return flag + " takes true or false, not '" + value + "'";
    }
    if (dynamic_cast<const CLI::ValidationError *>(&error)) {
        // An operand's check says it all; an option's says what it takes.
        const auto [subject, why] = split(message, ": ");
        return isOption(subject) ? message : why;
    }
    return message;
}

std::string CommandLine::unexpectedWord(const std::string &word, const CLI::App &command) const
{
    const std::string commandName = command.get_name();
    if (!isOption(word)) {
        const CLI::App *taken = command.get_subcommands().empty()
                                    ? nullptr
                                    : command.get_subcommands().front();
        if (!visibleSubcommands(command).empty() && !taken)
            return "cannot " + commandName + " '" + word + "'; " + alternatives(command);
        return "too many arguments from '" + word + "' on; "
               + operandsUsage(taken ? *taken : command);
    }
    const std::string option = split(word, "=").first;
    std::vector<std::string> owners;
    bool lineOption = false;
    for (const CLI::App *other : m_root.get_subcommands({})) {
        if (const CLI::Option *found = other->get_option_no_throw(option)) {
            owners.push_back(other->get_name());
            lineOption = lineOption || found->get_group() == kLineOptions;
        }
    }
    if (owners.empty())
        return "unknown option " + option;
    if (!lineOption)
        return option + " belongs to " + listed(owners);
    const std::string plural = option + "s";
    if (command.get_option_no_throw(plural))
        return option + " means nothing to " + commandName + ": it takes " + plural;
    return option + " means nothing to " + commandName;
}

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
    return CommandLine().parse(arguments);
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

std::vector<PortName> comPorts(const std::vector<int> &numbers)
{
    std::vector<PortName> ports;
    for (const int number : numbers)
        ports.push_back(comPort(number));
    return ports;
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
