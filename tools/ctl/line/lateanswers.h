// SPDX-License-Identifier: GPL-3.0-or-later
// Which read each station on a serial line may still owe an answer to. A module (or
// an adapter before it) may hold an answer until the next request comes and then
// send it: that answer would pass for the next read's own wherever the next read
// asks the same station for as many registers, as an RTU answer does not say which
// registers it carries. A read that an owed answer could pass for goes only once the
// station has answered a read that no owed answer fits: a probe of another length.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace tqm::ctl {

struct ReadRequest
{
    std::uint8_t station = 0;
    std::uint16_t first = 0;
    std::uint16_t count = 0;

    bool operator==(const ReadRequest &) const = default;
};

class LateAnswers
{
public:
    // Where a probe reads from: registers every module answers.
    static constexpr std::uint16_t kProbeFirst = 0x0000;

    // The probe that must go before `read`, because an answer the station may still
    // owe would pass for read's own; nothing when `read` may go. The answer to a
    // probe fits neither `read` nor the read owed.
    std::optional<ReadRequest> probeBefore(const ReadRequest &read) const;

    // `read` went out and its answer did not come whole and intact: the station may
    // send it with the next request. A module holds one answer at most: sending it,
    // it has sent every earlier one.
    void unanswered(const ReadRequest &read);
    // An answer from `station` was taken as the request's own: `read` for a read,
    // nothing for a write, whose echo no other request gets. Unless it was the owed
    // read again, whose own answer may then be the one held, the station answers in
    // step.
    void answered(std::uint8_t station, std::optional<ReadRequest> read);

private:
    std::map<std::uint8_t, ReadRequest> m_owed; // by station
};

} // namespace tqm::ctl
