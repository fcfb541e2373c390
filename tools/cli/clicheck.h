// SPDX-License-Identifier: GPL-3.0-or-later
// CLI11 checks by the programs' own readers, in their own words: "--size takes
// WIDTHxHEIGHT from 400x300 to 8000x8000, not 'wide'".
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tqm::cli {

// `read(text)` is true for a value it takes (an optional that holds one, say).
template<typename Read>
CLI::Validator readBy(Read read, const std::string &takes)
{
    return CLI::Validator(
        [read, takes](std::string &text) {
            return read(text) ? std::string() : takes + ", not '" + text + "'";
        },
        "");
}

} // namespace tqm::cli
