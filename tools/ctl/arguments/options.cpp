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

// Indexed by CommandName: nameOf reads the entry at the enum's value and commandNamed casts the
// index back, so this order must match the enum's.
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

// --timeout is held to 1 ms through 60 s, so a zero timeout is refused.
constexpr Micros kMinTimeout = 1ms;
constexpr Micros kMaxTimeout = 60s;
// Durations read by intervalOf go up to 24 hours; zero is allowed.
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
    // A bare number counts in the unit passed here, milliseconds, so "500" and "500ms" give the
    // same value. The result is kept only within kMinTimeout to kMaxTimeout.
    const auto timeout = rules::duration(text, 1ms);
    return timeout && *timeout >= kMinTimeout && *timeout <= kMaxTimeout ? timeout : std::nullopt;
}

std::optional<Micros> intervalOf(const std::string &text)
{
    // A bare number counts in seconds here. Anything over kMaxInterval is refused.
    const auto interval = rules::duration(text, 1s);
    return interval && *interval <= kMaxInterval ? interval : std::nullopt;
}

PortName comPort(int port)
{
    // A port given by number: name "COMn", the number itself, and an empty endpoint.
    return {"COM" + std::to_string(port), port, {}};
}

// tcp://HOST, tcp://HOST:PORT, tcp://[IPv6]:PORT, read by QUrl as --mqtt's address is:
// nothing but a host and a port.
std::optional<PortName> parseGateway(std::string_view text)
{
    // StrictMode refuses malformed URLs instead of mending them. The bare test then refuses a user
    // part, any path (even "/"), a query or a fragment, so only a host and a port remain.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    // An '@' names a user, if an empty one ("tcp://@host").
    const bool bare = !url.authority(QUrl::FullyEncoded).contains(u'@') && url.path().isEmpty()
                      && !url.hasQuery() && !url.hasFragment();
    // QUrl::port() is -1 when no port is written, so only an explicit 0 is refused here.
    // port(default) then keeps the port Endpoint starts with when none is given.
    if (!url.isValid() || !bare || url.host().isEmpty() || url.port() == 0)
        return std::nullopt;
    Endpoint endpoint;
    endpoint.host = url.host().toStdString();
    endpoint.tcpPort = url.port(endpoint.tcpPort);
    return PortName{std::string(text), std::nullopt, endpoint};
}

bool isOption(const std::string &word)
{
    // A lone "-" is not an option and is treated as a word.
    return word.size() > 1 && word.front() == '-';
}

