// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's exit codes; docs/tqm7205ctl.md lists them, and so does 'tqm7205ctl --help'.
#pragma once

#include "line/fault.h"

#include <string_view>

namespace tqm::ctl {

enum class ExitCode : int {
    Success = 0,
    Internal = 1,
    Usage = 2, // bad arguments or configuration file; nothing was sent
    NoAnswer = 3,
    BadCrc = 4,
    Exception = 5,
    PortError = 6,
    BadAnswer = 7,
    Mismatch = 8,
    LineFailed = 9,
    FileError = 10,     // a file or standard output cannot be read or written
    BrokerError = 11,   // the MQTT broker refusing at the start; rows unpublished or refused
    StationInUse = 12,  // a module would be moved onto a station where another answers
    NotCalibrated = 13, // calibrate: a channel refused, or off its reference after the trim
    Interrupted = 130,  // Ctrl-C or SIGTERM before the command was done
};

constexpr ExitCode exitCodeOf(FaultKind kind)
{
    switch (kind) {
    case FaultKind::Timeout:
        return ExitCode::NoAnswer;
    case FaultKind::BadCrc:
        return ExitCode::BadCrc;
    case FaultKind::Exception:
        return ExitCode::Exception;
    case FaultKind::BadAnswer:
        return ExitCode::BadAnswer;
    case FaultKind::LineFailed:
        return ExitCode::LineFailed;
    case FaultKind::Mismatch:
        return ExitCode::Mismatch;
    case FaultKind::Interrupted:
        return ExitCode::Interrupted;
    }
    return ExitCode::Internal;
}

// The name of a failure in JSON output: "timeout", "crc", …
constexpr std::string_view errorName(ExitCode code)
{
    switch (code) {
    case ExitCode::Success:
        return "none";
    case ExitCode::Internal:
        return "internal";
    case ExitCode::Usage:
        return "usage";
    case ExitCode::NoAnswer:
        return "timeout";
    case ExitCode::BadCrc:
        return "crc";
    case ExitCode::Exception:
        return "exception";
    case ExitCode::PortError:
        return "port";
    case ExitCode::BadAnswer:
        return "invalid-answer";
    case ExitCode::Mismatch:
        return "verify";
    case ExitCode::LineFailed:
        return "line";
    case ExitCode::FileError:
        return "file";
    case ExitCode::BrokerError:
        return "broker";
    case ExitCode::StationInUse:
        return "station-in-use";
    case ExitCode::NotCalibrated:
        return "not-calibrated";
    case ExitCode::Interrupted:
        return "interrupted";
    }
    return "internal";
}

constexpr int toInt(ExitCode code)
{
    return static_cast<int>(code);
}

} // namespace tqm::ctl
