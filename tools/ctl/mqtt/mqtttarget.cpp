// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqtttarget.h"

#include "arguments/options.h"

#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace tqm::ctl {

namespace {

constexpr const char *kPlainScheme = "mqtt";
constexpr const char *kTlsScheme = "mqtts";

// Topic levels without wildcards, none of them empty.
bool validPrefix(std::string_view prefix)
{
    // "plant/hall-b" passes; "", "/plant", "plant/" and "plant//b" fail.
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/'
        || prefix.find("//") != std::string_view::npos)
        return false;
    // The three-character view includes a NUL, so an embedded NUL is refused like + and #.
    return prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

// The topic prefix is the URL's path; '#', a wildcard of topics, would end the path
// and start a fragment, and '?' is a character of topics, not a query.
std::optional<MqttTarget> withPrefix(MqttTarget target, const QUrl &url, std::string &why)
{
    QString path = url.path();
    if (url.hasQuery())
        path += u'?' + url.query(QUrl::FullyDecoded);
    target.prefix = path.mid(1).toStdString();
    std::string refusal = prefixRefusal(target.prefix);
    // A fragment means a '#' stood in the path: the part before it may be valid, so it is refused
    // as a wildcard.
    if (refusal.empty() && url.hasFragment())
        refusal = prefixRefusal("#"); // the prefix went on with a wildcard
    if (!refusal.empty()) {
        why = refusal + ": mqtt://HOST/plant/hall-b";
        return std::nullopt;
    }
    return target;
}

std::string topic(const MqttTarget &target, int station, const char *leaf)
{
    // Prefix "plant/hall-b", station 3 and leaf "temperatures" give "plant/hall-b/3/temperatures".
    return target.prefix + '/' + std::to_string(station) + '/' + leaf;
}

} // namespace

std::string MqttTarget::where() const
{
    return std::string(tls ? kTlsScheme : kPlainScheme) + "://" + hostPortText(host, port);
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

std::string prefixRefusal(std::string_view prefix)
{
    if (!validPrefix(prefix))
        return "needs a topic prefix, levels without + or # and none empty";
    // validPrefix has already refused an empty prefix, so front() is safe to read here.
    if (prefix.front() == '$')
        return "takes no topic prefix starting with $: such topics are the broker's own ($SYS), "
               "and it refuses what is published there";
    return {};
}

std::optional<MqttTarget> parseMqttUrl(std::string_view text, std::string &why)
{
    // Set first so that every early return without a more precise reason carries this one.
    why = "takes mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://…";
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    MqttTarget target;
    target.tls = url.scheme() == QLatin1String(kTlsScheme);
    if (!target.tls && url.scheme() != QLatin1String(kPlainScheme))
        return std::nullopt;
    // "USER:@HOST" has an empty password, which QUrl forgets: the ':' tells.
    if (url.userInfo(QUrl::FullyEncoded).contains(u':')) {
        why = "takes no password: the command line shows it to every user (ps) "
              "and keeps it in the shell's history; give it in "
              + std::string(kMqttPasswordVariable) + " or in --mqtt-password-file";
        return std::nullopt;
    }
    if (!url.isValid())
        return std::nullopt;
    target.user = url.userName().toStdString();
    const bool userNamed = url.authority(QUrl::FullyEncoded).contains(u'@');
    if ((userNamed && target.user.empty()) || url.host().isEmpty() || url.port() == 0)
        return std::nullopt;
    target.host = url.host().toStdString();
    // Without a port in the URL, mqtts gets 8883 and mqtt 1883.
    target.port = url.port(target.tls ? MqttTarget::kTlsPort : MqttTarget::kPlainPort);
    return withPrefix(target, url, why);
}

MqttPassword loadMqttPassword(const std::optional<std::string> &file)
{
    MqttPassword result;
    if (!file) {
        // Without a file and without the variable, there is no password and no error.
        if (const char *password = std::getenv(kMqttPasswordVariable))
            result.password = password;
        return result;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string line;
    // An empty file ends getline at eof and passes as an empty password; only a failed open or a
    // read error is an error.
    if (!in || (!std::getline(in, line) && !in.eof())) {
        result.error = "cannot read the password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    // A line ending in CRLF loses its '\r', so it is not part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    result.password = line;
    struct stat status
    {};
    // Any permission bit for the group or others draws the warning; when stat fails there is no
    // warning.
    if (::stat(file->c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        result.warning = "the password file " + *file + " can be read by other users; chmod 600 it";
    return result;
}

std::string unreadableCertificate(const std::string &file)
{
    const std::string cannot = "cannot read the authority's certificate " + file + ": ";
    std::error_code ignored;
    // A directory is named as such instead of being left to the stream's open.
    if (std::filesystem::is_directory(file, ignored))
        return cannot + "it is a directory";
    // errno is cleared so that no earlier error is reported; an open that fails without setting it
    // reports EIO.
    errno = 0;
    if (!std::ifstream(file, std::ios::binary))
        return cannot + std::strerror(errno != 0 ? errno : EIO);
    return {};
}

} // namespace tqm::ctl
