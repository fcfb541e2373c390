// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqttpublisher.h"

#include "timetext.h"

#include <algorithm>
#include <utility>

namespace tqm::ctl {

namespace {

// Counts with the right noun for notes: 1 gives "1 row", 0 gives "0 rows".
std::string rowsText(std::size_t rows)
{
    return std::to_string(rows) + (rows == 1 ? " row" : " rows");
}

} // namespace

// Only a reference to the clock is kept, so the clock must outlive the publisher; no link exists
// until start.
MqttPublisher::MqttPublisher(Setup setup, MqttLinkMaker makeLink, Clock &clock)
    : m_setup(std::move(setup))
    , m_makeLink(std::move(makeLink))
    , m_clock(clock)
{}

MqttPublisher::~MqttPublisher()
{
    // A publisher destroyed without finish still closes its links; after finish, closeAll finds
    // every link pointer already moved out and closes nothing.
    closeAll();
}

bool MqttPublisher::start(std::string &error, const std::function<bool()> &stopRequested)
{
    const std::string where = m_setup.target.where();
    m_links.reserve(m_setup.stations.size()); // the links' threads find theirs by index
    for (std::size_t index = 0; index < m_setup.stations.size(); ++index) {
        const int station = m_setup.stations[index];
        // Each station gets its own client id and will: a base of "tqm" and station 3 give
        // "tqm-3", with a retained "offline" on station 3's status topic.
        MqttLinkSettings settings{m_setup.target,
                                  m_setup.password,
                                  m_setup.caFile,
                                  m_setup.clientIdBase + '-' + std::to_string(station),
                                  {m_setup.target.statusTopic(station), kOffline, true},
                                  m_setup.keepAlive};
        Link link;
        link.station = station;
        // The link number given to the maker is the station's position in m_links, the index every
        // event callback passes to m_links.at.
        link.link = m_makeLink(settings, static_cast<int>(index), *this);
        // The reference is to the link object itself, which stays in place when the Link holding
        // its unique_ptr moves into m_links.
        MqttLink &connecting = *link.link;
        {
            const std::lock_guard lock(m_mutex);
            m_links.push_back(std::move(link));
        }
        // Outside the lock: the link's thread may report at once.
        std::string why;
        // On failure, the links made so far stay in m_links and are closed later by finish or the
        // destructor.
        if (!connecting.connect(why)) {
            error = "cannot reach the MQTT broker at " + where + ": " + why;
            return false;
        }
    }
    // waitUntil runs this predicate under m_mutex, so the callbacks cannot change refusal, failure
    // or m_linksUp while it reads them. It ends early on the first refusal or failure, once every
    // link is up, or on a stop request.
    waitUntil(m_clock.now() + kConnectWait, [&] {
        const bool failed = std::any_of(m_links.begin(), m_links.end(), [](const Link &link) {
            return !link.refusal.empty() || !link.failure.empty();
        });
        return failed || m_linksUp == m_links.size() || stopRequested();
    });
    const std::lock_guard lock(m_mutex);
    // Links are checked in order, refusal before failure, so the first link with either decides
    // the message.
    for (const Link &link : m_links) {
        if (!link.refusal.empty()) {
            error = "the MQTT broker at " + where + " refused the connection: " + link.refusal;
            return false;
        }
        if (!link.failure.empty()) {
            error = "cannot reach the MQTT broker at " + where + ": " + link.failure;
            return false;
        }
    }
    // The wait ran out or was stopped; stopRequested is asked again to choose the message.
    if (m_linksUp < m_links.size()) {
        error = stopRequested() ? "stopped while connecting to the MQTT broker at " + where
                                : "no answer from the MQTT broker at " + where + " within "
                                      + durationText(kConnectWait);
        return false;
    }
    // From here on, a lost link opens an outage, refusals and failures become notes, and a
    // reconnect marks sayOnline.
    m_started = true;
    for (Link &link : m_links)
        sayStatus(link, kOnline);
    return true;
}

void MqttPublisher::publish(int station, const std::string &payload)
{
    const std::lock_guard lock(m_mutex);
    // A row for a station without a link is dropped without a note or a count.
    Link *link = linkOf(station);
    if (!link)
        return;
    // The limit covers all stations together. Only the first drop writes a note; later drops are
    // counted until takeNotes finds room again.
    if (queuedLocked() >= kQueueLimit) {
        if (!m_full)
            note("the queue for the MQTT broker is full (" + rowsText(kQueueLimit)
                 + "): rows are not published until the broker takes some; --csv keeps them");
        m_full = true;
        ++m_dropped;
        return;
    }
    std::string why;
    // Rows are sent unretained. A row the link itself will not take is noted at once and also
    // added to m_droppedNoted, so the full-queue note does not count it a second time.
    const auto id = link->link->publish({m_setup.target.temperaturesTopic(station), payload, false},
                                        why);
    if (!id) {
        note("a row of station " + std::to_string(station) + " was not published: " + why);
        ++m_dropped;
        ++m_droppedNoted;
        return;
    }
    // The row waits under its message id until linkAcknowledged erases it; the time taken is what
    // an outage is dated from.
    link->queued.emplace(*id, m_clock.now());
    if (m_outageSince)
        ++m_outageRows;
}

std::vector<std::string> MqttPublisher::takeNotes()
{
    const std::lock_guard lock(m_mutex);
    // Online statuses for links that came back are published here, on the caller's thread, and not
    // inside linkAnswered.
    sayOnlineWhereBack();
    // With m_dropped at 130 and m_droppedNoted at 10, the note says "120 rows were not published".
    if (m_full && queuedLocked() < kQueueLimit) {
        m_full = false;
        note(rowsText(m_dropped - m_droppedNoted)
             + " were not published while the queue for the MQTT broker was full");
        m_droppedNoted = m_dropped;
    }
    return std::exchange(m_notes, {});
}

MqttPublisher::Ending MqttPublisher::finish()
{
    waitUntil(m_clock.now() + kDrainWait, [this] { return queuedLocked() == 0; });
    {
        const std::lock_guard lock(m_mutex);
        for (Link &link : m_links) {
            // saidOffline records whether the link took the "offline" message; closeAll relies on
            // it to choose between a goodbye and the will.
            if (link.up) {
                sayStatus(link, kOffline);
                link.saidOffline = link.statusId.has_value();
            }
        }
    }
    // A link lost during this wait no longer holds it up, because only up links with a pending
    // status are waited for.
    waitUntil(m_clock.now() + kStatusWait, [this] {
        return std::none_of(m_links.begin(), m_links.end(), [](const Link &link) {
            return link.up && link.statusId;
        });
    });
    Ending ending;
    {
        const std::lock_guard lock(m_mutex);
        // Rows still waiting, rows never queued and rows refused make up the total; refused is
        // also reported on its own as a part of it.
        ending.unpublished = queuedLocked() + m_dropped + m_refused;
        ending.refused = m_refused;
        ending.statusesRefused = m_statusesRefused;
        ending.notes = std::exchange(m_notes, {});
    }
    // Closing happens after the lock is released, because a link may be waiting for that lock
    // while close waits for the link's thread.
    closeAll();
    return ending;
}

std::size_t MqttPublisher::queued() const
{
    const std::lock_guard lock(m_mutex);
    return queuedLocked();
}

void MqttPublisher::linkAnswered(int index, bool accepted, const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    Link &link = m_links.at(static_cast<std::size_t>(index));
    link.answered = true;
    if (!accepted) {
        // Before start, the refusal is only kept for start to report. After start, a note is
        // written only when the reason changes, so a link refused on every retry gives one note.
        if (m_started && link.refusal != why)
            note("the MQTT broker at " + m_setup.target.where()
                 + " refused the connection of station " + std::to_string(link.station) + ": "
                 + why);
        link.refusal = why;
        return;
    }
    // An acceptance clears the old reasons, so the next refusal or failure is compared against
    // nothing and is noted.
    link.refusal.clear();
    link.failure.clear();
    // An acceptance for a link that is already up must not count it a second time in m_linksUp.
    if (link.up)
        return;
    link.up = true;
    // A broker that lost its retained messages (restarted without persistence) is
    // told "online" again.
    link.sayOnline = m_started;
    // The "back" note waits until every link is up again. With three stations, it is said when the
    // third one reconnects.
    if (++m_linksUp == m_links.size() && m_outageSince) {
        // Counted from the first row the broker did not acknowledge: a broker that
        // froze is noticed only after the keepalive, but held rows from its freeze on.
        note("the MQTT broker at " + m_setup.target.where() + " is back after "
             + durationText(std::chrono::duration_cast<Micros>(m_clock.now() - *m_outageSince))
             + "; " + rowsText(m_outageRows) + " read meanwhile go out now");
        m_outageSince.reset();
        m_outageRows = 0;
    }
}

void MqttPublisher::linkLost(int index, const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    Link &link = m_links.at(static_cast<std::size_t>(index));
    if (!m_started && !link.answered)
        link.failure = why; // the first connection failed before the broker answered
    // Only a link that was up counts down m_linksUp.
    if (!link.up)
        return;
    link.up = false;
    --m_linksUp;
    // Only the first loss after start opens an outage; further losses join it.
    if (!m_started || m_outageSince)
        return;
    // The outage is dated from the oldest row still waiting, or from now if none waits, and the
    // rows waiting then are the first counted.
    m_outageSince = oldestQueuedLocked();
    m_outageRows = queuedLocked();
    note("lost the MQTT broker at " + m_setup.target.where() + " (" + why
         + "); rows are queued, up to " + std::to_string(kQueueLimit)
         + ", and published when it is back");
}

void MqttPublisher::linkFailed(int index, const std::string &why)
{
    const std::lock_guard lock(m_mutex);
    Link &link = m_links.at(static_cast<std::size_t>(index));
    // After start, only a change of reason is noted; the reason stored before start is the one
    // start reports.
    if (m_started && link.failure != why)
        note("the connection of station " + std::to_string(link.station) + " to the MQTT broker at "
             + m_setup.target.where() + " failed: " + why);
    link.failure = why;
}

void MqttPublisher::linkAcknowledged(int index, int messageId, const std::string &refusal)
{
    const std::lock_guard lock(m_mutex);
    Link &link = m_links.at(static_cast<std::size_t>(index));
    const std::string station = std::to_string(link.station);
    // A status that is not waiting has an empty statusId, which never equals a message id, so
    // matching is by id only.
    if (link.statusId == messageId) {
        link.statusId.reset();
        // Only the latest status's outcome is kept; a refused "offline" makes closeAll leave the
        // will to the broker.
        link.statusRefused = !refusal.empty();
        if (refusal.empty())
            return;
        ++m_statusesRefused;
        noteRefusal("the status of station " + station,
                    m_setup.target.statusTopic(link.station),
                    refusal);
        return;
    }
    // erase returns 0 when no queued row has this id.
    if (link.queued.erase(messageId) == 0 || refusal.empty())
        return; // a second acknowledgement of a row sent again, or a row delivered
    ++m_refused;
    noteRefusal("a row of station " + station,
                m_setup.target.temperaturesTopic(link.station),
                refusal);
}

// Said when it happens, once for each reason: the rows go on being refused, counted.
void MqttPublisher::noteRefusal(const std::string &what,
                                const std::string &topic,
                                const std::string &refusal)
{
    // Only the last reason is kept, so repeats of one reason, for rows and statuses alike, give a
    // single note, while two reasons in turn give a note each time.
    if (refusal == m_lastRefusal)
        return;
    m_lastRefusal = refusal;
    note("the MQTT broker at " + m_setup.target.where() + " refused " + what + " on " + topic + " ("
         + refusal
         + "): it is not published, and the log will end with exit code 11; does an "
           "access rule of the broker deny the topic?");
}

MqttPublisher::Link *MqttPublisher::linkOf(int station)
{
    // A station listed twice in the setup sends all its rows through the first matching link.
    const auto found = std::find_if(m_links.begin(), m_links.end(), [station](const Link &link) {
        return link.station == station;
    });
    return found == m_links.end() ? nullptr : &*found;
}

void MqttPublisher::sayStatus(Link &link, const char *status)
{
    std::string why;
    // Statuses are retained. A status the link refuses leaves statusId empty, which also ends
    // finish's wait for that link.
    link.statusId = link.link->publish({m_setup.target.statusTopic(link.station), status, true},
                                       why);
    if (!link.statusId)
        note("the status of station " + std::to_string(link.station) + " was not published: " + why);
}

void MqttPublisher::sayOnlineWhereBack()
{
    for (Link &link : m_links) {
        if (link.sayOnline && link.up) {
            link.sayOnline = false;
            sayStatus(link, kOnline);
        }
    }
}

void MqttPublisher::note(std::string text)
{
    // Callers hold m_mutex; takeNotes and finish hand the notes over.
    m_notes.push_back(std::move(text));
}

void MqttPublisher::waitUntil(SteadyTime deadline, const std::function<bool()> &done)
{
    // The lock is held only while done runs, so the links can report between polls. With 250 ms
    // left, this sleeps 100 ms, 100 ms and then 50 ms.
    while (true) {
        {
            const std::lock_guard lock(m_mutex);
            if (done())
                return;
        }
        const SteadyTime now = m_clock.now();
        if (now >= deadline)
            return;
        m_clock.sleepUntil(std::min<SteadyTime>(deadline, now + kPollInterval));
    }
}

std::size_t MqttPublisher::queuedLocked() const
{
    // Callers hold m_mutex; this total over all stations is what kQueueLimit is checked against.
    std::size_t rows = 0;
    for (const Link &link : m_links)
        rows += link.queued.size();
    return rows;
}

SteadyTime MqttPublisher::oldestQueuedLocked() const
{
    // Starting from now means that an empty queue gives now.
    SteadyTime oldest = m_clock.now();
    for (const Link &link : m_links) {
        for (const auto &[id, taken] : link.queued)
            oldest = std::min(oldest, taken);
    }
    return oldest;
}

void MqttPublisher::closeAll()
{
    // Each link is moved out under the lock together with its goodbye decision, and closed after
    // the lock is released.
    std::vector<std::pair<std::unique_ptr<MqttLink>, bool>> closing;
    {
        const std::lock_guard lock(m_mutex);
        for (Link &link : m_links) {
            // Once started, only an acknowledged "offline" makes the will unneeded.
            const bool goodbye = m_started ? link.up && link.saidOffline && !link.statusId
                                                 && !link.statusRefused
                                           : link.up;
            // Before start, no status has been published, so any link that is up says goodbye.
            if (link.link)
                closing.emplace_back(std::move(link.link), goodbye);
        }
    }
    // Outside the lock: closing waits for the link's thread, which may be waiting
    // for the lock to report.
    for (auto &[link, goodbye] : closing) {
        link->close(goodbye);
        // Each link is destroyed as soon as it has closed.
        link.reset();
    }
}

} // namespace tqm::ctl
