// SPDX-License-Identifier: GPL-3.0-or-later
// The help pages, made from the commands' own descriptions. Their layout is read by
// the manual page's build (packaging/helppage2roff.awk) and the completion's test:
// "Heading:" lines, entries "  TAG  description" with the description in a column of
// its own, prose as it is written.
#include "arguments/help.h"

#include "arguments/commandline.h"

#include <sstream>

namespace tqm::ctl {

namespace {

// The page is laid out for 80 columns, and descriptions start at column 26. A description is
// therefore wrapped to 80 - 26 = 54 columns, and each of its further lines is indented by 26
// blanks.
constexpr std::size_t kWidth = 80;
constexpr std::size_t kTextColumn = 26;
constexpr std::size_t kEntryIndent = 2;

// The root's description, given to the root App in CommandLine's constructor through
// overviewDescription and printed under the overview's usage line.
constexpr const char *kOverview
    = "Reads, configures and logs TQM7205 temperature transmitter modules over Modbus\n"
      "RTU, or over Modbus TCP through a gateway.";

// Becomes the root's footer, so the overview ends with it, and commandPage appends it again after
// each command's own footer.
constexpr const char *kExitCodes = R"(Exit codes:
  0    done
  1    internal error
  2    bad arguments or an invalid file; nothing was sent
  3    no answer, or no full answer, within the timeout
  4    an answer with a bad CRC
  5    Modbus exception
  6    the port cannot be opened or configured
  7    invalid answer (station, function, length), or garbled on a noisy line
  8    a value read back differs from the one written
  9    the line failed (device gone)
  10   a file or standard output cannot be written (or a file read); a remark
       lost on stderr after the work was done
  11   the MQTT broker refuses the connection (log --mqtt, before any reading),
       or rows were not published to it before the end, or it refused a status
       or a discovery configuration
  12   another module answers at the station a module would be moved to;
       nothing was written (--force moves it)
  13   calibrate: a channel was refused, does not read its reference after
       the trim, or fails a check point
  130  stopped by Ctrl-C, SIGTERM or SIGHUP before done)";

// Greedy word wrap. Words are read with >>, so runs of blanks and newlines collapse to one blank,
// and a word longer than width is not broken. Example with width 10 and "set the --port COM3":
// "set the" fits (7 columns). Adding "--port" would make 14, so "the" is carried and the lines
// become "set" and "the --port". "COM3" would make 15 and starts a third line.
std::vector<std::string> wrapped(const std::string &text, std::size_t width)
{
    // Starts with one empty line so that lines.back() is valid for the first word; empty text
    // gives that single empty line.
    std::vector<std::string> lines(1);
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string &line = lines.back();
        // An empty line takes any word, however long. Otherwise the word joins only if the line,
        // one blank and the word fit within width.
        if (line.empty() || line.size() + 1 + word.size() <= width) {
            line += (line.empty() ? "" : " ") + word;
            continue;
        }
        // A line that starts with an option reads as an entry of its own, to
        // people and to the manual's build alike: take the word before it along.
        const std::size_t lastBlank = line.rfind(' ');
        // Only a line of two words or more gives one up. A line of one word keeps it, and the
        // option starts the next line alone.
        if (word.front() == '-' && lastBlank != std::string::npos) {
            std::string carried = line.substr(lastBlank + 1);
            line.erase(lastBlank);
            lines.push_back(carried + ' ' + word);
        } else {
            lines.push_back(word);
        }
    }
    return lines;
}

// The tag starts at column 2. A tag that would leave fewer than two blanks before column 26 moves
// the description to the next line. Example: a 22-character tag ends at column 24 and is padded to
// 26. A 23-character tag ends at 25, and 25 + 2 > 26, so the text starts on a new line indented by
// 26.
std::string entry(const std::string &tag, const std::string &text)
{
    std::string out(kEntryIndent, ' ');
    out += tag;
    if (out.size() + 2 > kTextColumn)
        out += '\n' + std::string(kTextColumn, ' ');
    else
        out.resize(kTextColumn, ' ');
    // Every wrapped line after the first is indented to the text column, and the entry ends with a
    // newline.
    const std::vector<std::string> lines = wrapped(text, kWidth - kTextColumn);
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : '\n' + std::string(kTextColumn, ' ')) + lines[i];
    return out + '\n';
}

