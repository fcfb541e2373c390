// SPDX-License-Identifier: GPL-3.0-or-later
// The command line as CLI11 builds it: every command a subcommand with its own
// options, operands and descriptions, from which both the parser and the help pages
// are made. Each command adds itself (add*Command); the options they share are
// added here, once.
#pragma once

#include "arguments/options.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <map>
#include <string>

namespace tqm::ctl {

// What completes an invocation once CLI11 took the words: the rules that span
// options and the command's defaults. Empty, or why the line is refused.
using Finisher = std::function<std::string()>;

// The group of the options of the line and the module in the help pages.
inline constexpr const char *kLineOptions = "Line options";

// Which of the line options a command takes.
enum class LineUse {
    None,      // ports, help, version
    OneModule, // all of them; --port is required
    Scan,      // no --baud or --station: scan tries rates and stations of its own
};

class CommandLine
{
public:
    using Line = LineUse;

    // A command and where its options went.
    struct Command
    {
        CommandName name;
        CLI::App *words = nullptr;   // the subcommand: its operands, what to read or write
        CLI::App *options = nullptr; // its options: a group of the root's
        LineUse line = LineUse::None;
        Finisher finish;
    };

    CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    CLI::App &root() { return m_root; }
    const CLI::App &root() const { return m_root; }
    Invocation &invocation() { return m_invocation; }

    // A command, summed up in one line for the overview; `page` is the prose of its
    // help page below the options. Returns where the command's options go: a group
    // of the root's own, so that they may stand anywhere on the line, before the
    // command word too. Its operands and subcommands go on command(name).
    CLI::App &addCommand(CommandName command,
                         const std::string &summary,
                         const std::string &page,
                         Finisher finish = {});

    // The line options a command takes (`options` as addCommand gave it). The line
    // options are the root's: they too may stand anywhere.
    void addLineOptions(CLI::App &options, Line line = Line::OneModule);

    ParsedArguments parse(const std::vector<std::string> &arguments);

    // The subcommand of a command.
    CLI::App &command(CommandName command) { return *m_commands.at(command).words; }
    const CLI::App &command(CommandName command) const { return *m_commands.at(command).words; }
    // The command whose subcommand `words` is, if any.
    const Command *commandOf(const CLI::App &words) const;

private:
    void addLineOptions();
    void choose(Command &chosen);
    std::optional<CommandName> chosenCommand() const;
    std::vector<std::string> withoutStrayEmptyWords(const std::vector<std::string> &arguments);
    std::string refusalWithoutCommand() const;
    std::string checkOptions(const Command &command) const;
    std::string inToolWords(const CLI::Error &error, const Command &command) const;
    std::string unexpectedWord(const std::string &word, const CLI::App &command) const;
    std::string checkGateway() const;

    CLI::App m_root;
    Invocation m_invocation;
    std::map<CommandName, Command> m_commands;
    // Options of other commands given before the command word.
    std::vector<std::string> m_misplaced;
    std::optional<std::string> m_unknownCommand; // a word before the command word
};

// Whether a command that uses the line as `line` takes the root's line option `option`.
bool takesLineOption(LineUse line, const CLI::Option &option);

// The commands, each in its own file.
void addPortsCommand(CommandLine &line);
void addReadCommand(CommandLine &line);
void addWriteCommand(CommandLine &line);
void addApplyCommands(CommandLine &line); // restart, apply and dump
void addScanCommand(CommandLine &line);
void addLogCommand(CommandLine &line);
void addCalibrateCommand(CommandLine &line);

// The help pages' layout: the overview's, and a command's.
std::shared_ptr<CLI::FormatterBase> helpFormatter(const CommandLine &line);
// What the overview says of the tool, and the exit codes, below every page.
std::string overviewDescription();
std::string exitCodesHelp();
// A command with its operands: "read offset CH", "apply FILE.ini".
std::string operandsUsage(const CLI::App &command);

std::vector<PortName> comPorts(const std::vector<int> &numbers);

// Checks shared by the commands' options.
CLI::Validator needsFileName();
// A whole number from `low` to `high`, in the tool's words.
CLI::Validator wholeNumberFrom(long long low, long long high);
// --interval TIME: 0 to 24h, a bare number in seconds.
void addIntervalOption(CLI::App &command, Micros &interval, const std::string &text);
// Another option of a TIME as --interval takes it.
void addDurationOption(CLI::App &command,
                       const std::string &name,
                       Micros &duration,
                       const std::string &text);
// An option that takes one of a few words (any case; `words` in lower case), each
// standing for a value.
template<typename T>
CLI::Option *addWordOption(CLI::App &command,
                           const std::string &name,
                           T &target,
                           const std::map<std::string, T> &words,
                           const std::string &takes,
                           const std::string &text)
{
    std::vector<std::string> names;
    for (const auto &word : words)
        names.push_back(word.first);
    const CLI::Validator member = CLI::IsMember(names, CLI::ignore_case);
    return command
        .add_option_function<std::string>(
            name,
            [&target, words](const std::string &word) {
                target = words.at(CLI::detail::to_lower(word));
            },
            text)
        ->check(CLI::Validator(
            [member, takes](std::string &word) {
                const std::string given = word;
                return member(word).empty() ? std::string() : takes + ", not '" + given + "'";
            },
            ""));
}

} // namespace tqm::ctl
