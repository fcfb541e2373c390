// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mosquittolink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace tqm::ctl {

namespace {

// The library is set up once, with the first link, and shut down in order when the
// program ends, after every link is gone.
class Library
{
public:
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
};

void useLibrary()
{
    static const Library library;
}

// An MQTT 5 reason code as the user reads it: "not authorized".
std::string reasonText(int reason)
{
    std::string text = mosquitto_reason_string(reason);
    if (!text.empty())
        text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text;
}

// What the broker's refusal of a connection means, for the user.
std::string refusalText(int reason)
{
    std::string text = reasonText(reason);
    if (reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED)
        text += " (check the user and the password)";
    return text;
}

std::string errorText(int code, int savedErrno, const MqttTarget &target)
{
    switch (code) {
    case MOSQ_ERR_ERRNO:
        return std::strerror(savedErrno);
    case MOSQ_ERR_EAI:
        return "cannot resolve " + target.host;
    case MOSQ_ERR_TLS:
        return "the TLS handshake failed: does the broker's certificate name " + target.host
               + ", signed by the authority of --mqtt-ca or of the system?";
    case MOSQ_ERR_CONN_LOST:
        return "the connection was lost";
    case MOSQ_ERR_KEEPALIVE:
        return "no sign of life within the keepalive";
    default:
        // A broker that ends the connection says why with an MQTT 5 reason code.
        return code >= MQTT_RC_UNSPECIFIED ? "the broker ended the connection: " + reasonText(code)
                                           : mosquitto_strerror(code);
    }
}

} // namespace

MosquittoLink::MosquittoLink(MqttLinkSettings settings, MqttLinkEvents &events)
    : m_settings(std::move(settings))
    , m_events(events)
{
    useLibrary();
}

MosquittoLink::~MosquittoLink()
{
    close(false);
}

MqttLinkMaker MosquittoLink::maker()
{
    return [](const MqttLinkSettings &settings, MqttLinkEvents &events) {
        return std::make_unique<MosquittoLink>(settings, events);
    };
}

bool MosquittoLink::configure(std::string &error)
{
    // A clean start: the rows to deliver are kept on this side, by the library, and
    // nothing is subscribed that the broker would have to remember.
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (!m_client) {
        error = std::strerror(errno);
        return false;
    }
    mosquitto_threaded_set(m_client, true); // publish() comes from another thread
    mosquitto_connect_v5_callback_set(m_client, onConnect);
    mosquitto_disconnect_v5_callback_set(m_client, onDisconnect);
    mosquitto_publish_v5_callback_set(m_client, onPublish);
    mosquitto_subscribe_v5_callback_set(m_client, onSubscribe);
    mosquitto_message_v5_callback_set(m_client, onMessage);
    mosquitto_log_callback_set(m_client, onLog);
    // MQTT 5: the acknowledgement of each message says whether the broker took it.
    int code = mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    const MqttMessage &will = m_settings.will;
    if (code == MOSQ_ERR_SUCCESS)
        code = mosquitto_will_set(m_client,
                                  will.topic.c_str(),
                                  static_cast<int>(will.payload.size()),
                                  will.payload.data(),
                                  1,
                                  will.retain);
    const MqttTarget &target = m_settings.target;
    if (code == MOSQ_ERR_SUCCESS && !target.user.empty())
        code = mosquitto_username_pw_set(m_client,
                                         target.user.c_str(),
                                         m_settings.password ? m_settings.password->c_str()
                                                             : nullptr);
    if (code == MOSQ_ERR_SUCCESS && target.tls)
        code = m_settings.caFile ? mosquitto_tls_set(m_client,
                                                     m_settings.caFile->c_str(),
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr)
                                 : mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (code != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(code);
        return false;
    }
    return true;
}

bool MosquittoLink::connect(std::string &error)
{
    if (!configure(error))
        return false;
    const MqttTarget &target = m_settings.target;
    // Without waiting for the connection: a host that swallows it (a firewall) is
    // given up on after the publisher's own wait, not the system's two minutes.
    errno = 0;
    const int code = mosquitto_connect_async(m_client,
                                             target.host.c_str(),
                                             target.port,
                                             static_cast<int>(m_settings.keepAlive.count()));
    const bool connecting = code == MOSQ_ERR_SUCCESS;
    if (!connecting)
        error = errorText(code, errno, target);
    m_thread = std::thread([this, connecting] { run(connecting); });
    return connecting;
}

// The network thread: the library's loop while there is a connection, and a growing
// wait before each new attempt while there is none; it ends only when asked to.
void MosquittoLink::run(bool connecting)
{
    const int turn = static_cast<int>(kLoopTurn.count());
    while (!closing()) {
        if (connecting) {
            // Reads, writes, keepalive; an error means the connection is gone, and
            // the library said why through onDisconnect.
            connecting = mosquitto_loop(m_client, turn, 1) == MOSQ_ERR_SUCCESS;
            continue;
        }
        if (m_goodbye) { // the goodbye went out: nothing to reconnect to
            waitToReconnect(kReconnectDelayMax);
            continue;
        }
        const unsigned attempt = static_cast<unsigned>(++m_attempts);
        if (!waitToReconnect(std::min(kReconnectDelayFirst * attempt, kReconnectDelayMax)))
            break;
        connecting = mosquitto_reconnect_async(m_client) == MOSQ_ERR_SUCCESS;
    }
}

