// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the tool's exit codes (line/fault.h) in JSON output.
#pragma once

#include "line/fault.h"

#include <string_view>

namespace tqm::ctl {

struct ExitCodeName
{
    ExitCode code;
    std::string_view name;
};

// The name of a failure in JSON output.
inline constexpr ExitCodeName kExitCodeNames[] = {
    {ExitCode::Success, "none"},
    {ExitCode::Internal, "internal"},
    {ExitCode::Usage, "usage"},
    {ExitCode::NoAnswer, "timeout"},
    {ExitCode::BadCrc, "crc"},
    {ExitCode::Exception, "exception"},
    {ExitCode::PortError, "port"},
    {ExitCode::BadAnswer, "invalid-answer"},
    {ExitCode::Mismatch, "verify"},
    {ExitCode::LineFailed, "line"},
    {ExitCode::FileError, "file"},
    {ExitCode::BrokerError, "broker"},
    {ExitCode::StationInUse, "station-in-use"},
    {ExitCode::NotCalibrated, "not-calibrated"},
    {ExitCode::Interrupted, "interrupted"},
};

// "timeout", "crc", …
constexpr std::string_view errorName(ExitCode code)
{
    for (const ExitCodeName &entry : kExitCodeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "internal";
}

} // namespace tqm::ctl
