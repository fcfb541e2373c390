// SPDX-License-Identifier: GPL-3.0-or-later
// log's rows on their way to an MQTT broker, over one connection for the whole log.
// Its last will marks the logger itself offline (PREFIX/status, retained); the logger
// says PREFIX/<station>/status for each module: "online" while it answers, "offline"
// while it does not and when the log ends. Every row is one message on
// PREFIX/<station>/temperatures at QoS 1. With Home Assistant's discovery, each module
// that answers is announced with retained configurations (hadiscovery.h), which go
// out again when Home Assistant says it started (its birth message).
//
// Nothing is lost quietly. A row is counted as queued from the moment the link takes
// it until the broker acknowledges it; while the broker is away the link keeps the
// rows in order and sends them when it is back. The queue is bounded; what does not
// fit, what the broker refuses (an access rule), and what is still unacknowledged
// when the log ends, is counted and said.
// Events from the link's own thread and the log's calls meet under one lock.
#pragma once

#include "line/clock.h"
#include "mqtt/hadiscovery.h"
#include "mqtt/mqttlink.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tqm::ctl {

class MqttPublisher final : public MqttLinkEvents
{
public:
    // Rows waiting for the broker's acknowledgement: ten minutes of 32 modules at 1 s
    // (about 10 MB), unless --mqtt-queue says otherwise.
    static constexpr std::size_t kQueueLimit = 20'000;
    // A message waiting for its acknowledgement holds one of the connection's 65535
    // message ids: rows up to this, and the retained statuses and discovery
    // configurations (one a channel of 247 stations, 2470, and one a station) beside
    // them, never need the same id twice.
    static constexpr std::size_t kQueueMax = 60'000;
    // How long the broker may take to answer the connection at the start, so that a
    // refusal (a wrong password) is said before any reading.
    static constexpr std::chrono::seconds kConnectWait{10};
    // At the end, how long queued rows may take to go out, and then the offline
    // statuses: together a few seconds, so that Ctrl-C or a service stop is not held up.
    static constexpr std::chrono::seconds kDrainWait{4};
    static constexpr std::chrono::seconds kStatusWait{1};
    // How often waits look at the link's news and at Ctrl-C.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    static constexpr const char *kOnline = "online";
    static constexpr const char *kOffline = "offline";

    struct Setup
    {
        MqttTarget target;
        std::optional<std::string> password{};
        std::optional<std::string> caFile{};
        std::string clientId;
        std::vector<int> stations;
        std::chrono::seconds keepAlive = kDefaultKeepAlive;
        std::size_t queueLimit = kQueueLimit;
        std::optional<DiscoverySettings> discovery{}; // Home Assistant's, when asked for
    };

    MqttPublisher(Setup setup, MqttLinkMaker makeLink, Clock &clock);
    ~MqttPublisher() override;

    // Connects and waits up to kConnectWait for the broker's answer. False, with
    // `error`, when it refuses the connection or the TLS handshake fails: a fault of
    // the setup that waiting does not mend. A broker that cannot be reached (down, or
    // still starting after a power cut) does not stop the log: rows wait in the queue
    // until it is, and the notes say so.
    bool start(std::string &error, const std::function<bool()> &stopRequested);
    // Queues a row of `station` for its temperatures topic, and says the station's
    // status when it changed: online when the module answered, offline when not.
    void publish(int station, const std::string &payload, bool answered);
    // Announces a module that answered to Home Assistant, when discovery was asked
    // for: its channels' configurations go out (again), retained.
    void describe(const ModuleFound &module);
    // What happened since the last call, for stderr: the broker lost and back, a full
    // queue, rows the broker refused. Also says the statuses and configurations again
    // on a connection that came back, for a broker that lost its retained messages,
    // and the configurations after Home Assistant's birth message.
    std::vector<std::string> takeNotes();

