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

constexpr std::size_t kWidth = 80;
constexpr std::size_t kTextColumn = 26;
constexpr std::size_t kEntryIndent = 2;

constexpr const char *kOverview
    = "Reads, configures and logs TQM7205 temperature transmitter modules over Modbus\n"
      "RTU, or over Modbus TCP through a gateway.";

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

std::vector<std::string> wrapped(const std::string &text, std::size_t width)
{
    std::vector<std::string> lines(1);
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string &line = lines.back();
        if (line.empty() || line.size() + 1 + word.size() <= width) {
            line += (line.empty() ? "" : " ") + word;
            continue;
        }
        // A line that starts with an option reads as an entry of its own, to
        // people and to the manual's build alike: take the word before it along.
        const std::size_t lastBlank = line.rfind(' ');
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

std::string entry(const std::string &tag, const std::string &text)
{
    std::string out(kEntryIndent, ' ');
    out += tag;
    if (out.size() + 2 > kTextColumn)
        out += '\n' + std::string(kTextColumn, ' ');
    else
        out.resize(kTextColumn, ' ');
    const std::vector<std::string> lines = wrapped(text, kWidth - kTextColumn);
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i == 0 ? "" : '\n' + std::string(kTextColumn, ' ')) + lines[i];
    return out + '\n';
}

bool isRoot(const CLI::App &app)
{
    return app.get_parent() == nullptr;
}

std::string optionTag(const CLI::Option &option)
{
    std::string tag;
    for (const std::string &name : option.get_snames())
        tag += (tag.empty() ? "-" : ", -") + name;
    for (const std::string &name : option.get_lnames())
        tag += (tag.empty() ? "--" : ", --") + name;
    const std::string value = option.get_type_name();
    if (value.rfind("[=", 0) == 0)
        tag += value; // a flag that may be given a value: --name[=VALUE]
    else if (option.get_type_size() > 0)
        tag += ' ' + value;
    return tag;
}

std::string operandTag(const CLI::Option &operand)
{
    return operand.get_required() ? operand.get_type_name() : '[' + operand.get_type_name() + ']';
}

std::vector<const CLI::App *> shownSubcommands(const CLI::App &app)
{
    return app.get_subcommands([](const CLI::App *sub) { return !sub->get_group().empty(); });
}

// The word standing for a command's own subcommands in its usage: read WHAT.
std::string operands(const CLI::App &command)
{
    std::string text;
    if (const auto subs = shownSubcommands(command); !subs.empty() && !isRoot(command))
        text += ' ' + subs.front()->get_group();
    for (const CLI::Option *operand :
         command.get_options([](const CLI::Option *option) { return option->get_positional(); }))
        text += ' ' + operandTag(*operand);
    return text;
}

std::string usageLine(const CLI::App &app)
{
    if (isRoot(app))
        return "Usage: " + app.get_name() + " COMMAND [ARGUMENTS] [OPTIONS]\n";
    std::string usage = "Usage: tqm7205ctl " + operandsUsage(app);
    for (const CLI::Option *option : app.get_options(
             [](const CLI::Option *o) { return o->get_required() && !o->get_positional(); }))
        usage += ' ' + optionTag(*option);
    return usage + " [OPTIONS]\n";
}

std::string subcommandEntries(const CLI::App &app)
{
    std::string text;
    std::string group;
    for (const CLI::App *sub : shownSubcommands(app)) {
        if (sub->get_group() != group) {
            group = sub->get_group();
            text += '\n' + (isRoot(app) ? group + ":" : group + " is one of:") + '\n';
        }
        text += entry(sub->get_name() + operands(*sub), sub->get_description());
    }
    return text;
}

std::string optionGroup(const CLI::App &app, const std::string &group)
{
    std::string text;
    const CLI::Option *help = app.get_help_ptr();
    auto options = app.get_options([&](const CLI::Option *option) {
        return !option->get_positional() && option->get_group() == group;
    });
    std::stable_partition(options.begin(), options.end(), [help](const CLI::Option *option) {
        return option != help; // last: it is the same on every page
    });
    for (const CLI::Option *option : options)
        text += entry(optionTag(*option), option->get_description());
    return text.empty() ? text : '\n' + group + ":\n" + text;
}

std::string optionEntries(const CLI::App &app)
{
    std::vector<std::string> groups;
    for (const CLI::Option *option : app.get_options()) {
        const std::string &group = option->get_group();
        if (!option->get_positional() && !group.empty()
            && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    // The command's own options first (help last among them), the line's after them.
    std::stable_partition(groups.begin(), groups.end(), [](const std::string &group) {
        return group == "Options";
    });
    std::string text;
    for (const std::string &group : groups)
        text += optionGroup(app, group);
    if (isRoot(app)) {
        // The line's options, as every command that talks to a module takes them.
        for (const CLI::App *command : app.get_subcommands({})) {
            if (command->get_option_no_throw("--station")) {
                text += optionGroup(*command, kLineOptions);
                break;
            }
        }
    }
    return text;
}

class HelpFormatter : public CLI::FormatterBase
{
public:
    std::string make_help(const CLI::App *app, std::string, CLI::AppFormatMode) const override
    {
        std::string page = usageLine(*app);
        if (isRoot(*app))
            page += '\n' + app->get_description() + '\n';
        page += subcommandEntries(*app) + optionEntries(*app);
        if (!app->get_footer().empty())
            page += '\n' + app->get_footer() + '\n';
        if (!isRoot(*app))
            page += '\n' + exitCodesHelp() + '\n';
        return page;
    }
};

} // namespace

std::shared_ptr<CLI::FormatterBase> helpFormatter()
{
    return std::make_shared<HelpFormatter>();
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
    const CLI::App *parent = command.get_parent();
    const std::string path = parent && !isRoot(*parent) ? parent->get_name() + ' ' : std::string();
    return path + command.get_name() + operands(command);
}

std::string overviewHelp()
{
    CommandLine line;
    return line.root().help();
}

std::string commandHelp(CommandName command)
{
    if (command == CommandName::Help || command == CommandName::Version)
        return overviewHelp();
    CommandLine line;
    return line.command(command).help();
}

std::string tryHelpLine(std::optional<CommandName> command)
{
    if (command && *command != CommandName::Help)
        return "Try 'tqm7205ctl " + std::string(nameOf(*command)) + " --help'.";
    return "Try 'tqm7205ctl --help'.";
}

} // namespace tqm::ctl