bool isRoot(const CLI::App &app)
{
    return app.get_parent() == nullptr;
}

// Short names come first as -x, then long names as --name, all joined by ", ". The type name
// follows after a blank only when the option takes a value, so a flag (type size 0) shows just its
// names. Examples: "-v, --verbose" and "--timeout TIME".
std::string optionTag(const CLI::Option &option)
{
    std::string tag;
    for (const std::string &name : option.get_snames())
        tag += (tag.empty() ? "-" : ", -") + name;
    for (const std::string &name : option.get_lnames())
        tag += (tag.empty() ? "--" : ", --") + name;
    const std::string value = option.get_type_name();
    // rfind from position 0 only tests whether the type name starts with "[=".
    if (value.rfind("[=", 0) == 0)
        tag += value; // a flag that may be given a value: --name[=VALUE]
    else if (option.get_type_size() > 0)
        tag += ' ' + value;
    return tag;
}

std::string operandTag(const CLI::Option &operand)
{
    // Required operands show their type name bare and optional ones in brackets: write's channel
    // shows "CH", help's command "[COMMAND]".
    return operand.get_required() ? operand.get_type_name() : '[' + operand.get_type_name() + ']';
}

std::vector<const CLI::App *> shownSubcommands(const CLI::App &app)
{
    // Only subcommands that have both a name and a group pass. The option groups, which CLI11
    // creates without a name, and version, whose group is cleared, stay off every list.
    return app.get_subcommands(
        [](const CLI::App *sub) { return !sub->get_name().empty() && !sub->get_group().empty(); });
}

// The word standing for a command's own subcommands in its usage: read WHAT.
std::string operands(const CLI::App &command)
{
    std::string text;
    // A command other than the root names its sub-words by the group of the first one, e.g. "
    // WHAT" for read and " SETTING" for write. The overview's usage line writes COMMAND itself, so
    // the root is skipped.
    if (const auto subs = shownSubcommands(command); !subs.empty() && !isRoot(command))
        text += ' ' + subs.front()->get_group();
    // Then each positional operand follows, in the order it was added, e.g. " CH DEGREES" for
    // write's offset.
    for (const CLI::Option *operand :
         command.get_options([](const CLI::Option *option) { return option->get_positional(); }))
        text += ' ' + operandTag(*operand);
    return text;
}

std::string subcommandEntries(const CLI::App &app)
{
    std::string text;
    std::string group;
    // Walks the shown subcommands in the order they were added and writes a heading each time the
    // group differs from the one before: "Commands:" on the overview, "WHAT is one of:" on a
    // command's page.
    for (const CLI::App *sub : shownSubcommands(app)) {
        if (sub->get_group() != group) {
            group = sub->get_group();
            text += '\n' + (isRoot(app) ? group + ":" : group + " is one of:") + '\n';
        }
        // The tag carries the sub-word's own operands, so write's enable reads "enable CH|all
        // on|off".
        text += entry(sub->get_name() + operands(*sub), sub->get_description());
    }
    return text;
}

using Options = std::vector<const CLI::Option *>;

// The entries of `options` under their groups' headings: the page's own options
// first (help last among them, as it is the same on every page), the line's after.
std::string optionEntries(Options options, const CLI::Option *help)
{
    // Moves the help flag to the end while keeping the others' order, so it comes last within its
    // group.
    std::stable_partition(options.begin(), options.end(), [help](const CLI::Option *option) {
        return option != help;
    });
    // Each group is listed once, in the order its first option appears.
    std::vector<std::string> groups;
    for (const CLI::Option *option : options) {
        if (std::find(groups.begin(), groups.end(), option->get_group()) == groups.end())
            groups.push_back(option->get_group());
    }
    // The group named "Options" goes first; the other groups, the line options among them, keep
    // their order after it.
    std::stable_partition(groups.begin(), groups.end(), [](const std::string &group) {
        return group == "Options";
    });
    std::string text;
    for (const std::string &group : groups) {
        text += '\n' + group + ":\n";
        for (const CLI::Option *option : options) {
            if (option->get_group() == group)
                text += entry(optionTag(*option), option->get_description());
        }
    }
    return text;
}

