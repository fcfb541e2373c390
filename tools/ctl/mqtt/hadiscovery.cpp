// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/hadiscovery.h"

#include "mqtt/mqttpublisher.h"
#include "output/logrows.h"

#include "protocol/valuerules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tqm::ctl {

namespace {

constexpr const char *kModel = "TQM7205";

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

std::string objectId(int channel)
{
    return "ch" + std::to_string(channel);
}

std::string configTopic(const std::string &prefix, const ModuleFound &module, int channel)
{
    // With prefix "homeassistant", identity 1234 and channel 2 this gives
    // homeassistant/sensor/tqm7205_1234/ch2/config; a module kept apart adds its station to the
    // key segment.
    return prefix + "/sensor/" + deviceKey(module) + '/' + objectId(channel) + "/config";
}

// The channel's temperature from a row, or None, which Home Assistant takes for an
// unknown state: for a failed row (no temperatures), a channel in error (null), and a
// row of another module, which came to the station since (its identity differs). A
// template that fails would keep the last reading instead, and 0 would be a reading.
std::string valueTemplate(std::uint16_t identity, int channel)
{
    const std::string row = "value_json.";
    const std::string temperatures = row + kRowTemperaturesKey;
    // Channels count from 1 but a row's temperatures from 0, so channel 3 reads element [2].
    const std::string value = temperatures + '[' + std::to_string(channel - 1) + ']';
    return "{{ " + value + " if " + row + kRowIdentityKey + " == " + std::to_string(identity)
           + " and " + temperatures + " is not none and " + value + " is not none else None }}";
}

QJsonObject availability(const std::string &topic)
{
    // One source of availability: online or offline on this topic, with the publisher's own
    // payloads, so both sides agree on the words.
    return {{"topic", text(topic)},
            {"payload_available", MqttPublisher::kOnline},
            {"payload_not_available", MqttPublisher::kOffline}};
}

QJsonObject device(const MqttTarget &target, const ModuleFound &module)
{
    // Identifiers use the same key as the sensors' unique ids, so the enabled channels of one
    // module gather under one device.
    return {{"identifiers", QJsonArray{text(deviceKey(module))}},
            {"name", text(target.prefix + " station " + std::to_string(module.station))},
            {"model", kModel},
            {"serial_number", text(std::to_string(module.identity))}};
}

std::string sensorConfig(const DiscoverySettings &settings,
                         const MqttTarget &target,
                         const ModuleFound &module,
                         int channel)
{
    // With availability_mode "all" a sensor is available only while both the logger's and its
    // station's status say online; expire_after comes from the settings in whole seconds.
    const QJsonObject config{{"name", text(rules::channelName(channel))},
                             {"unique_id", text(deviceKey(module) + '_' + objectId(channel))},
                             {"device", device(target, module)},
                             {"origin",
                              QJsonObject{{"name", "tqm7205ctl"}, {"sw_version", TQM_CTL_VERSION}}},
                             {"device_class", "temperature"},
                             {"state_class", "measurement"},
                             {"unit_of_measurement", QString::fromUtf8(kTemperatureUnit)},
                             {"suggested_display_precision", 1},
                             {"state_topic", text(target.temperaturesTopic(module.station))},
                             {"qos", 1},
                             {"value_template", text(valueTemplate(module.identity, channel))},
                             {"availability",
                              QJsonArray{availability(target.loggerStatusTopic()),
                                         availability(target.statusTopic(module.station))}},
                             {"availability_mode", "all"},
                             {"expire_after", static_cast<qint64>(settings.expireAfter.count())}};
    // Compact JSON keeps each retained configuration as short as possible on the broker.
    return QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

std::string deviceKey(const ModuleFound &module)
{
    const std::string key = "tqm7205_" + std::to_string(module.identity);
    // Identity 1234 at station 5 gives tqm7205_1234, or tqm7205_1234_s5 when kept apart; the
    // station suffix keeps two modules with one identity from sharing a device.
    return module.keptApart ? key + "_s" + std::to_string(module.station) : key;
}

std::string birthTopic(const std::string &prefix)
{
    return prefix + "/status";
}

std::chrono::seconds expireAfter(Micros interval, Micros longestRound)
{
    // Interval 5 s and longest round 2.3 s give 17.3 s, rounded up to 18 s; ceil never shortens
    // the wait. Interval 1 s and a 0.5 s round give 4 s, which the floor below lifts to 10 s.
    const auto wanted = std::chrono::ceil<std::chrono::seconds>(3 * interval + longestRound);
    return std::max(wanted, kMinExpireAfter);
}

std::vector<MqttMessage> discoveryConfigs(const DiscoverySettings &settings,
                                          const MqttTarget &target,
                                          const ModuleFound &module)
{
    std::vector<MqttMessage> messages;
    // Every channel gets a message, enabled or not, so a switched-off channel's earlier sensor is
    // cleared rather than left behind.
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const std::string topic = configTopic(settings.prefix, module, channel);
        // Retained, so Home Assistant finds the configuration even when it subscribes after it was
        // sent.
        messages.push_back({topic,
                            module.enabled[channel - 1]
                                ? sensorConfig(settings, target, module, channel)
                                : std::string(),
                            true});
    }
    return messages;
}

} // namespace tqm::ctl
