// SPDX-License-Identifier: GPL-3.0-or-later
#include "mosquittolink.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace tqm::ctl {

namespace {

// What the broker's answer to a connection means, for the user.
std::string refusalText(int code)
{
    std::string text = mosquitto_connack_string(code);
    constexpr std::string_view kPrefix = "Connection Refused: ";
    if (text.rfind(kPrefix, 0) == 0)
        text.erase(0, kPrefix.size());
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (code == 4 || code == 5) // bad user name or password, not authorised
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
    default:
        return mosquitto_strerror(code);
    }
}

} // namespace

MosquittoLink::MosquittoLink(MqttLinkSettings settings, int index, MqttLinkEvents &events)
    : m_settings(std::move(settings))
    , m_index(index)
    , m_events(events)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
}

MosquittoLink::~MosquittoLink()
{
    close(false);
}

MqttLinkMaker MosquittoLink::maker()
{
    return [](const MqttLinkSettings &settings, int index, MqttLinkEvents &events) {
        return std::make_unique<MosquittoLink>(settings, index, events);
    };
}

bool MosquittoLink::configure(std::string &error)
{
    // A clean session: the rows to deliver are kept on this side, by the library,
    // and nothing is subscribed that the broker would have to remember.
    m_client = mosquitto_new(m_settings.clientId.c_str(), true, this);
    if (!m_client) {
        error = std::strerror(errno);
        return false;
    }
    mosquitto_connect_callback_set(m_client, onConnect);
    mosquitto_disconnect_callback_set(m_client, onDisconnect);
    mosquitto_publish_callback_set(m_client, onPublish);
    mosquitto_log_callback_set(m_client, onLog);
    mosquitto_reconnect_delay_set(m_client, kReconnectDelayFirst, kReconnectDelayMax, false);
    const MqttMessage &will = m_settings.will;
    int code = mosquitto_will_set(m_client,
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
    if (code == MOSQ_ERR_SUCCESS && target.tls) {
        if (m_settings.caFile && !std::ifstream(*m_settings.caFile)) {
            error = "cannot read the authority's certificate " + *m_settings.caFile + ": "
                    + std::strerror(errno);
            return false;
        }
        code = m_settings.caFile ? mosquitto_tls_set(m_client,
                                                     m_settings.caFile->c_str(),
                                                     nullptr,
                                                     nullptr,
                                                     nullptr,
                                                     nullptr)
                                 : mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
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
                                             kKeepAliveSeconds);
    if (code != MOSQ_ERR_SUCCESS) {
        error = errorText(code, errno, target);
        return false;
    }
    const int started = mosquitto_loop_start(m_client);
    if (started != MOSQ_ERR_SUCCESS) {
        error = mosquitto_strerror(started);
        return false;
    }
    m_looping = true;
    return true;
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
    if (goodbye && m_looping && mosquitto_disconnect(m_client) == MOSQ_ERR_SUCCESS) {
        const auto deadline = std::chrono::steady_clock::now() + kGoodbyeWait;
        while (!m_saidGoodbye && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stops the network thread wherever it is: ended after the goodbye, or waiting
    // to reconnect. Without a goodbye the connection is cut, and the broker publishes
    // the will.
    if (m_looping)
        mosquitto_loop_stop(m_client, true);
    m_looping = false;
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

void MosquittoLink::onConnect(mosquitto *, void *self, int code)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    link.m_events.linkAnswered(link.m_index,
                               code == 0,
                               code == 0 ? std::string() : refusalText(code));
}

void MosquittoLink::onDisconnect(mosquitto *, void *self, int code)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    if (code == MOSQ_ERR_SUCCESS) { // the goodbye of close()
        link.m_saidGoodbye = true;
        return;
    }
    link.m_events.linkLost(link.m_index, errorText(code, errno, link.m_settings.target));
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
    link.m_events.linkFailed(link.m_index,
                             "the TLS handshake failed ("
                                 + std::string(reason == std::string_view::npos
                                                   ? message
                                                   : message.substr(reason + 2))
                                 + "): does the broker's certificate name "
                                 + link.m_settings.target.host
                                 + ", signed by the authority of --mqtt-ca or of the system?");
}

void MosquittoLink::onPublish(mosquitto *, void *self, int messageId)
{
    auto &link = *static_cast<MosquittoLink *>(self);
    link.m_events.linkAcknowledged(link.m_index, messageId);
}

} // namespace tqm::ctl
