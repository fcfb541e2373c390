// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/tool.h"

#include "arguments/help.h"
#include "commands/commands.h"

#include <algorithm>
#include <exception>

namespace tqm::ctl {

namespace {

// Help and Version break out to the Internal code because runParsed answers both before it calls
// dispatch; any command value the switch does not name also ends at Internal.
int dispatch(Context &context)
{
    switch (context.invocation.command) {
    case CommandName::Help:
    case CommandName::Version:
        break;
    case CommandName::Ports:
        return runPorts(context);
    case CommandName::Read:
        return runRead(context);
    case CommandName::Write:
        return runWrite(context);
    case CommandName::Restart:
        return runRestart(context);
    case CommandName::Apply:
        return runApply(context);
    case CommandName::Dump:
        return runDump(context);
    case CommandName::Scan:
        return runScan(context);
    case CommandName::Log:
        return runLog(context);
    case CommandName::Calibrate:
        return runCalibrate(context);
    }
    return toInt(ExitCode::Internal);
}

// Version and Help are answered without building a Context, so they never touch the services or
// open a port; every other command goes through dispatch, and its code passes through
// reporter.finish.
int runParsed(const Invocation &invocation,
              ToolServices &services,
              std::ostream &out,
              std::ostream &err)
{
    Reporter reporter(out, err, invocation.options.json);
    if (invocation.command == CommandName::Version) {
        reporter.result(std::string("tqm7205ctl ") + TQM_CTL_VERSION + '\n',
                        {{"program", "tqm7205ctl"}, {"version", TQM_CTL_VERSION}});
        return reporter.finish(toInt(ExitCode::Success));
    }
    if (invocation.command == CommandName::Help) {
        // With a helpTopic, the help of that one command; without one, the overview of all
        // commands.
        reporter.print(invocation.helpTopic ? commandHelp(*invocation.helpTopic) : overviewHelp());
        return reporter.finish(toInt(ExitCode::Success));
    }
    Context context{invocation, services, reporter};
    return reporter.finish(dispatch(context));
}

// When parsing fails there is no parsed options.json, so the raw arguments are searched for an
// element that is exactly "--json"; the error is then reported in the form the user asked for.
bool asksForJson(const std::vector<std::string> &arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
}

} // namespace

int runTool(const std::vector<std::string> &arguments,
            ToolServices &services,
            std::ostream &out,
            std::ostream &err)
{
    try {
        const ParsedArguments parsed = parseArguments(arguments);
        if (!parsed.invocation) {
            Reporter reporter(out, err, asksForJson(arguments));
            const int code = reporter.fail(ExitCode::Usage, parsed.error);
            // The line that points to help goes to err only in text mode; in JSON mode the
            // reporter's output stands alone.
            if (!reporter.json())
                err << tryHelpLine(parsed.command) << '\n';
            return reporter.finish(code);
        }
        return runParsed(*parsed.invocation, services, out, err);
    } catch (const std::exception &error) {
        err << "tqm7205ctl: internal error: " << error.what() << '\n';
    } catch (...) {
        err << "tqm7205ctl: internal error\n";
    }
    return toInt(ExitCode::Internal);
}

} // namespace tqm::ctl
