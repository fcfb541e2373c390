// SPDX-License-Identifier: GPL-3.0-or-later
// An MQTT 5 connection through libmosquitto. A network thread of the link's own runs
// the library's loop: it keeps the connection alive, reconnects with a growing delay,
// subscribes again on each new connection,
// and the library keeps every QoS 1 message it took until the broker answered it,
// sending what is unanswered again after a reconnect. The thread is never cancelled:
// closing tells it to stop and waits for it, so that no exit path leaves the library
// in the middle of a call (a cancelled name lookup leaks what it allocated).
#pragma once

#include "mqtt/mqttlink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tqm::ctl {

class MosquittoLink final : public MqttLink
{
public:
    // Reconnects wait 1 s, 2 s, 3 s, … up to 30 s: soon after a short outage,
    // without hammering a broker that is down for long.
    static constexpr unsigned kReconnectDelayFirst = 1;
    static constexpr unsigned kReconnectDelayMax = 30;
    // How long a goodbye may take to go out before the connection is cut.
    static constexpr std::chrono::milliseconds kGoodbyeWait{1000};
    // How long one turn of the network loop waits for traffic: the longest a close
    // waits for the thread to notice it.
    static constexpr std::chrono::milliseconds kLoopTurn{100};

    MosquittoLink(MqttLinkSettings settings, MqttLinkEvents &events);
    ~MosquittoLink() override;
    MosquittoLink(const MosquittoLink &) = delete;
    MosquittoLink &operator=(const MosquittoLink &) = delete;

    bool connect(std::string &error) override;
    std::optional<int> publish(const MqttMessage &message, std::string &error) override;
    void close(bool goodbye) override;

    static MqttLinkMaker maker();

private:
    bool configure(std::string &error);
    void run(bool connecting);
    // Waits `seconds` before the next attempt; false once the link is closing.
    bool waitToReconnect(unsigned seconds);
    bool closing() const;
    void subscribe();

    static void onConnect(mosquitto *, void *self, int reason, int flags, const mqtt5__property *);
    static void onDisconnect(mosquitto *, void *self, int code, const mqtt5__property *);
    static void onPublish(
        mosquitto *, void *self, int messageId, int reason, const mqtt5__property *);
    static void onSubscribe(mosquitto *,
                            void *self,
                            int messageId,
                            int count,
                            const int *granted,
                            const mqtt5__property *);
    static void onMessage(mosquitto *,
                          void *self,
                          const mosquitto_message *,
                          const mqtt5__property *);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    MqttLinkSettings m_settings;
    MqttLinkEvents &m_events;
    mosquitto *m_client = nullptr;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_closing = false;                   // under m_mutex
    std::map<int, std::string> m_subscribing; // under m_mutex: topics by SUBSCRIBE id
    std::atomic<bool> m_accepted{false};      // the broker accepted the current connection
    std::atomic<int> m_attempts{0};           // reconnects since the last accepted connection
    std::atomic<bool> m_goodbye{false};       // close() asked the broker to let go
    std::atomic<bool> m_saidGoodbye{false};
};

} // namespace tqm::ctl
