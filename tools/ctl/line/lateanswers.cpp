// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/lateanswers.h"

namespace tqm::ctl {

std::optional<ReadRequest> LateAnswers::probeBefore(const ReadRequest &read) const
{
    const auto owed = m_owed.find(read.station);
    // The owed read itself may take its answer: it carries the same registers.
    if (owed == m_owed.end() || owed->second.count != read.count || owed->second == read)
        return std::nullopt;
    std::uint16_t count = 1;
    while (count == read.count || count == owed->second.count)
        ++count;
    return ReadRequest{read.station, kProbeFirst, count};
}

void LateAnswers::unanswered(const ReadRequest &read)
{
    m_owed.insert_or_assign(read.station, read);
}

void LateAnswers::answered(std::uint8_t station, std::optional<ReadRequest> read)
{
    const auto owed = m_owed.find(station);
    if (owed != m_owed.end() && owed->second != read)
        m_owed.erase(owed);
}

} // namespace tqm::ctl
