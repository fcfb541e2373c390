// SPDX-License-Identifier: GPL-3.0-or-later
// What can go wrong between the tool and a module, what each kind of fault means to
// the rest of the tool, and a result that carries either a value or such a fault.
// Nothing here throws.
#pragma once

#include "logcsv/logcsv.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tqm::ctl {

// The tool's exit codes; docs/tqm7205ctl.md lists them, and so does 'tqm7205ctl --help'.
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

constexpr int toInt(ExitCode code)
{
    return static_cast<int>(code);
}

enum class FaultKind {
    Timeout,     // no answer within the response timeout, or not all of it
    BadCrc,      // an answer whose CRC fails
    Exception,   // the module refused the request with a Modbus exception
    NoTarget,    // a gateway's exception 0A or 0B: no module answers at the unit
    BadAnswer,   // wrong station, function, byte count or length
    Noise,       // a garbled answer on a line where bytes keep coming when none should
    LineFailed,  // the device failed or is gone
    Mismatch,    // a value read back differs from the one written
    Interrupted, // Ctrl-C or SIGTERM came before the exchange or its retry
};

// What a kind of fault means everywhere in the tool.
struct FaultKindFacts
{
    FaultKind kind;
    ExitCode exit;              // of a command it ends; its JSON kind is the exit code's
    std::string_view rowStatus; // of a log row; an exception's is followed by its code
    std::string_view verdict;   // -v, on an answer whose pieces were shown: why refused
    // Worth another try, and bytes of the answer may still be on their way.
    bool garbled;
};

inline constexpr FaultKindFacts kFaultKinds[] = {
    {FaultKind::Timeout, ExitCode::NoAnswer, logcsv::kNoAnswer, "incomplete", true},
    {FaultKind::BadCrc, ExitCode::BadCrc, logcsv::kBadCrc, "bad CRC", true},
    {FaultKind::Exception, ExitCode::Exception, logcsv::kException, {}, false},
    // The gateway's word for a module behind it that keeps quiet, or one it has no
    // way to: a station nobody answers at, as on a serial line.
    {FaultKind::NoTarget, ExitCode::Exception, logcsv::kNoAnswer, {}, false},
    {FaultKind::BadAnswer, ExitCode::BadAnswer, logcsv::kInvalidAnswer, "refused", true},
    {FaultKind::Noise, ExitCode::BadAnswer, logcsv::kNoisyLine, "refused", true},
    {FaultKind::LineFailed, ExitCode::LineFailed, logcsv::kLineFailed, {}, false},
    {FaultKind::Mismatch, ExitCode::Mismatch, logcsv::kFailed, {}, false},
    {FaultKind::Interrupted, ExitCode::Interrupted, logcsv::kFailed, {}, false},
};

constexpr const FaultKindFacts &factsOf(FaultKind kind)
{
    return kFaultKinds[static_cast<std::size_t>(kind)];
}

constexpr bool listsEveryKindInOrder()
{
    for (std::size_t i = 0; i < std::size(kFaultKinds); ++i) {
        if (static_cast<std::size_t>(kFaultKinds[i].kind) != i)
            return false;
    }
    return std::size(kFaultKinds) == static_cast<std::size_t>(FaultKind::Interrupted) + 1;
}
static_assert(listsEveryKindInOrder(), "kFaultKinds has a row for each kind, in order");

constexpr ExitCode exitCodeOf(FaultKind kind)
{
    return factsOf(kind).exit;
}

struct Fault
{
    FaultKind kind;
    std::string message; // a whole sentence for the user, without a final period
    std::uint8_t exceptionCode = 0;
};

struct Done
{};

template<typename T>
class Result
{
public:
    Result(T value)
        : m_value(std::move(value))
    {}
    Result(Fault fault)
        : m_fault(std::move(fault))
    {}

    bool ok() const { return m_value.has_value(); }
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const Fault &fault() const { return *m_fault; }

private:
    std::optional<T> m_value;
    std::optional<Fault> m_fault;
};

} // namespace tqm::ctl
