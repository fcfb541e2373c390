// SPDX-License-Identifier: GPL-3.0-or-later
// calibrate's part of the command line: its options, kept as text until the command
// is known, then checked and turned into CalibrateArgs.
#pragma once

#include "arguments/calibrateargs.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tqm::ctl {

class CalibrateOptions
{
public:
    void define(CLI::App &app);
    // The options that belong to calibrate alone.
    static const std::vector<std::string> &names();
    // Fills `args` from what `app` took; empty, or why the line is refused.
    std::string take(const CLI::App &app, CalibrateArgs &args) const;

private:
    std::vector<std::string> m_references, m_ohms, m_checks, m_checkOhms;
    std::string m_maxSpread, m_tolerance, m_due;
    CalibrateArgs m_args; // what needs no check beyond CLI11's
};

} // namespace tqm::ctl
