// SPDX-License-Identifier: GPL-3.0-or-later
#include "fakemqtt.h"

#include <algorithm>
#include <utility>

namespace tqm::ctl::test {

class FakeBroker::Link final : public MqttLink
{
public:
    Link(FakeBroker &broker, std::size_t peer)
        : m_broker(broker)
        , m_peer(peer)
    {}

    bool connect(std::string &error) override
    {
        m_broker.m_peers[m_peer].connecting = true; // and it goes on trying
        if (!m_broker.unreachable.empty()) {
            error = m_broker.unreachable;
            return false;
        }
        return true;
    }

    std::optional<int> publish(const MqttMessage &message, std::string &) override
    {
        // Ids count from 1 on each link, so two links can hand out the same id; received() keeps
        // them apart only by their order.
        const int id = ++m_nextId;
        Peer &peer = m_broker.m_peers[m_peer];
        m_broker.m_received.push_back({id, message});
        // Waits here until run() finds the peer up and acknowledges set; goAway() leaves the queue
        // as it is.
        peer.unacknowledged.push_back({id, message.topic});
        return id;
    }

    void close(bool goodbye) override
    {
        Peer &peer = m_broker.m_peers[m_peer];
        peer.closed = true;
        // Leaves the peer's unacknowledged queue alone; run() and deliver() skip closed peers from
        // now on.
        m_broker.m_closed.push_back({goodbye});
    }

private:
    FakeBroker &m_broker;
    std::size_t m_peer;
    int m_nextId = 0;
};

MqttLinkMaker FakeBroker::maker()
{
    // The lambda keeps this broker, so the broker must outlive the maker and every link it makes.
    // Settings and peers are pushed together, so a peer's index is also its index into m_settings.
    return [this](const MqttLinkSettings &settings, MqttLinkEvents &events) {
        m_settings.push_back(settings);
        m_peers.push_back({.events = &events});
        return std::make_unique<Link>(*this, m_peers.size() - 1);
    };
}

void FakeBroker::run()
{
    // While away or unreachable nothing is answered; peers flagged connecting stay so and are
    // answered by the first run() after comeBack() or after unreachable is cleared.
    if (m_away || !unreachable.empty())
        return;
    for (std::size_t index = 0; index < m_peers.size(); ++index) {
        Peer &peer = m_peers[index];
        if (peer.closed)
            continue;
        // A failure comes before any answer: the peer stays connecting, so every later run()
        // reports the failure again until failure is cleared.
        if (peer.connecting && !failure.empty()) {
            peer.events->linkFailed(failure);
            continue;
        }
        if (peer.connecting && answers) {
            peer.connecting = false;
            // A refused connection is answered but never up, so it gets no subscription answers,
            // no acknowledgements and no deliveries.
            peer.up = refusal.empty();
            peer.events->linkAnswered(peer.up, refusal);
            for (const std::string &topic :
                 peer.up ? m_settings[index].subscriptions : std::vector<std::string>{})
                peer.events->linkSubscribed(topic, refusesSubscriptions);
        }
        if (!peer.up || !acknowledges)
            continue;
        // The exchange empties the queue, so each message is acknowledged once. With refusesUnder
        // empty every topic starts with it, so every message gets refuses, which when empty is a
        // plain acknowledgement.
        for (const auto &[id, topic] : std::exchange(peer.unacknowledged, {}))
            peer.events->linkAcknowledged(id, topic.starts_with(refusesUnder) ? refuses : "");
    }
}

void FakeBroker::goAway()
{
    m_away = true;
    for (Peer &peer : m_peers) {
        // The exchange reports linkLost once, and only to peers that were up; peers still
        // connecting hear nothing.
        if (!peer.closed && std::exchange(peer.up, false))
            peer.events->linkLost("the connection was lost");
    }
}

void FakeBroker::comeBack()
{
    m_away = false;
    // Every peer that is neither up nor closed tries again, so the next run() answers it.
    for (Peer &peer : m_peers)
        peer.connecting = !peer.up && !peer.closed;
}

void FakeBroker::deliver(const std::string &topic, const std::string &payload)
{
    for (std::size_t index = 0; index < m_peers.size(); ++index) {
        const Peer &peer = m_peers[index];
        const auto &topics = m_settings[index].subscriptions;
        // A subscription refusal set on the broker stops every delivery, whatever the topics.
        if (!peer.closed && peer.up && refusesSubscriptions.empty()
            && std::find(topics.begin(), topics.end(), topic) != topics.end())
            peer.events->linkReceived(topic, payload);
    }
}

std::vector<FakeBroker::Received> FakeBroker::receivedOn(const std::string &topic) const
{
    std::vector<Received> found;
    for (const Received &received : m_received) {
        if (received.message.topic == topic)
            found.push_back(received);
    }
    return found;
}

} // namespace tqm::ctl::test
