// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakeline.h"

namespace tqm::ctl::test {

WallTime ManualClock::wallNow() const
{
    const auto sinceStart = std::chrono::duration_cast<WallTime::duration>(m_now.time_since_epoch());
    return WallTime(kWallOrigin) + sinceStart;
}

void ManualClock::sleepUntil(SteadyTime until)
{
    m_now = std::max(m_now, until);
    if (whileAsleep)
        whileAsleep();
}

class LineBank::Line final : public ModbusLine
{
public:
    Line(LineBank &bank, const std::string &device, const LineOptions &options)
        : m_bank(bank)
        , m_device(device)
        , m_options(options)
    {}

    Result<ByteArray> exchange(std::uint8_t station, const ByteArray &pdu) override
    {
        m_bank.m_sent.push_back({station, pdu});
        if (m_bank.duringExchange)
            m_bank.duringExchange();
        const Peer &peer = m_bank.far(m_device).peer;
        auto answer = peer ? peer(station, pdu, m_options)
                           : Result<ByteArray>(Fault{FaultKind::Timeout, "no answer"});
        const bool silent = !answer.ok() && answer.fault().kind == FaultKind::Timeout;
        m_bank.m_clock.advance(silent ? m_options.responseTimeout : kExchangeTime);
        return answer;
    }

private:
    LineBank &m_bank;
    std::string m_device;
    LineOptions m_options;
};

LineBank::Far &LineBank::add(const std::string &device, Peer peer)
{
    Far &far = m_far[device];
    far.peer = std::move(peer);
    return far;
}

LineOpener LineBank::opener()
{
    return [this](const Endpoint &endpoint,
                  const LineOptions &options,
                  std::string &error) -> std::unique_ptr<ModbusLine> {
        const std::string device = endpoint.isTcp() ? "tcp://" + endpoint.host + ':'
                                                          + std::to_string(endpoint.tcpPort)
                                                    : endpoint.device;
        const auto far = m_far.find(device);
        if (far == m_far.end()) {
            error = "no such device";
            return nullptr;
        }
        if (!far->second.openError.empty()) {
            error = far->second.openError;
            return nullptr;
        }
        m_opened.emplace_back(device, options);
        return std::make_unique<Line>(*this, device, options);
    };
}

} // namespace tqm::ctl::test
