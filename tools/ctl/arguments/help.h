// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's help texts: the overview, and one page a command.
#pragma once

#include "arguments/options.h"

#include <string>

namespace tqm::ctl {

std::string overviewHelp();
std::string commandHelp(CommandName command);
// One line, for the end of an error: "Try 'tqm7205ctl read --help'."
std::string tryHelpLine(std::optional<CommandName> command);

} // namespace tqm::ctl
