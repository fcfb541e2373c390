// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttpublisher.h"

#include "output/timetext.h"

#include <algorithm>
#include <utility>

namespace tqm::ctl {

namespace {

std::string rowsText(std::size_t rows)
{
    return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

} // namespace

MqttPublisher::MqttPublisher(Setup setup, MqttLinkMaker makeLink, Clock &clock)
    : m_setup(std::move(setup))
    , m_makeLink(std::move(makeLink))
    , m_clock(clock)
{}

MqttPublisher::~MqttPublisher()
{
    // A publisher destroyed without finish() has m_ending still false, so once started close()
    // passes no goodbye and the broker's will marks the logger offline.
    close();
}

bool MqttPublisher::start(std::string &error, const std::function<bool()> &stopRequested)
{
    const MqttTarget &target = m_setup.target;
    const std::string where = target.where();
    // The will is the logger's status topic set to kOffline; the closing empty braces leave the
    // subscriptions empty until discovery adds Home Assistant's birth topic.
    MqttLinkSettings settings{target,
                              m_setup.password,
                              m_setup.caFile,
                              m_setup.clientId,
                              {target.loggerStatusTopic(), kOffline, true},
                              m_setup.keepAlive,
                              {}};
    if (m_setup.discovery)
        settings.subscriptions.push_back(birthTopic(m_setup.discovery->prefix));
    // The link reports back through this object's link* methods, each of which takes m_mutex; they
    // fill m_refusal, m_failure, m_unreachable and m_up, which the wait below reads.
    m_link = m_makeLink(settings, *this);
    std::string why;
    // Only a connect that got under way is waited for: the wait ends on a refusal, a TLS failure,
    // a loss before any answer, an acceptance or a stop request, else after kConnectWait. A
    // connect that fails at once leaves `why` set and goes straight to the checks.
    if (m_link->connect(why)) {
        waitUntil(m_clock.now() + kConnectWait, [&] {
            return !m_refusal.empty() || !m_failure.empty() || !m_unreachable.empty() || m_up
                   || stopRequested();
        });
    }
    // waitUntil holds the lock only around each check, so the lock is taken again here before
    // reading what the callbacks set.
    const std::lock_guard lock(m_mutex);
    if (!m_refusal.empty()) {
        error = "the MQTT broker at " + where + " refused the connection: " + m_refusal;
        return false;
    }
    if (!m_failure.empty()) {
        error = "cannot reach the MQTT broker at " + where + ": " + m_failure;
        return false;
    }
    // Checked after the refusal and the failure, so a fault of the setup is reported even when a
    // stop came at the same time.
    if (stopRequested()) {
        error = "stopped while connecting to the MQTT broker at " + where;
        return false;
    }
    // Set before sayStatus and before any later callback: linkAnswered, linkLost and linkFailed
    // decide their notes by m_started. While down, sayStatus only records "online" as wanted; it
    // goes out from takeNotes once the broker is up.
    m_started = true;
    sayStatus(target.loggerStatusTopic(), kOnline);
    if (m_up)
        return true;
    // Not reached: down, or still starting after a power cut. The link goes on trying.
    if (why.empty())
        why = !m_unreachable.empty() ? m_unreachable
                                     : "no answer within " + durationText(kConnectWait);
    // The outage counts from here; linkAnswered reports its length and the rows held meanwhile.
    m_outageSince = m_clock.now();
    note("cannot reach the MQTT broker at " + where + " (" + why
         + "); the log goes on, and its rows wait in the queue, up to "
         + std::to_string(m_setup.queueLimit) + ", until the broker is reached");
    return true;
}

void MqttPublisher::publish(int station, const std::string &payload, bool answered)
{
    const std::lock_guard lock(m_mutex);
    // A row of a station outside the setup is ignored entirely, its status included.
    if (std::find(m_setup.stations.begin(), m_setup.stations.end(), station)
        == m_setup.stations.end())
        return;
    const MqttTarget &target = m_setup.target;
    // Only the first row dropped in a full spell is noted. takeNotes reports the count once the
    // queue is below the limit again.
    if (m_queued.size() >= m_setup.queueLimit) {
        if (!m_full)
            note("the queue for the MQTT broker is full (" + rowsText(m_setup.queueLimit)
                 + "): rows are not published until the broker takes some; --csv keeps them");
        m_full = true;
        ++m_dropped;
    } else {
        std::string why;
        // Rows go out unretained; the message id keys m_queued until linkAcknowledged removes it.
        const auto id = m_link->publish({target.temperaturesTopic(station), payload, false}, why);
        if (id) {
            m_queued[*id] = {station, m_clock.now()};
            if (m_outageSince)
                ++m_outageRows;
        } else {
            note("a row of station " + std::to_string(station) + " was not published: " + why);
            // A row the link refuses counts in m_dropped and m_droppedNoted alike, since it was
            // noted here: after 2 such rows and then 7 dropped by a full queue, takeNotes says "7
            // rows".
            ++m_dropped;
            ++m_droppedNoted;
        }
    }
    // A module that did not answer has its configurations retired, so no reconnect or birth
    // message says them again.
    if (!answered)
        retireConfigs(station);
    // sayRetained sends only what changed, so rows that keep the same answered state send no
    // status.
    sayStatus(target.statusTopic(station), answered ? kOnline : kOffline);
}

void MqttPublisher::describe(const ModuleFound &module)
{
    const std::lock_guard lock(m_mutex);
    if (!m_setup.discovery)
        return;
    // Retiring first and then marking current each configuration that goes out leaves retired any
    // topic of an earlier module at this station that the new one does not reuse.
    retireConfigs(module.station);
    for (const MqttMessage &config : discoveryConfigs(*m_setup.discovery, m_setup.target, module))
        sayConfig(config.topic, config.payload, module.station);
}

std::vector<std::string> MqttPublisher::takeNotes()
{
    const std::lock_guard lock(m_mutex);
    // Statuses and configurations are said again here, on the caller's thread: the link's
    // callbacks only set m_sayAgain and m_birth.
    sayRetainedAgain();
    if (m_full && m_queued.size() < m_setup.queueLimit) {
        m_full = false;
        note(rowsText(m_dropped - m_droppedNoted)
             + " were not published while the queue for the MQTT broker was full");
        m_droppedNoted = m_dropped;
    }
    // Hands the notes over and leaves the list empty, so each note is returned once.
    return std::exchange(m_notes, {});
}

MqttPublisher::Ending MqttPublisher::finish()
{
    // Waits without holding the lock, so acknowledgements keep arriving; rows still queued after
    // kDrainWait count as unpublished.
    waitUntil(m_clock.now() + kDrainWait, [this] { return m_queued.empty(); });
    {
        const std::lock_guard lock(m_mutex);
        // While down no offline status is tried; the will, published by the broker, covers the
        // logger.
        if (m_up) {
            // The stations first: once the logger says offline, nothing it says counts.
            for (const int station : m_setup.stations)
                sayStatus(m_setup.target.statusTopic(station), kOffline);
            sayStatus(m_setup.target.loggerStatusTopic(), kOffline);
        }
        // From here sayRetained returns at once, so no later publish can turn a status back
        // online.
        m_ending = true;
    }
    // Ends early once every retained message in flight is acknowledged, or once the broker is
    // lost.
    waitUntil(m_clock.now() + kStatusWait, [this] { return !m_up || m_retainedIds.empty(); });
    Ending ending;
    {
        const std::lock_guard lock(m_mutex);
        // For example 3 rows still queued, 10 never queued and 2 refused give 15 unpublished.
        ending.unpublished = m_queued.size() + m_dropped + m_refused;
        ending.refused = m_refused;
        ending.statusesRefused = m_statusesRefused;
        ending.configsRefused = m_configsRefused;
        ending.notes = std::exchange(m_notes, {});
    }
    // close() takes the lock itself, so it runs after the block above has released it.
    close();
    return ending;
}

std::size_t MqttPublisher::queued() const
{
    const std::lock_guard lock(m_mutex);
    return m_queued.size();
}

bool MqttPublisher::connected() const
{
    const std::lock_guard lock(m_mutex);
    return m_up;
}

void MqttPublisher::linkAnswered(bool accepted, const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    // Once set, linkLost no longer records m_unreachable for start().
    m_answered = true;
    if (!accepted) {
        // Before the start, start() reports the refusal as its error; after it, a link that keeps
        // retrying with the same refusal adds one note only.
        if (m_started && m_refusal != why)
            note("the MQTT broker at " + m_setup.target.where() + " refused the connection: " + why);
        m_refusal = why;
        return;
    }
    // An acceptance clears both reasons, so the next refusal or failure is noted even when it
    // repeats an earlier one.
    m_refusal.clear();
    m_failure.clear();
    if (m_up)
        return;
    m_up = true;
    // A broker that lost its retained messages (restarted without persistence) is
    // told the statuses again; one reached only after the start, for the first time.
    m_sayAgain = m_started;
    // m_sayAgain is set only after the start, when statuses had been said; firstTime tells "is
    // reached" from "is back".
    const bool firstTime = !std::exchange(m_reached, true);
    // No outage counted, as with an acceptance during start's wait: nothing to report.
    if (!m_outageSince)
        return;
    // Counted from the first row the broker did not acknowledge: a broker that froze
    // is noticed only after the keepalive, but held rows from its freeze on.
    note("the MQTT broker at " + m_setup.target.where() + (firstTime ? " is reached" : " is back")
         + " after "
         + durationText(std::chrono::duration_cast<Micros>(m_clock.now() - *m_outageSince)) + "; "
         + rowsText(m_outageRows) + " read meanwhile go out now");
    m_outageSince.reset();
    m_outageRows = 0;
}

void MqttPublisher::linkLost(const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    // Only a loss before the start and before any answer gives start() its reason.
    if (!m_started && !m_answered)
        m_unreachable = why; // the first connection failed before the broker answered
    if (!m_up)
        return;
    m_up = false;
    // A loss before the start is start's to report; an outage already counted keeps its beginning.
    if (!m_started || m_outageSince)
        return;
    // Dated from the oldest unacknowledged row: with the oldest row taken at 100 s and the loss
    // seen at 130 s, the outage counts from 100 s, and every row still queued counts as held.
    m_outageSince = oldestQueuedLocked();
    m_outageRows = m_queued.size();
    note("lost the MQTT broker at " + m_setup.target.where() + " (" + why
         + "); rows are queued, up to " + std::to_string(m_setup.queueLimit)
         + ", and published when it is back");
}

void MqttPublisher::linkFailed(const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    // After the start, a failure is noted only when its reason differs from the last one.
    if (m_started && m_failure != why)
        note("the connection to the MQTT broker at " + m_setup.target.where() + " failed: " + why);
    m_failure = why;
}

void MqttPublisher::linkAcknowledged(int messageId, const std::string &refusal)
{
    const std::lock_guard lock(m_mutex);
    // A message id is looked up among the retained messages first, then among the rows.
    if (const auto retained = m_retainedIds.find(messageId); retained != m_retainedIds.end()) {
        const std::string topic = retained->second;
        m_retainedIds.erase(retained);
        Retained &said = m_retained[topic];
        said.inFlight.reset();
        // statusesSettledLocked reads this flag for statuses, so one refused offline status keeps
        // close() from a goodbye.
        said.refused = !refusal.empty();
        if (!said.refused)
            return;
        // Every refusal is counted; noteRefusal says only the first of each kind and reason.
        if (said.config) {
            ++m_configsRefused;
            noteRefusal("config", "a discovery configuration", topic, refusal);
        } else {
            ++m_statusesRefused;
            noteRefusal("status", "a status", topic, refusal);
        }
        return;
    }
    const auto row = m_queued.find(messageId);
    if (row == m_queued.end())
        return; // a second acknowledgement of a row sent again
    const int station = row->second.station;
    m_queued.erase(row);
    if (refusal.empty())
        return;
    // A refused row leaves m_queued, so finish() adds m_refused to count it as unpublished.
    ++m_refused;
    noteRefusal("row",
                "a row of station " + std::to_string(station),
                m_setup.target.temperaturesTopic(station),
                refusal);
}

// Without the subscription the log goes on: the configurations stay retained on the
// broker, and only one that lost them would leave Home Assistant without them.
void MqttPublisher::linkSubscribed(const std::string &topic, const std::string &refusal)
{
    const std::lock_guard lock(m_mutex);
    // Shares m_refusalsSaid with noteRefusal under its own "subscription: " key, so each reason is
    // said once.
    if (refusal.empty() || !m_refusalsSaid.insert("subscription: " + refusal).second)
        return;
    note("the MQTT broker at " + m_setup.target.where() + " refused the subscription to " + topic
         + " (" + refusal
         + "): the discovery configurations are not published again when Home Assistant starts");
}

void MqttPublisher::linkReceived(const std::string &topic, const std::string &payload)
{
    const std::lock_guard lock(m_mutex);
    // takeNotes acts on the flag, sending every current configuration again.
    if (m_setup.discovery && topic == birthTopic(m_setup.discovery->prefix)
        && payload == kBirthPayload)
        m_birth = true;
}

// Said when it happens, once for each kind of message and reason: what follows is
// refused as well, and counted.
void MqttPublisher::noteRefusal(const std::string &kind,
                                const std::string &what,
                                const std::string &topic,
                                const std::string &refusal)
{
    // The key joins kind and reason, so the first row refused with reason R is said and later rows
    // refused with R are only counted; a status refused with R is still said once.
    if (!m_refusalsSaid.insert(kind + ": " + refusal).second)
        return;
    note("the MQTT broker at " + m_setup.target.where() + " refused " + what + " on " + topic + " ("
         + refusal
         + "): it is not published, and the log will end with exit code 11; does an access "
           "rule of the broker deny the topic?");
}

void MqttPublisher::sayStatus(const std::string &topic, const char *status)
{
    sayRetained(topic, status, false);
}

void MqttPublisher::sayConfig(const std::string &topic, const std::string &payload, int station)
{
    // Forgetting what went out forces a send even when the payload is unchanged.
    Retained &config = m_retained[topic];
    config.said.reset();
    config.station = station;
    config.current = true;
    sayRetained(topic, payload, true);
}

void MqttPublisher::retireConfigs(int station)
{
    // Only configurations of the station are retired; statuses stay as they are.
    for (auto &[topic, retained] : m_retained) {
        if (retained.config && retained.station == station)
            retained.current = false;
    }
}

// A retained message goes out when it changes and the broker is there; one wanted
// meanwhile waits for the connection, and only the last one wanted goes out then.
void MqttPublisher::sayRetained(const std::string &topic, const std::string &payload, bool config)
{
    Retained &said = m_retained[topic];
    if (m_ending)
        return;
    said.config = config;
    said.wanted = payload;
    // While down only what is wanted is stored, and the last one stored goes out once
    // sayRetainedAgain runs on a connection; a payload equal to what went out last is not sent
    // again.
    if (!m_up || said.said == said.wanted)
        return;
    std::string why;
    const auto id = m_link->publish({topic, said.wanted, true}, why);
    // `said` keeps its old value, so the next sayRetainedAgain while up tries this payload again.
    if (!id) {
        note(std::string(config ? "the discovery configuration " : "the status ") + topic
             + " was not published: " + why);
        return;
    }
    // The superseded message's id is no longer matched to this topic, so its acknowledgement does
    // not touch the new state.
    if (said.inFlight)
        m_retainedIds.erase(*said.inFlight); // what it said is no longer of interest
    said.said = said.wanted;
    said.inFlight = *id;
    said.refused = false;
    m_retainedIds[*id] = topic;
}

void MqttPublisher::sayRetainedAgain()
{
    // Nothing is sent while down or after finish() said offline.
    if (m_ending || !m_up)
        return;
    for (auto &[topic, said] : m_retained) {
        if (said.config && !said.current)
            continue; // its module left the station: Home Assistant is not told of it again
        // After a reconnect every status and current configuration is sent again; after a birth
        // message only the configurations.
        if (m_sayAgain || (m_birth && said.config))
            said.said.reset();
        // A copy, since sayRetained assigns its payload argument to this very entry's wanted.
        const std::string wanted = said.wanted;
        sayRetained(topic, wanted, said.config);
    }
    // Both requests are met by one pass and then cleared.
    m_sayAgain = false;
    m_birth = false;
}

void MqttPublisher::note(std::string text)
{
    m_notes.push_back(std::move(text));
}

void MqttPublisher::waitUntil(SteadyTime deadline, const std::function<bool()> &done)
{
    // done() runs under the lock, but the lock is released while sleeping so the link's callbacks
    // can report; checks come every kPollInterval, about 100 of them in a 10 s wait.
    while (true) {
        {
            const std::lock_guard lock(m_mutex);
            if (done())
                return;
        }
        const SteadyTime now = m_clock.now();
        if (now >= deadline)
            return;
        // The sleep never goes past the deadline.
        m_clock.sleepUntil(std::min<SteadyTime>(deadline, now + kPollInterval));
    }
}

SteadyTime MqttPublisher::oldestQueuedLocked() const
{
    // Starting from now makes an empty queue give now.
    SteadyTime oldest = m_clock.now();
    for (const auto &[id, row] : m_queued)
        oldest = std::min(oldest, row.taken);
    return oldest;
}

bool MqttPublisher::statusesSettledLocked() const
{
    // Settled means connected, no retained message awaiting its acknowledgement and no status
    // refused; a refused configuration does not count.
    return m_up && m_retainedIds.empty()
           && std::none_of(m_retained.begin(), m_retained.end(), [](const auto &entry) {
                  return !entry.second.config && entry.second.refused;
              });
}

void MqttPublisher::close()
{
    // Moving the link out leaves m_link null, so a second call, as from the destructor after
    // finish(), does nothing.
    std::unique_ptr<MqttLink> link;
    bool goodbye = false;
    {
        const std::lock_guard lock(m_mutex);
        // Once started, only acknowledged offline statuses make the will unneeded.
        goodbye = m_started ? m_ending && statusesSettledLocked() : m_up;
        link = std::move(m_link);
    }
    // Outside the lock: closing waits for the link's thread, which may be waiting for
    // the lock to report.
    if (link)
        link->close(goodbye);
}

} // namespace tqm::ctl
