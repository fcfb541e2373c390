// SPDX-License-Identifier: GPL-3.0-or-later
// log's rows on their way to an MQTT broker: a connection a station, each with a
// retained PREFIX/<station>/status of "online" and a last will of "offline" (MQTT
// gives a connection one will), and every row as one message on
// PREFIX/<station>/temperatures at QoS 1.
//
// Nothing is lost quietly. A row is counted as queued from the moment the link takes
// it until the broker acknowledges it; while the broker is away the link keeps the
// rows in order and sends them when it is back. The queue is bounded; what does not
// fit, what the broker refuses (an access rule), and what is still unacknowledged
// when the log ends, is counted and said.
// Events from the links' own threads and the log's calls meet under one lock.
#pragma once

#include "clock.h"
#include "mqttlink.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tqm::ctl {

class MqttPublisher final : public MqttLinkEvents
{
public:
    // Rows waiting for the broker's acknowledgement, over all stations: ten minutes
    // of 32 modules at 1 s (about 10 MB), and below the 65535 message ids a
    // connection has, so that no two rows in flight share one.
    static constexpr std::size_t kQueueLimit = 20'000;
    // How long the broker may take to answer the connections at the start.
    static constexpr std::chrono::seconds kConnectWait{10};
    // At the end, how long queued rows may take to go out, and then the offline
    // status: together a few seconds, so that Ctrl-C or a service stop is not held up.
    static constexpr std::chrono::seconds kDrainWait{4};
    static constexpr std::chrono::seconds kStatusWait{1};
    // How often waits look at the links' news and at Ctrl-C.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    static constexpr const char *kOnline = "online";
    static constexpr const char *kOffline = "offline";

    struct Setup
    {
        MqttTarget target;
        std::optional<std::string> password;
        std::optional<std::string> caFile;
        std::string clientIdBase; // each station's connection adds "-<station>"
        std::vector<int> stations;
        std::chrono::seconds keepAlive = kDefaultKeepAlive;
    };

    MqttPublisher(Setup setup, MqttLinkMaker makeLink, Clock &clock);
    ~MqttPublisher() override;

    // Connects a link for each station and waits until the broker accepted them all,
    // then says "online" for each. False, with `error`, when the broker cannot be
    // reached, refuses, or does not answer within kConnectWait.
    bool start(std::string &error, const std::function<bool()> &stopRequested);
    // Queues a row of `station` for its temperatures topic.
    void publish(int station, const std::string &payload);
    // What happened since the last call, for stderr: the broker lost and back, a full
    // queue, rows the broker refused. Also says "online" again on connections that
    // came back.
    std::vector<std::string> takeNotes();

    struct Ending
    {
        std::size_t unpublished = 0; // rows the broker never took, the refused included
        std::size_t refused = 0;     // of those, the rows the broker refused
        std::size_t statusesRefused = 0;
        std::vector<std::string> notes;
    };
    // Waits for the queued rows (kDrainWait), says "offline" for each station
    // (kStatusWait) and closes; a connection whose "offline" was not acknowledged is
    // closed without a goodbye, so that the broker publishes its will instead.
    Ending finish();

    // The rows waiting for an acknowledgement.
    std::size_t queued() const;

    void linkAnswered(int link, bool accepted, const std::string &why) override;
    void linkLost(int link, const std::string &why) override;
    void linkFailed(int link, const std::string &why) override;
    void linkAcknowledged(int link, int messageId, const std::string &refusal) override;

private:
    struct Link
    {
        int station = 0;
        std::unique_ptr<MqttLink> link;
        bool up = false;
        bool answered = false;            // the broker answered at least once
        std::string refusal;              // why the broker refused it, if it did
        std::string failure;              // why it could not be made, if it could not
        bool sayOnline = false;           // came back: "online" is to be said again
        std::map<int, SteadyTime> queued; // rows waiting for a PUBACK: id, when taken
        std::optional<int> statusId;      // the status message waiting for a PUBACK
        bool saidOffline = false;
        bool statusRefused = false; // the broker refused the last status of this station
    };

    Link *linkOf(int station);
    void sayStatus(Link &link, const char *status);
    void sayOnlineWhereBack();
    void note(std::string text);
    // Waits, looking at the links' news, until `done` or `deadline`.
    void waitUntil(SteadyTime deadline, const std::function<bool()> &done);
    std::size_t queuedLocked() const;
    // When the oldest row still waiting for the broker was taken; now if none waits.
    SteadyTime oldestQueuedLocked() const;
    void noteRefusal(const std::string &what, const std::string &topic, const std::string &refusal);
    void closeAll();

    Setup m_setup;
    MqttLinkMaker m_makeLink;
    Clock &m_clock;
    mutable std::mutex m_mutex;
    std::vector<Link> m_links;
    bool m_started = false;
    std::size_t m_linksUp = 0;
    // From the first row the broker did not acknowledge before it was lost.
    std::optional<SteadyTime> m_outageSince;
    std::size_t m_outageRows = 0;   // rows held since then
    std::size_t m_dropped = 0;      // not queued: the queue was full, or the link refused
    std::size_t m_droppedNoted = 0; // of m_dropped, said already
    std::size_t m_refused = 0;      // rows the broker answered with a refusal
    std::size_t m_statusesRefused = 0;
    std::string m_lastRefusal; // said once, and again when the reason changes
    bool m_full = false;
    std::vector<std::string> m_notes;
};

} // namespace tqm::ctl