bool asksFor(const std::vector<std::string> &arguments, std::initializer_list<const char *> flags)
{
    // Only exact matches before "--" count: "--help=x", or "-h" after "--", does not.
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
    // Joins with ", " and a final " and ": {"scan", "log"} gives "scan and log"; one item stands
    // alone and no items give an empty text.
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

// The part of `text` before `separator`, and the part after.
std::pair<std::string, std::string> split(const std::string &text, const std::string &separator)
{
    const std::size_t at = text.find(separator);
    // Without the separator, the whole text comes first and the second part is empty.
    if (at == std::string::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

// The command and the subcommand under it that CLI11 took, if any.
std::vector<const CLI::App *> parsedChain(const CLI::App &root)
{
    std::vector<const CLI::App *> chain;
    // Follows the first parsed subcommand at each level: "read enable 3" gives read, then enable.
    // Nothing parsed gives an empty chain.
    for (const CLI::App *app = &root; !app->get_subcommands().empty();) {
        app = app->get_subcommands().front();
        chain.push_back(app);
    }
    return chain;
}

std::vector<const CLI::App *> visibleSubcommands(const CLI::App &app)
{
    // The same filter the help pages use: named subcommands that have a group, which leaves out
    // the option groups and version.
    return app.get_subcommands(
        [](const CLI::App *sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
}

// "read temps|station|...|all": what a command with subcommands of its own takes.
std::string alternatives(const CLI::App &command)
{
    // Names in the order they were added, joined by "|", e.g. "read temps|station|...|all".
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
    line.addCommand(CommandName::Help, "this text, or the page of a command", {});
    // help takes an optional COMMAND operand. Its check accepts only names in kCommandNames, and
    // its callback records the topic. version gets no summary, and its cleared group keeps it off
    // the overview's command list.
    CLI::App &help = line.command(CommandName::Help);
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
                // The name list is captured by copy, so the check keeps it after this function
                // returns.
                return std::find(commands.begin(), commands.end(), name) != commands.end()
                           ? std::string()
                           : "no help on '" + name + "': it is not a command";
            },
            ""));
    line.addCommand(CommandName::Version, {}, {});
    line.command(CommandName::Version).group({});
}

} // namespace

CLI::Validator needsFileName()
{
    return CLI::Validator(
        [](const std::string &path) {
            // Refuses only the empty text; any other path passes this check.
            return path.empty() ? std::string("needs a file name") : std::string();
        },
        "");
}

CLI::Validator wholeNumberFrom(long long low, long long high)
{
    // Accepts a whole number from low to high inclusive; the refusal reads e.g. "takes 0 to 10"
    // for --retries.
    return readBy([low,
                   high](const std::string &text) { return rules::wholeNumber(text, low, high); },
                  "takes " + std::to_string(low) + " to " + std::to_string(high));
}

void addIntervalOption(CLI::App &command, Micros &interval, const std::string &text)
{
    addDurationOption(command, "--interval", interval, text);
}

void addDurationOption(CLI::App &command,
                       const std::string &name,
                       Micros &duration,
                       const std::string &text)
{
    // The check runs before the callback, so intervalOf has already succeeded when the callback
    // dereferences its result.
    command
        .add_option_function<std::string>(
            name, [&duration](const std::string &given) { duration = *intervalOf(given); }, text)
        ->type_name("TIME")
        ->check(readBy(intervalOf, "takes 0 to 24h (a bare number is in seconds)"));
}

CommandLine::CommandLine()
    : m_root(overviewDescription(), "tqm7205ctl")
{
    // Set before any command is added. CLI11 gives a new subcommand its parent's formatter, option
    // defaults, help flag and fallthrough, so every command's page goes through HelpFormatter and
    // every option takes the last of repeated values.
    m_root.formatter(helpFormatter(*this));
    m_root.footer(exitCodesHelp());
    // A repeated option keeps its last value: "--timeout 1s --timeout 2s" gives 2 s.
    m_root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    m_root.set_help_flag("-h,--help", "help on the command");
    m_root.add_flag("-V,--version")->description("the tool's version");
    // At most one command. None is accepted so that -V or -h alone can parse; parse refuses the
    // other cases itself.
    m_root.require_subcommand(0, 1);
    // Every subcommand hands the root what it does not know itself: the line options,
    // and the options of the command, which are groups of the root's.
    m_root.fallthrough();
    // Line options go on the root before the commands. The order in which the commands are added
    // below is their order on the overview page.
    addLineOptions();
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
    // Each command has two Apps. The subcommand holds its word, summary, page and sub-words. An
    // option group of the same name on the root takes its options, so they parse before or after
    // the word.
    CLI::App *words = m_root.add_subcommand(std::string(nameOf(command)), summary);
    words->footer(page);
    words->group("Commands");
    CLI::App *options = m_root.add_option_group(std::string(nameOf(command)));
    // The group took the root's -h,--help like any subcommand; clearing it leaves help to the root
    // and the command word.
    options->set_help_flag(); // the root's answers
    Command &entry = m_commands[command] = {command,
                                            words,
                                            options,
                                            LineUse::None,
                                            std::move(finish)};
    // Runs as CLI11 meets the command word, before it reads that command's arguments, so choose
    // can claim the options given earlier.
    words->preparse_callback([this, &entry](std::size_t) { choose(entry); });
    return *options;
}

const CommandLine::Command *CommandLine::commandOf(const CLI::App &words) const
{
    // Matches either of a command's two Apps; any other App, such as a sub-word, gives nullptr.
    for (const auto &[name, command] : m_commands) {
        if (command.words == &words || command.options == &words)
            return &command;
    }
    return nullptr;
}

void CommandLine::addLineOptions(CLI::App &options, Line line)
{
    // Sets the line use of the command that owns this option group; a group no command owns
    // changes nothing.
    for (auto &[name, command] : m_commands) {
        if (command.options == &options)
            command.line = line;
    }
}

bool takesLineOption(LineUse line, const CLI::Option &option)
{
    // scan tries rates and stations of its own: --bauds, --stations.
    const bool scanTriesIt = option.check_lname("baud") || option.check_lname("station");
    // One-module commands take every line option, scan takes all but --baud and --station, and any
    // other line use takes none.
    return line == LineUse::OneModule || (line == LineUse::Scan && !scanTriesIt);
}

void CommandLine::addLineOptions()
{
    // All line options are on the root in one group, so any command can parse them;
    // takesLineOption and checkOptions then decide which command may have them.
    CommonOptions &options = m_invocation.options;
    LineSettings &settings = options.line;
    CLI::App &root = m_root;
    const auto inGroup = [](CLI::Option *option) { return option->group(kLineOptions); };
    // parsePortName runs twice: once as the check, once in the callback that stores the port.
    inGroup(root.add_option_function<std::string>(
                "--port",
                [&options](const std::string &text) { options.port = parsePortName(text); },
                "the module's port: a COM number as the console numbers them (see 'tqm7205ctl "
                "ports'), a device path, or a Modbus TCP gateway (port 502 unless given)"))
        ->type_name("COMn|DEVICE|tcp://HOST[:PORT]")
        ->check(readBy(parsePortName,
                       "takes COM" + std::to_string(kFirstCom) + " to COM"
                           + std::to_string(kLastCom) + ", a device path or tcp://HOST[:PORT]"));
    // The module's rates, copied so the check can capture them and the refusal can list them.
    const std::vector<int> rates(reg::ModuleBaudRates.begin(), reg::ModuleBaudRates.end());
    inGroup(root.add_option("--baud", settings.baud, "the line's rate in bit/s (9600)"))
        ->type_name("RATE")
        ->check(readBy(
            [rates](const std::string &text) {
                // Any whole number up to the int32 maximum is read, and only the module's rates
                // pass; the refusal lists them as "takes the module's rates (a,b,...)".
                const auto rate = rules::wholeNumber(text,
                                                     1,
                                                     std::numeric_limits<std::int32_t>::max());
                return rate && std::find(rates.begin(), rates.end(), *rate) != rates.end();
            },
            "takes the module's rates (" + rateList(rates) + ")"));
    // Only the stop bits a PC port sends are offered here; the module's own 1.5 is written with
    // write stop instead.
    inGroup(addWordOption<StopBits>(root,
                                    "--stop",
                                    settings.stopBits,
                                    lineStopBitWords(),
                                    "takes 1 or 2 (a PC's serial port sends no 1.5 stop bits)",
                                    "stop bits of the line (1)"))
        ->type_name("1|2");
    inGroup(addWordOption<Parity>(root,
                                  "--parity",
                                  settings.parity,
                                  lineParityWords(),
                                  "takes none, odd or even",
                                  "parity of the line (none)"))
        ->type_name("none|odd|even");
    inGroup(root.add_flag("--rs485", options.rs485, "the serial driver's own RS-485 mode"));
    inGroup(addWordOption<RtsControl>(root,
                                      "--rts",
                                      options.rts,
                                      {{"up", RtsControl::Up}, {"down", RtsControl::Down}},
                                      "takes up (RTS raised while sending) or down",
                                      "drive RTS around each request, raised (up) or lowered "
                                      "(down) while sending, for adapters switched by RTS"))
        ->type_name("up|down");
    // The check holds the value to 0 through reg::MaxStation before the callback runs, so the
    // narrowing cast keeps it whole.
    inGroup(root.add_option_function<int>(
                "--station",
                [&options](int station) { options.station = static_cast<std::uint8_t>(station); },
                "the module's station address, 0 to 247 (1); every module also answers 0, "
                "so use 0 only with one module on the line; through a gateway, the unit id"))
        ->type_name("N")
        ->check(wholeNumberFrom(0, reg::MaxStation));
    inGroup(root.add_option_function<std::string>(
                "--timeout",
                [&options](const std::string &text) { options.timeout = *timeoutOf(text); },
                "how long an answer may take to begin, and pause between its pieces: 500ms, "
                "1.5s; a bare number is in ms (500ms)"))
        ->type_name("TIME")
        ->check(readBy(timeoutOf, "takes 1ms to 60s (a bare number is in ms)"));
    inGroup(root.add_option("--retries",
                            options.retries,
                            "further tries after silence or a damaged answer, 0 to 10 (1; "
                            "scan: 0)"))
        ->type_name("N")
        ->check(wholeNumberFrom(0, kMaxRetries));
    inGroup(root.add_flag("--json", options.json, "machine-readable output, errors included"));
    inGroup(root.add_flag("-v,--verbose",
                          options.verbose,
                          "every request and every piece of an answer in hex on stderr, with "
                          "its time, the gap since the one before, and why bytes were dropped "
                          "or refused"));
}

// The command word came: the options given before it went to the first group that
// has them, which is another command's where two commands have an option of one name
// (--interval, --stations). They are the chosen command's now, and the other
// commands' groups take nothing more.
void CommandLine::choose(Command &chosen)
{
    // A word before the command word that no option took was meant as the command.
    for (const std::string &word : m_root.remaining()) {
        // m_root.remaining() holds the words no option took so far; the first one that is not an
        // option is kept as the unknown command, later ones are ignored.
        if (!isOption(word) && !m_unknownCommand)
            m_unknownCommand = word;
    }
    // Every value given to another command's group moves to the chosen command's option of the
    // same name; an option it lacks is recorded as misplaced. Either way the other option is
    // cleared. Example: if scan's group took "--interval 5" before the word log, the "5" becomes
    // log's --interval.
    for (auto &[name, other] : m_commands) {
        if (&other == &chosen)
            continue;
        for (CLI::Option *given : other.options->get_options()) {
            if (given->count() == 0)
                continue;
            if (CLI::Option *own = chosen.options->get_option_no_throw(given->get_name())) {
                for (const std::string &result : given->results())
                    own->add_result(result);
            } else {
                m_misplaced.push_back(given->get_name());
            }
            given->clear();
        }
        // A disabled group takes no further words, so the rest of the line goes to the chosen
        // command.
        other.options->disabled();
    }
}

std::optional<CommandName> CommandLine::chosenCommand() const
{
    // The root's first parsed subcommand, mapped back to its command; nothing parsed means no
    // command.
    const std::vector<const CLI::App *> chain = parsedChain(m_root);
    if (chain.empty())
        return std::nullopt;
    return commandOf(*chain.front())->name;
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
    std::string refusal;
    try {
        std::vector<std::string> words = withoutStrayEmptyWords(arguments);
        // CLI11's parse of a vector takes the words last first, popping them from the back.
        std::reverse(words.begin(), words.end()); // CLI11's order
        m_root.parse(words);
    } catch (const CLI::Error &error) {
        // A CLI11 error is worded here only when a command was chosen; without one,
        // refusalWithoutCommand words the refusal below.
        const auto chosen = chosenCommand();
        refusal = chosen ? inToolWords(error, m_commands.at(*chosen)) : std::string();
    }
    const auto chosen = chosenCommand();
    // Help wins over every other word, right or wrong.
    if (asksFor(arguments, {"-h", "--help"})) {
        m_invocation.command = CommandName::Help;
        // For the help command itself, the topic set by its COMMAND operand stays.
        if (chosen != CommandName::Help)
            m_invocation.helpTopic = chosen;
        return {m_invocation, {}, std::nullopt};
    }
    // An unknown word before the command wins over the command: "foo read temps" is refused as
    // unknown command 'foo'. --version counts only when no command was given.
    if (!chosen || m_unknownCommand) {
        if (!chosen && m_root.get_option("--version")->count() > 0) {
            m_invocation.command = CommandName::Version;
            return {m_invocation, {}, std::nullopt};
        }
        return {std::nullopt, refusalWithoutCommand(), std::nullopt};
    }
    m_invocation.command = *chosen;
    const Command &command = m_commands.at(*chosen);
    // Checks in order, the first refusal winning: CLI11's, then checkOptions, checkGateway and the
    // command's finisher. A refusal goes back with the chosen command for the try line.
    if (refusal.empty())
        refusal = checkOptions(command);
    if (refusal.empty())
        refusal = checkGateway();
    if (refusal.empty() && command.finish)
        refusal = command.finish();
    if (!refusal.empty())
        return {std::nullopt, refusal, chosen};
    return {m_invocation, {}, std::nullopt};
}

// CLI11 takes an empty word before the command word for the name of an option group
// (the groups have none) and then loops for ever on the next option; after a "--"
// there, so does the command word. Either is an unknown command, as any other word
// before the command word that no option takes.
std::vector<std::string> CommandLine::withoutStrayEmptyWords(
    const std::vector<std::string> &arguments)
{
    // Words before the command word are copied, except empty words and "--", of which the first is
    // recorded as the unknown command. Everything after the command word is copied, and so is the
    // value of an option that expects one: in "--port '' read" the empty word stays as --port's
    // value.
    std::vector<std::string> words;
    bool commandGiven = false;
    bool valueDue = false;
    for (const std::string &word : arguments) {
        const bool isValue = valueDue;
        valueDue = false;
        if (isValue || commandGiven) {
            words.push_back(word);
            continue;
        }
        if (word.empty() || word == "--") {
            if (!m_unknownCommand)
                m_unknownCommand = word;
            continue;
        }
        if (isOption(word)) {
            const CLI::Option *option = word.find('=') == std::string::npos
                                            ? m_root.get_option_no_throw(word)
                                            : nullptr;
            // An option written with '=' carries its value, and an unknown option or a flag
            // expects none, so only a known option that takes a value makes the next word its
            // value.
            valueDue = option && option->get_expected_min() > 0;
        } else {
            // A word naming a command ends the scan; the option groups have no name and are
            // excluded.
            commandGiven = !m_root
                                .get_subcommands([&word](const CLI::App *command) {
                                    return !command->get_name().empty()
                                           && command->check_name(word);
                                })
                                .empty();
        }
        words.push_back(word);
    }
    return words;
}

// No command word: an unknown one, or none at all.
std::string CommandLine::refusalWithoutCommand() const
{
    // After an unknown command, the first non-option word left anywhere in the parse names it, and
    // "plot" gets its own pointer. With no such word, no command was given.
    if (m_unknownCommand)
        return "unknown command '" + *m_unknownCommand + "'";
    for (const std::string &word : m_root.remaining(true)) {
        if (isOption(word))
            continue;
        if (word == "plot")
            return "unknown command 'plot': tqm7205-plot draws a log's CSV (package tqm7205), "
                   "so that this tool needs no GUI library";
        return "unknown command '" + word + "'";
    }
    return "no command given";
}

// What CLI11 cannot see: options of another command given before the command word,
// line options the command does not take or needs, and an option given together with
// its plural, which the command takes instead (--port and --ports).
std::string CommandLine::checkOptions(const Command &command) const
{
    const std::string name = command.words->get_name();
    // Misplaced options come first, named by their owners through unexpectedWord.
    if (!m_misplaced.empty())
        return unexpectedWord(m_misplaced.front(), *command.words);
    for (const CLI::Option *option : m_root.get_options()) {
        if (option->get_group() != kLineOptions || option->count() == 0)
            continue;
        const std::string given = option->get_name();
        const CLI::Option *plural = command.options->get_option_no_throw(given + "s");
        const bool ownOption = command.options->get_option_no_throw(given) != nullptr;
        // A line option is refused when the command neither has its own option of that name nor
        // takes it. The refusal names the plural where the command has one, e.g. "--baud means
        // nothing to scan: it takes --bauds".
        if (!ownOption && !takesLineOption(command.line, *option))
            return given + " means nothing to " + name
                   + (plural ? ": it takes " + plural->get_name() : std::string());
        // Giving both forms is refused, e.g. "scan takes --port or --ports, not both".
        if (plural && plural->count() > 0)
            return name + " takes " + given + " or " + plural->get_name() + ", not both";
    }
    // A one-module command without --port asks for it with its type name.
    if (command.line == LineUse::OneModule && !m_invocation.options.port) {
        const CLI::Option *port = m_root.get_option("--port");
        return name + " needs --port " + port->get_type_name();
    }
    return {};
}

// A gateway has its own serial side: the PC's line options mean nothing there.
std::string CommandLine::checkGateway() const
{
    const CommonOptions &options = m_invocation.options;
    if (!options.port || !options.port->isGateway())
        return {};
    for (const char *name : {"--baud", "--stop", "--parity", "--rs485", "--rts"}) {
        if (m_root.get_option(name)->count() > 0)
            return "--baud, --stop, --parity, --rs485 and --rts set a serial port; the line "
                   "behind a gateway is set in the gateway";
    }
    // choose has cleared scan's options for any other chosen command, so a --bauds count is left
    // only when scan itself was chosen.
    const CLI::App &scan = *m_commands.at(CommandName::Scan).options;
    if (scan.get_option("--bauds")->count() > 0)
        return "--bauds sets the rates of a serial port; a gateway's line has one rate";
    return {};
}

// CLI11's refusals as the rest of the tool words them, each option named once.
std::string CommandLine::inToolWords(const CLI::Error &error, const Command &chosen) const
{
    // parse calls this only with a chosen command, so the chain has at least one App and back() is
    // its deepest parsed word.
    const std::vector<const CLI::App *> chain = parsedChain(m_root);
    const CLI::App &command = *chosen.words;
    const CLI::App &deepest = *chain.back();
    const std::string message = error.what();
    const std::vector<std::string> extra = m_root.remaining(true);
    // The command has sub-words but none was parsed, as in "read" alone or "read foo".
    const bool unchosen = chain.size() < 2 && !visibleSubcommands(command).empty();
    // Leftover words are worded by the first of them, whenever the error is about extra words or
    // no sub-word was chosen.
    if (!extra.empty() && (dynamic_cast<const CLI::ExtrasError *>(&error) || unchosen))
        return unexpectedWord(extra.front(), command);
    if (dynamic_cast<const CLI::RequiresError *>(&error)) {
        // CLI11's messages are split at their fixed phrases and reworded: "A requires B" becomes
        // "A needs B".
        const auto [option, needed] = split(message, " requires ");
        return option + " needs " + needed;
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&error)) {
        const auto [option, other] = split(message, " excludes ");
        return command.get_name() + " takes " + option + " or " + other + ", not both";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        // A missing sub-word asks which one; a missing operand shows the deepest usage, e.g.
        // "missing arguments; read enable CH".
        if (unchosen)
            return "what to " + command.get_name() + "? " + alternatives(command);
        return "missing arguments; " + operandsUsage(deepest);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error)) {
        // The text before ':' names the option when it starts with '-'; otherwise the message says
        // "an option".
        const std::string option = split(message, ":").first;
        return (isOption(option) ? option : std::string("an option")) + " needs a value";
    }
    // The part after ": " is split at " = " into the flag and the value it was given.
    if (dynamic_cast<const CLI::ConversionError *>(&error)
        && message.find(" = ") != std::string::npos) {
        // A flag given a value: --json=maybe.
        const auto [flag, value] = split(split(message, ": ").second, " = ");
        return flag + " takes true or false, not '" + value + "'";
    }
    if (dynamic_cast<const CLI::ValidationError *>(&error)) {
        // An operand's check says it all; an option's says what it takes.
        const auto [subject, why] = split(message, ": ");
        // An option's message keeps its name in front. For an operand only the check's own words
        // remain, e.g. "channel takes 1 to 10, not 'x'".
        return isOption(subject) ? message : why;
    }
    return message;
}

