// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of the tool, each from a checked invocation to an exit code.
#pragma once

#include "arguments/options.h"
#include "line/connection.h"
#include "module/moduleclient.h"
#include "output/reporter.h"

#include <functional>

namespace tqm::ctl {

struct Context
{
    const Invocation &invocation;
    ToolServices &services;
    Reporter &reporter;

    const CommonOptions &options() const { return invocation.options; }
};

int runPorts(Context &context);
int runRead(Context &context);
int runDump(Context &context);
int runWrite(Context &context);
int runRestart(Context &context);
int runApply(Context &context);
int runScan(Context &context);
int runLog(Context &context);
int runCalibrate(Context &context);

// Opens the port of --port, and hands the module at --station to `body`; reports a
// port that cannot be opened.
int withModule(Context &context,
               const std::function<int(ModuleClient &module, Connection &connection)> &body);

// The whole of a file the user named (apply's configuration, calibrate's references);
// nothing, with `error` naming the file and why, when it cannot be read.
std::optional<std::string> readWholeFile(const std::string &path, std::string &error);

// "  text" padded with blanks to `width`.
std::string padded(const std::string &text, std::size_t width);

} // namespace tqm::ctl
