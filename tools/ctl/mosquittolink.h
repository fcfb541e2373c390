// SPDX-License-Identifier: GPL-3.0-or-later
// An MQTT connection through libmosquitto, with the library's own network thread:
// it keeps the connection alive, reconnects with a growing delay, and keeps every
// QoS 1 message it took until the broker acknowledged it, sending what is
// unacknowledged again after a reconnect.
#pragma once

#include "mqttlink.h"

#include <atomic>
#include <chrono>

struct mosquitto;

namespace tqm::ctl {

class MosquittoLink final : public MqttLink
{
public:
    // The broker notices a logger that vanished without closing its connection
    // (a cable pulled) after one and a half of this, and publishes its will.
    static constexpr int kKeepAliveSeconds = 30;
    // Reconnects wait 1 s, 2 s, 3 s, … up to 30 s: soon after a short outage,
    // without hammering a broker that is down for long.
    static constexpr unsigned kReconnectDelayFirst = 1;
    static constexpr unsigned kReconnectDelayMax = 30;
    // How long a goodbye may take to go out before the connection is cut.
    static constexpr std::chrono::milliseconds kGoodbyeWait{1000};

    MosquittoLink(MqttLinkSettings settings, int index, MqttLinkEvents &events);
    ~MosquittoLink() override;
    MosquittoLink(const MosquittoLink &) = delete;
    MosquittoLink &operator=(const MosquittoLink &) = delete;

    bool connect(std::string &error) override;
    std::optional<int> publish(const MqttMessage &message, std::string &error) override;
    void close(bool goodbye) override;

    static MqttLinkMaker maker();

private:
    bool configure(std::string &error);

    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int code);
    static void onPublish(mosquitto *, void *self, int messageId);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    MqttLinkSettings m_settings;
    int m_index;
    MqttLinkEvents &m_events;
    mosquitto *m_client = nullptr;
    bool m_looping = false;
    std::atomic<bool> m_saidGoodbye{false};
};

} // namespace tqm::ctl
