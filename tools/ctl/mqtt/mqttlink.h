// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's way to an MQTT broker: one MQTT 5 connection, which publishes messages
// at QoS 1, learns from each acknowledgement whether the broker took the message or
// refused it, names a last will that the broker publishes when the connection dies
// without a goodbye, and hears what arrives on the topics it subscribes to. The real one is libmosquitto (mosquittolink.h); tests put
// a fake behind the same interface.
#pragma once

#include "mqtt/mqtttarget.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl {

struct MqttMessage
{
    std::string topic;
    std::string payload;
    bool retain = false;
};

// A frozen broker (a half-open link: the connection stands, nothing answers) is noticed
// after two keepalives at most: one without a packet from the broker before the link
// asks for a sign of life, one waiting for it: 2 × 7 s = 14 s. The broker in turn
// gives a logger that vanished up after 1.5 × 7 s = 10.5 s and publishes its will.
constexpr std::chrono::seconds kDefaultKeepAlive{7};

struct MqttLinkSettings
{
    MqttTarget target;
    std::optional<std::string> password;
    std::optional<std::string> caFile; // mqtts: the authority that signed the broker's certificate
    std::string clientId;
    MqttMessage will;
    // With nothing from the broker for this long the link asks it for a sign of life,
    // and gives the connection up when none comes within as long again.
    std::chrono::seconds keepAlive = kDefaultKeepAlive;
    // Subscribed to at QoS 1 on every connection the broker accepts: a clean start
    // leaves the broker nothing to remember between them.
    std::vector<std::string> subscriptions;
};

// What a link reports. A link may call these from a thread of its own.
class MqttLinkEvents
{
public:
    virtual ~MqttLinkEvents() = default;

    // The broker answered a connection: accepted, or refused and why.
    virtual void linkAnswered(bool accepted, const std::string &why) = 0;
    // The connection is gone; the link tries again by itself, backing off.
    virtual void linkLost(const std::string &why) = 0;
    // A connection could not be made, say for a certificate the link does not
    // trust; the link tries again by itself.
    virtual void linkFailed(const std::string &why) = 0;
    // The broker answered the message with this id (PUBACK): took it, or, with
    // `refusal` saying why, refused it (an access rule that denies the topic).
    virtual void linkAcknowledged(int messageId, const std::string &refusal) = 0;
    // The broker answered a subscription of the settings: granted, or, with
    // `refusal` saying why, refused.
    virtual void linkSubscribed(const std::string &topic, const std::string &refusal) = 0;
    // A message arrived on a subscribed topic.
    virtual void linkReceived(const std::string &topic, const std::string &payload) = 0;
};

class MqttLink
{
public:
    virtual ~MqttLink() = default;

    // Opens the connection and sends the broker the connect request; its answer comes
    // as linkAnswered. False, with `error`, when the broker cannot be reached; the
    // link goes on trying until it is closed.
    virtual bool connect(std::string &error) = 0;
    // Takes a message for the broker, now or, while the connection is down, once it
    // is back; messages go out in the order taken. Its id, or nothing with `error`
    // when the message was refused.
    virtual std::optional<int> publish(const MqttMessage &message, std::string &error) = 0;
    // Says goodbye, so that the broker keeps the will to itself, and closes. With
    // `goodbye` false it closes without one: the broker publishes the will.
    virtual void close(bool goodbye) = 0;
};

// Makes a link for `settings`, reporting to `events`.
using MqttLinkMaker = std::function<std::unique_ptr<MqttLink>(const MqttLinkSettings &settings,
                                                              MqttLinkEvents &events)>;

} // namespace tqm::ctl
