// SPDX-License-Identifier: GPL-3.0-or-later
// A module's configuration as an INI file, the form `dump` writes and `apply` reads:
//
//   [module]            station, baud, stop, parity, type
//   [enable]            CH1 … CH10 = on|off, or all = on|off
//   [offset]            CH1 … CH10 = degrees
//
// Lines starting with # or ; are comments. Names are not case-sensitive.
#pragma once

#include "module/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace tqm::ctl {

struct ConfigFileContent
{
    Configuration settings;          // what the file sets
    std::vector<std::string> errors; // "line 7: …"; the file is good when empty
};

// Reads the whole text and reports every fault in it, not just the first.
ConfigFileContent parseConfigFile(std::string_view text);
// What a file is when it is no text of lines the configuration can be read from
// (UTF-16, NUL bytes, lines ended by CR alone), so that it is named rather than
// read as faults full of NUL bytes or as no settings at all; empty when it is.
std::string textFormFault(std::string_view text);

// Commented out, the station line moves no module that the file is applied to: a
// file written from one module is a template for many.
enum class StationLine { Set, Commented };

// The settings of `config` in the file form, after `comments` (one a line).
std::string formatConfigFile(const Configuration &config,
                             const std::vector<std::string> &comments,
                             StationLine station = StationLine::Set);

} // namespace tqm::ctl