std::string CommandLine::unexpectedWord(const std::string &word, const CLI::App &command) const
{
    const std::string commandName = command.get_name();
    // A word that is not an option is a wrong sub-word where the command has sub-words and none
    // was taken: "cannot read 'foo'; read temps|...". Otherwise it is one word too many, shown
    // with the usage of the sub-word taken or of the command.
    if (!isOption(word)) {
        const CLI::App *taken = command.get_subcommands().empty()
                                    ? nullptr
                                    : command.get_subcommands().front();
        if (!visibleSubcommands(command).empty() && !taken)
            return "cannot " + commandName + " '" + word + "'; " + alternatives(command);
        return "too many arguments from '" + word + "' on; "
               + operandsUsage(taken ? *taken : command);
    }
    // An option has any "=value" stripped and is traced to the commands whose groups have it,
    // giving "--bauds belongs to scan", or "unknown option --x" when no command has it.
    const std::string option = split(word, "=").first;
    std::vector<std::string> owners;
    for (const auto &[name, other] : m_commands) {
        if (other.options->get_option_no_throw(option))
            owners.push_back(other.words->get_name());
    }
    if (owners.empty())
        return "unknown option " + option;
    return option + " belongs to " + listed(owners);
}

std::string_view nameOf(CommandName command)
{
    // The enum's value indexes kCommandNames directly, so only the enumerators it lists have a
    // name.
    return kCommandNames[static_cast<int>(command)];
}

