// SPDX-License-Identifier: GPL-3.0-or-later
#include "requestassembler.h"

#include "protocol/registers.h"

namespace tqm::sim {

namespace {

// Requests of functions the module does not know are short in practice; a longer run
// of unknown bytes is noise and is left to the silence rule.
constexpr std::size_t kMaxUnknownRequest = 64;

} // namespace

void RequestAssembler::feed(const std::uint8_t *data, std::size_t size, std::uint64_t nowMs)
{
    if (size == 0)
        return;
    m_bytes.insert(m_bytes.end(), data, data + size);
    // A line that babbles without a valid request must not grow the store forever;
    // the oldest bytes are the least likely to start one.
    if (m_bytes.size() > kMaxPending)
        m_bytes.erase(m_bytes.begin(), m_bytes.end() - kMaxPending);
    m_lastByteMs = nowMs;
}

std::optional<std::size_t> RequestAssembler::requestLengthAt(std::size_t start) const
{
    const std::size_t available = m_bytes.size() - start;
    if (available < modbus::MinFrameSize)
        return std::nullopt;
    switch (m_bytes[start + 1]) {
    case modbus::ReadHoldingRegisters:
    case modbus::WriteSingleRegister:
        return modbus::FixedFrameSize;
    case modbus::WriteMultipleRegisters:
        if (available <= modbus::ByteCountPosition)
            return std::nullopt;
        return modbus::MultipleWriteHeaderSize + m_bytes[start + modbus::ByteCountPosition]
               + modbus::CrcSize;
    default:
        // A function the module does not know has no known length: the console writes
        // a request in one piece, so everything received so far is taken as the frame.
        if (available > kMaxUnknownRequest)
            return std::nullopt;
        return available;
    }
}

std::optional<ByteArray> RequestAssembler::takeRequest()
{
    for (std::size_t start = 0; start + modbus::MinFrameSize <= m_bytes.size(); ++start) {
        const auto length = requestLengthAt(start);
        if (!length || start + *length > m_bytes.size())
            continue; // incomplete here; a later start may hold a whole request
        const ByteArray candidate(m_bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                  m_bytes.begin() + static_cast<std::ptrdiff_t>(start + *length));
        if (!CheckCRC(candidate, static_cast<int>(candidate.size())))
            continue;
        m_bytes.erase(m_bytes.begin(),
                      m_bytes.begin() + static_cast<std::ptrdiff_t>(start + *length));
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> RequestAssembler::staleAt() const
{
    if (m_bytes.empty())
        return std::nullopt;
    return m_lastByteMs + kSilenceMs;
}

std::size_t RequestAssembler::dropStale(std::uint64_t nowMs)
{
    const auto stale = staleAt();
    if (!stale || nowMs < *stale)
        return 0;
    return clear();
}

std::size_t RequestAssembler::clear()
{
    const std::size_t dropped = m_bytes.size();
    m_bytes.clear();
    return dropped;
}

} // namespace tqm::sim
