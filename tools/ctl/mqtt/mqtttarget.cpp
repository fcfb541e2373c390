// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqtttarget.h"

#include "arguments/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tqm::ctl {

namespace {

constexpr std::string_view kPlainScheme = "mqtt://";
constexpr std::string_view kTlsScheme = "mqtts://";

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Topic levels without wildcards, none of them empty.
bool validPrefix(std::string_view prefix)
{
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/'
        || prefix.find("//") != std::string_view::npos)
        return false;
    return prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

std::string topic(const MqttTarget &target, int station, const char *leaf)
{
    return target.prefix + '/' + std::to_string(station) + '/' + leaf;
}

} // namespace

std::string MqttTarget::where() const
{
    return std::string(tls ? kTlsScheme : kPlainScheme) + hostPortText(host, port);
}

std::string MqttTarget::temperaturesTopic(int station) const
{
    return topic(*this, station, "temperatures");
}

std::string MqttTarget::statusTopic(int station) const
{
    return topic(*this, station, "status");
}

std::string MqttTarget::loggerStatusTopic() const
{
    return prefix + "/status";
}

std::optional<MqttTarget> parseMqttUrl(std::string_view text, std::string &why)
{
    why = "--mqtt takes mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://…";
    MqttTarget target;
    target.tls = startsWithNoCase(text, kTlsScheme);
    if (!target.tls && !startsWithNoCase(text, kPlainScheme))
        return std::nullopt;
    text.remove_prefix(target.tls ? kTlsScheme.size() : kPlainScheme.size());
    // The host part ends at the first '/' after an IPv6 address's brackets.
    const std::size_t bracket = text.find(']');
    const std::size_t slash = text.find('/', bracket == std::string_view::npos ? 0 : bracket);
    std::string_view authority = text.substr(0, slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        target.user = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (target.user.find(':') != std::string::npos) {
            why = "--mqtt takes no password: the command line shows it to every user (ps) "
                  "and keeps it in the shell's history; give it in "
                  + std::string(kMqttPasswordVariable) + " or in --mqtt-password-file";
            return std::nullopt;
        }
        if (target.user.empty())
            return std::nullopt;
    }
    const auto address = parseHostPort(authority);
    if (!address)
        return std::nullopt;
    target.host = address->host;
    target.port = address->port.value_or(target.tls ? MqttTarget::kTlsPort : MqttTarget::kPlainPort);
    target.prefix = slash == std::string_view::npos ? std::string() : text.substr(slash + 1);
    if (!validPrefix(target.prefix)) {
        why = "--mqtt needs a topic prefix after the host, levels without + or # and none "
              "empty: mqtt://HOST/plant/hall-b";
        return std::nullopt;
    }
    if (target.prefix.front() == '$') {
        why = "--mqtt takes no topic prefix starting with $: such topics are the broker's own "
              "($SYS), and it refuses what is published there";
        return std::nullopt;
    }
    return target;
}

MqttPassword loadMqttPassword(const std::optional<std::string> &file)
{
    MqttPassword result;
    if (!file) {
        if (const char *password = std::getenv(kMqttPasswordVariable))
            result.password = password;
        return result;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string line;
    if (!in || (!std::getline(in, line) && !in.eof())) {
        result.error = "cannot read the password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    result.password = line;
    struct stat status
    {};
    if (::stat(file->c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        result.warning = "the password file " + *file + " can be read by other users; chmod 600 it";
    return result;
}

std::string unreadableCertificate(const std::string &file)
{
    const std::string cannot = "cannot read the authority's certificate " + file + ": ";
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored))
        return cannot + "it is a directory";
    errno = 0;
    if (!std::ifstream(file, std::ios::binary))
        return cannot + std::strerror(errno != 0 ? errno : EIO);
    return {};
}

} // namespace tqm::ctl