std::optional<CommandName> commandNamed(std::string_view name)
{
    // Exact, case-sensitive match; an unknown name gives nullopt.
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i) {
        if (kCommandNames[i] == name)
            return static_cast<CommandName>(i);
    }
    return std::nullopt;
}

ParsedArguments parseArguments(const std::vector<std::string> &arguments)
{
    // A fresh CommandLine for each call, as parse leaves state behind: the unknown word, misplaced
    // options and disabled groups.
    return CommandLine().parse(arguments);
}

std::string hostPortText(const std::string &host, int port)
{
    // A host containing ':' is an IPv6 address and is bracketed: ("::1", 502) gives "[::1]:502",
    // ("gw", 502) gives "gw:502".
    const bool bracketed = host.find(':') != std::string::npos;
    return (bracketed ? '[' + host + ']' : host) + ':' + std::to_string(port);
}

std::optional<int> channelOperand(std::string_view text)
{
    // A "ch" prefix in any case is dropped before the number is read, so "CH3", "ch3" and "3" read
    // alike.
    const bool named = rules::equalIgnoringCase(text.substr(0, 2), "ch");
    return rules::channelNumber(named ? text.substr(2) : text);
}

std::optional<PortName> parsePortName(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (rules::equalIgnoringCase(text.substr(0, 6), "tcp://"))
        return parseGateway(text);
    // "COM" in any case followed by a digit must be a number in the port map's range. A COM word
    // without a digit right after falls through as a device path; the size test comes first so
    // text[3] exists.
    if (rules::equalIgnoringCase(text.substr(0, 3), "com") && text.size() > 3
        && std::isdigit(static_cast<unsigned char>(text[3]))) {
        const auto port = rules::wholeNumber(text.substr(3), kFirstCom, kLastCom);
        if (!port)
            return std::nullopt;
        return comPort(static_cast<int>(*port));
    }
    // Anything else is a device path, kept as both the port's name and its endpoint's host.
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
    // Unusual means the module has a code for the rate but Global::HasBaudCode does not.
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
    // From the first COM number through the scanner's last port, inclusive.
    for (int port = kFirstCom; port <= cAutoComm::kLastPort; ++port)
        ports.push_back(port);
    return ports;
}

std::vector<int> defaultScanBauds()
{
    std::vector<int> rates;
    // The module's rates from 1200 bit/s up, leaving out unusual ones, in ModuleBaudRates order.
    for (const int rate : reg::ModuleBaudRates) {
        if (rate >= kSlowestScanRate && !isUnusualRate(rate))
            rates.push_back(rate);
    }
    return rates;
}

std::string rateList(const std::vector<int> &rates)
{
    std::string text;
    // Comma-separated with no blanks, e.g. "1200,2400".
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