    struct Ending
    {
        std::size_t unpublished = 0; // rows the broker never took, the refused included
        std::size_t refused = 0;     // of those, the rows the broker refused
        std::size_t statusesRefused = 0;
        std::size_t configsRefused = 0; // Home Assistant's discovery configurations
        std::vector<std::string> notes;
    };
    // Waits for the queued rows (kDrainWait), says "offline" for each station and the
    // logger (kStatusWait) and closes; when the statuses were not all acknowledged the
    // connection is cut without a goodbye, so that the broker publishes the will.
    Ending finish();

    // The rows waiting for an acknowledgement.
    std::size_t queued() const;
    // The broker is connected.
    bool connected() const;

    void linkAnswered(bool accepted, const std::string &why) override;
    void linkLost(const std::string &why) override;
    void linkFailed(const std::string &why) override;
    void linkAcknowledged(int messageId, const std::string &refusal) override;
    void linkSubscribed(const std::string &topic, const std::string &refusal) override;
    void linkReceived(const std::string &topic, const std::string &payload) override;

private:
    struct QueuedRow
    {
        int station = 0;
        SteadyTime taken;
    };
    // A retained topic, a status or a discovery configuration: what it should say,
    // and what went out last.
    struct Retained
    {
        bool config = false;
        // A configuration: of the module that answers at this station now, if current;
        // only those are said again (a module gone from the line is not brought back).
        int station = 0;
        bool current = false;
        std::string wanted;
        std::optional<std::string> said;
        std::optional<int> inFlight; // the message saying it, until acknowledged
        bool refused = false;        // the broker refused the last one
    };

    void sayStatus(const std::string &topic, const char *status);
    // A configuration goes out even when it says what it said before: Home
    // Assistant may have lost it.
    void sayConfig(const std::string &topic, const std::string &payload, int station);
    // The configurations of `station` belong to no module that answers there now.
    void retireConfigs(int station);
    void sayRetained(const std::string &topic, const std::string &payload, bool config);
    void sayRetainedAgain();
    void note(std::string text);
    // Waits, looking at the link's news, until `done` or `deadline`.
    void waitUntil(SteadyTime deadline, const std::function<bool()> &done);
    // When the oldest row still waiting for the broker was taken; now if none waits.
    SteadyTime oldestQueuedLocked() const;
    void noteRefusal(const std::string &kind,
                     const std::string &what,
                     const std::string &topic,
                     const std::string &refusal);
    bool statusesSettledLocked() const;
    void close();

    Setup m_setup;
    MqttLinkMaker m_makeLink;
    Clock &m_clock;
    mutable std::mutex m_mutex;
    std::unique_ptr<MqttLink> m_link;
    bool m_started = false;
    bool m_up = false;
    bool m_answered = false;                    // the broker answered at least once
    std::string m_refusal;                      // why the broker refused the connection, if it did
    std::string m_failure;                      // why a TLS handshake failed, if it did
    std::string m_unreachable;                  // why the first connection failed, if it did
    bool m_reached = false;                     // the broker accepted a connection of this log
    bool m_sayAgain = false;                    // came back: the statuses are to be said again
    bool m_birth = false;                       // Home Assistant started: configurations again
    bool m_ending = false;                      // finish() said offline: no status changes now
    std::map<int, QueuedRow> m_queued;          // rows waiting for a PUBACK, by message id
    std::map<std::string, Retained> m_retained; // by topic
    std::map<int, std::string> m_retainedIds;   // message id of one in flight: its topic
    // From the first row the broker did not acknowledge before it was lost.
    std::optional<SteadyTime> m_outageSince;
    std::size_t m_outageRows = 0;   // rows held since then
    std::size_t m_dropped = 0;      // not queued: the queue was full, or the link refused
    std::size_t m_droppedNoted = 0; // of m_dropped, said already
    bool m_full = false;
    std::size_t m_refused = 0; // rows the broker answered with a refusal
    std::size_t m_statusesRefused = 0;
    std::size_t m_configsRefused = 0;
    std::set<std::string> m_refusalsSaid; // kinds of message and reasons said already
    std::vector<std::string> m_notes;
};

} // namespace tqm::ctl