bool MosquittoLink::waitToReconnect(unsigned seconds)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_closing; });
}

bool MosquittoLink::closing() const
{
    const std::lock_guard lock(m_mutex);
    return m_closing;
}

std::optional<int> MosquittoLink::publish(const MqttMessage &message, std::string &error)
{
    int id = 0;
    const int code = mosquitto_publish(m_client,
                                       &id,
                                       message.topic.c_str(),
                                       static_cast<int>(message.payload.size()),
                                       message.payload.data(),
                                       1,
                                       message.retain);
    // Without a connection the library keeps the message and sends it once the
    // connection is back, in order; it says so with MOSQ_ERR_NO_CONN.
    if (code == MOSQ_ERR_SUCCESS || code == MOSQ_ERR_NO_CONN)
        return id;
    error = mosquitto_strerror(code);
    return std::nullopt;
}

void MosquittoLink::close(bool goodbye)
{
    if (!m_client)
        return;
    if (goodbye && m_accepted) {
        m_goodbye = true;
        if (mosquitto_disconnect(m_client) == MOSQ_ERR_SUCCESS) {
            const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
            while (!m_saidGoodbye && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    // The thread notices within one turn of its loop, or at once while it waits to
    // reconnect; it is never cut off in the middle of a library call.
    if (m_thread.joinable())
        m_thread.join();
    // Without a goodbye this cuts the connection, and the broker publishes the will.
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

void MosquittoLink::onConnect(mosquitto *, void *self, int reason, int, const mqtt5__property *)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    const bool accepted = reason == MQTT_RC_SUCCESS;
    link.m_accepted = accepted;
    if (accepted)
        link.m_attempts = 0;
    link.m_events.linkAnswered(accepted, accepted ? std::string() : refusalText(reason));
    if (accepted)
        link.subscribe();
}

// On the network thread, within the connection's callback: before anything else it
// reads, so that no message on the topics is missed.
void MosquittoLink::subscribe()
{
    for (const std::string &topic : m_settings.subscriptions) {
        int id = 0;
        const int code = mosquitto_subscribe(m_client, &id, topic.c_str(), 1);
        if (code != MOSQ_ERR_SUCCESS) {
            m_events.linkSubscribed(topic, mosquitto_strerror(code));
            continue;
        }
        const std::lock_guard lock(m_mutex);
        m_subscribing[id] = topic;
    }
}

void MosquittoLink::onSubscribe(
    mosquitto *, void *self, int messageId, int count, const int *granted, const mqtt5__property *)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    std::string topic;
    {
        const std::lock_guard lock(link.m_mutex);
        const auto found = link.m_subscribing.find(messageId);
        if (found == link.m_subscribing.end())
            return;
        topic = found->second;
        link.m_subscribing.erase(found);
    }
    // One topic a request: its granted QoS, or from 0x80 on why it was refused.
    const int reason = count > 0 ? granted[0] : MQTT_RC_UNSPECIFIED;
    link.m_events.linkSubscribed(topic,
                                 reason >= MQTT_RC_UNSPECIFIED ? reasonText(reason) : std::string());
}

void MosquittoLink::onMessage(mosquitto *,
                              void *self,
                              const mosquitto_message *message,
                              const mqtt5__property *)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    const auto *payload = static_cast<const char *>(message->payload);
    link.m_events.linkReceived(message->topic,
                               std::string(payload, payload ? message->payloadlen : 0));
}

void MosquittoLink::onDisconnect(mosquitto *, void *self, int code, const mqtt5__property *)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    const bool wasAccepted = link.m_accepted.exchange(false);
    if (code == MOSQ_ERR_SUCCESS && link.m_goodbye) { // the goodbye of close()
        link.m_saidGoodbye = true;
        return;
    }
    if (code == MOSQ_ERR_CONN_REFUSED && !wasAccepted)
        return; // the refusal itself came through onConnect
    link.m_events.linkLost(errorText(code, errno, link.m_settings.target));
}

// A TLS handshake that fails is only logged by the library, and the connection is
// tried again: without this, the broker would just seem not to answer.
void MosquittoLink::onLog(mosquitto *, void *self, int level, const char *text)
{
    const std::string_view message(text);
    constexpr std::string_view kTls = "OpenSSL Error";
    if (level != MOSQ_LOG_ERR || message.substr(0, kTls.size()) != kTls)
        return;
    auto &link = *static_cast<MosquittoLink *>(self);
    const std::size_t reason = message.rfind("::");
    link.m_events.linkFailed(
        "the TLS handshake failed ("
        + std::string(reason == std::string_view::npos ? message : message.substr(reason + 2))
        + "): does the broker's certificate name " + link.m_settings.target.host
        + ", signed by the authority of --mqtt-ca or of the system?");
}

void MosquittoLink::onPublish(
    mosquitto *, void *self, int messageId, int reason, const mqtt5__property *)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    // Reason codes from 0x80 on are refusals; below, the broker took the message
    // ("no matching subscribers" included).
    link.m_events.linkAcknowledged(messageId,
                                   reason >= MQTT_RC_UNSPECIFIED ? reasonText(reason)
                                                                 : std::string());
}

} // namespace tqm::ctl
