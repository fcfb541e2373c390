// SPDX-License-Identifier: GPL-3.0-or-later
// What can go wrong between the tool and a module, and a result that carries either
// a value or such a fault. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tqm::ctl {

enum class FaultKind {
    Timeout,     // no answer within the response timeout
    BadCrc,      // an answer whose CRC fails
    Exception,   // the module refused the request with a Modbus exception
    BadAnswer,   // wrong station, function, byte count or length
    LineFailed,  // the device failed or is gone
    Mismatch,    // a value read back differs from the one written
    Interrupted, // Ctrl-C or SIGTERM came before the exchange or its retry
};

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
