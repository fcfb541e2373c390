// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's way to an MQTT broker: one connection, which publishes messages at
// QoS 1 and names a last will that the broker publishes when the connection dies
// without a goodbye. The real one is libmosquitto (mosquittolink.h); tests put a
// fake behind the same interface.
#pragma once

#include "mqtttarget.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tqm::ctl {

struct MqttMessage
{
    std::string topic;
    std::string payload;
    bool retain = false;
};

struct MqttLinkSettings
{
    MqttTarget target;
    std::optional<std::string> password;
    std::optional<std::string> caFile; // mqtts: the authority that signed the broker's certificate
    std::string clientId;
    MqttMessage will;
};

// What a link reports. A link may call these from a thread of its own.
class MqttLinkEvents
{
public:
    virtual ~MqttLinkEvents() = default;

    // The broker answered a connection: accepted, or refused and why.
    virtual void linkAnswered(int link, bool accepted, const std::string &why) = 0;
    // The connection is gone; the link tries again by itself, backing off.
    virtual void linkLost(int link, const std::string &why) = 0;
    // A connection could not be made, say for a certificate the link does not
    // trust; the link tries again by itself.
    virtual void linkFailed(int link, const std::string &why) = 0;
    // The broker acknowledged the message with this id (PUBACK).
    virtual void linkAcknowledged(int link, int messageId) = 0;
};

class MqttLink
{
public:
    virtual ~MqttLink() = default;

    // Opens the connection and sends the broker the connect request; its answer comes
    // as linkAnswered. False, with `error`, when the broker cannot be reached.
    virtual bool connect(std::string &error) = 0;
    // Takes a message for the broker, now or, while the connection is down, once it
    // is back; messages go out in the order taken. Its id, or nothing with `error`
    // when the message was refused.
    virtual std::optional<int> publish(const MqttMessage &message, std::string &error) = 0;
    // Says goodbye, so that the broker keeps the will to itself, and closes. With
    // `goodbye` false it closes without one: the broker publishes the will.
    virtual void close(bool goodbye) = 0;
};

// Makes link number `link` for `settings`, reporting to `events`.
using MqttLinkMaker = std::function<
    std::unique_ptr<MqttLink>(const MqttLinkSettings &settings, int link, MqttLinkEvents &events)>;

} // namespace tqm::ctl
