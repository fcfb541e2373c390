// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205ctl as a library: the whole tool behind one call, so that main() only
// wires the real clock, ports and streams, and tests wire their own.
#pragma once

#include "line/connection.h"

#include <ostream>
#include <string>
#include <vector>

namespace tqm::ctl {

// Runs the command line `arguments` (without the program name) and returns the
// exit code. Never throws.
int runTool(const std::vector<std::string> &arguments,
            ToolServices &services,
            std::ostream &out,
            std::ostream &err);

} // namespace tqm::ctl
