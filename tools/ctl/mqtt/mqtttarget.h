// SPDX-License-Identifier: GPL-3.0-or-later
// Where log publishes its rows: mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for
// TLS. The password never comes from the command line, where ps and the shell's
// history would show it: from TQM_MQTT_PASSWORD or a file readable by the user only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tqm::ctl {

struct MqttTarget
{
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    bool tls = false;
    std::string user; // empty: none
    std::string host;
    int port = kPlainPort;
    std::string prefix; // topic levels without a wildcard and not starting with $

    // "mqtt://broker.plant:1883", without the user.
    std::string where() const;
    // PREFIX/<station>/temperatures and PREFIX/<station>/status
    std::string temperaturesTopic(int station) const;
    std::string statusTopic(int station) const;
    // PREFIX/status: the logger's own, which its last will sets offline.
    std::string loggerStatusTopic() const;
};

// Topic levels to put other levels after: no wildcard, none empty, not the broker's
// own ($SYS). Empty when `prefix` is one, else why not.
std::string prefixRefusal(std::string_view prefix);

// Nothing, with `why`, when the text is no such address. The refusal never repeats
// the text: it may hold a password.
std::optional<MqttTarget> parseMqttUrl(std::string_view text, std::string &why);

// The environment variable that may hold the broker's password.
constexpr const char *kMqttPasswordVariable = "TQM_MQTT_PASSWORD";

struct MqttPassword
{
    std::optional<std::string> password; // none given
    std::string error;                   // the file cannot be read (exit 10)
    std::string warning;                 // the file can be read by others
};

// The password from `file` when given (its first line), else from the environment.
MqttPassword loadMqttPassword(const std::optional<std::string> &file);

// Why the authority's certificate of --mqtt-ca cannot be read (exit 10), or nothing.
std::string unreadableCertificate(const std::string &file);

} // namespace tqm::ctl
