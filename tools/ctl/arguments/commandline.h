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

class CommandLine
{
public:
    CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    CLI::App &root() { return m_root; }
    const CLI::App &root() const { return m_root; }
    Invocation &invocation() { return m_invocation; }

    // A command, summed up in one line for the overview; `page` is the prose of its
    // help page below the options.
    CLI::App &addCommand(CommandName command,
                         const std::string &summary,
                         const std::string &page,
                         Finisher finish = {});

    enum class Line { OneModule, Scan };
    // The options of the line and the module: a command that talks to one module
    // needs --port; scan tries stations and rates of its own instead of --station
    // and --baud.
    void addLineOptions(CLI::App &command, Line line = Line::OneModule);

    ParsedArguments parse(const std::vector<std::string> &arguments);

    // The subcommand of a command.
    const CLI::App &command(CommandName command) const;

private:
    std::optional<std::size_t> commandWordAt(const std::vector<std::string> &arguments) const;
    bool takesValue(const std::string &word) const;
    std::string inToolWords(const CLI::Error &error, std::string_view commandName) const;
    std::string unexpectedWord(const std::string &word, const CLI::App &command) const;
    std::string checkGateway(const CLI::App &command) const;

    CLI::App m_root;
    Invocation m_invocation;
    std::map<CommandName, CLI::App *> m_commands;
    std::map<CommandName, Finisher> m_finishers;
};

// The commands, each in its own file.
void addPortsCommand(CommandLine &line);
void addReadCommand(CommandLine &line);
void addWriteCommand(CommandLine &line);
void addApplyCommands(CommandLine &line); // restart, apply and dump
void addScanCommand(CommandLine &line);
void addLogCommand(CommandLine &line);
void addCalibrateCommand(CommandLine &line);

// The help pages' layout, set on the root and inherited by every command.
std::shared_ptr<CLI::FormatterBase> helpFormatter();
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