bool shown(const CLI::Option *option)
{
    // Positionals appear in the usage line instead of as entries, and an option with an empty
    // group is hidden.
    return !option->get_positional() && !option->get_group().empty();
}

// CLI11 calls make_help for each App carrying this formatter. CommandLine sets it on the root
// before any command is added, so the commands take it over. It holds a reference to that
// CommandLine.
class HelpFormatter : public CLI::FormatterBase
{
public:
    explicit HelpFormatter(const CommandLine &line)
        : m_line(line)
    {}

    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override
    {
        // The name and mode CLI11 passes are unused. The root, and any App that commandOf does not
        // map to a command, get the overview; a command's word or option group gets that command's
        // page.
        const CommandLine::Command *command = m_line.commandOf(*app);
        if (isRoot(*app) || !command)
            return overviewPage(*app);
        return commandPage(*command);
    }

private:
    static std::string overviewPage(const CLI::App &root)
    {
        // Usage line, description, the commands under "Commands:", the root's shown options by
        // group, then the footer, which holds the exit codes.
        return "Usage: " + root.get_name() + " COMMAND [ARGUMENTS] [OPTIONS]\n\n"
               + root.get_description() + '\n' + subcommandEntries(root)
               + optionEntries(root.get_options(shown), root.get_help_ptr()) + '\n'
               + root.get_footer() + '\n';
    }

    // A command's options are a group of the root's, and so are the line options it
    // takes; its words and their help flag are its subcommand's.
    std::string commandPage(const CommandLine::Command &command) const
    {
        // words is the subcommand holding the command word, its sub-words and its page text;
        // options is the group on the root where the command's own options are.
        const CLI::App &words = *command.words;
        const CLI::App &own = *command.options;
        Options options = own.get_options(shown);
        // The page's help entry is the command word's own flag, appended so that optionEntries
        // puts it last.
        options.push_back(words.get_help_ptr());
        std::string usage = "Usage: tqm7205ctl " + operandsUsage(words);
        for (const CLI::Option *option : m_line.root().get_options(shown)) {
            if (option->get_group() != kLineOptions || !takesLineOption(command.line, *option)
                || command.options->get_option_no_throw(option->get_name()))
                continue;
            options.push_back(option);
            if (option->check_lname("port") && command.line == LineUse::OneModule)
                usage += ' ' + optionTag(*option);
        }
        std::string page = usage + " [OPTIONS]\n" + subcommandEntries(words)
                           + optionEntries(options, words.get_help_ptr());
        // The footer is the page text given to addCommand; a command without one gets no blank
        // line for it.
        if (!words.get_footer().empty())
            page += '\n' + words.get_footer() + '\n';
        return page + '\n' + exitCodesHelp() + '\n';
    }

    const CommandLine &m_line;
};

} // namespace

std::shared_ptr<CLI::FormatterBase> helpFormatter(const CommandLine &line)
{
    // Shared because CLI11 keeps formatters by shared_ptr and hands them to the subcommands it
    // creates.
    return std::make_shared<HelpFormatter>(line);
}

std::string overviewDescription()
{
    return kOverview;
}

std::string exitCodesHelp()
{
    return kExitCodes;
}

std::string operandsUsage(const CLI::App &command)
{
    // Prefixes the parent's name only when the parent is a command rather than the root: read
    // gives "read WHAT", read's enable gives "read enable CH".
    const CLI::App *parent = command.get_parent();
    const std::string path = parent && !isRoot(*parent) ? parent->get_name() + ' ' : std::string();
    return path + command.get_name() + operands(command);
}

std::string overviewHelp()
{
    // Builds a whole CommandLine each call, so the page comes from the same definitions parse
    // uses; help() runs HelpFormatter.
    CommandLine line;
    return line.root().help();
}

std::string commandHelp(CommandName command)
{
    // help and version have no page of their own and show the overview.
    if (command == CommandName::Help || command == CommandName::Version)
        return overviewHelp();
    CommandLine line;
    return line.command(command).help();
}

std::string tryHelpLine(std::optional<CommandName> command)
{
    // help itself, or no command at all, points to the overview's help.
    if (command && *command != CommandName::Help)
        return "Try 'tqm7205ctl " + std::string(nameOf(*command)) + " --help'.";
    return "Try 'tqm7205ctl --help'.";
}

} // namespace tqm::ctl
