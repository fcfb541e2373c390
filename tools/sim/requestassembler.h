// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts the byte stream from the line into requests. A request is complete when its
// length, known from the function code, is in and its CRC holds; bytes in front of a
// valid request are noise and are dropped; bytes left after a silence are a half frame
// and are dropped too.
#pragma once

#include "codec/codec.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tqm::sim {

class RequestAssembler
{
public:
    static constexpr std::uint64_t kSilenceMs = 20;
    // More than the longest request (function 10 hex with 255 data bytes) can need.
    static constexpr std::size_t kMaxPending = 512;

    void feed(const std::uint8_t *data, std::size_t size, std::uint64_t nowMs);
    void feed(const ByteArray &bytes, std::uint64_t nowMs)
    {
        feed(bytes.data(), bytes.size(), nowMs);
    }

    // The next complete request, with the bytes before it dropped.
    std::optional<ByteArray> takeRequest();

    // When the pending bytes count as a half frame; nothing when none are pending.
    std::optional<std::uint64_t> staleAt() const;
    // Drops the pending bytes once the line has been silent long enough; returns how
    // many were dropped.
    std::size_t dropStale(std::uint64_t nowMs);
    std::size_t clear();

    std::size_t pending() const { return m_bytes.size(); }

private:
    std::optional<std::size_t> requestLengthAt(std::size_t start) const;

    ByteArray m_bytes;
    std::uint64_t m_lastByteMs = 0;
};

} // namespace tqm::sim
