// SPDX-License-Identifier: GPL-3.0-or-later
// A broker for the tool's tests, behind the MQTT link interface: it takes what the
// links publish, answers connections and acknowledges messages when the test lets
// it (or whenever the clock is slept on), and can go away and come back.
#pragma once

#include "mqtt/mqttlink.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tqm::ctl::test {

class FakeBroker
{
public:
    struct Received
    {
        int id;
        MqttMessage message;
    };
    struct Closed
    {
        bool goodbye;
    };

    // Reachable and accepting, unless told otherwise before the links connect.
    std::string unreachable;  // connect() fails with this, and nothing answers until cleared
    std::string refusal;      // the broker refuses the connections with this
    std::string failure;      // connections fail with this (a TLS handshake)
    bool answers = true;      // answers connections at all
    bool acknowledges = true; // acknowledges what it takes
    std::string refuses;      // answers the messages it takes with this refusal
    std::string refusesUnder; // and only those on topics that start with this
    std::string refusesSubscriptions; // answers the subscriptions with this refusal

    MqttLinkMaker maker();

    // What would happen while time passes: answers to connections, acknowledgements.
    void run();
    void goAway();
    void comeBack();
    // A message from another client: to the links whose connection subscribed to it.
    void deliver(const std::string &topic, const std::string &payload);

    const std::vector<MqttLinkSettings> &settings() const { return m_settings; }
    // Every message the links took, in the order taken.
    const std::vector<Received> &received() const { return m_received; }
    std::vector<Received> receivedOn(const std::string &topic) const;
    const std::vector<Closed> &closed() const { return m_closed; }

private:
    class Link;

    // One a link made, for the whole test: a test may run the tool more than once.
    struct Peer
    {
        MqttLinkEvents *events;
        bool connecting = false;
        bool up = false;
        bool closed = false;                                       // its events object may be gone
        std::vector<std::pair<int, std::string>> unacknowledged{}; // ids and topics
    };

    std::vector<MqttLinkSettings> m_settings;
    std::vector<Peer> m_peers;
    std::vector<Received> m_received;
    std::vector<Closed> m_closed;
    bool m_away = false;
};

} // namespace tqm::ctl::test
