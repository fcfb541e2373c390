// SPDX-License-Identifier: GPL-3.0-or-later
// Home Assistant's MQTT discovery for log's modules. Each channel of a module is a
// temperature sensor, announced by a retained configuration message on
// PREFIX/sensor/tqm7205_<identity>/ch<n>/config: keyed on the module's identity
// number, so that a module moved to another station keeps its entities. The sensor
// reads its station's rows, and is available while both the logger and the module
// are (PREFIX/status and PREFIX/<station>/status of the log).
#pragma once

#include "line/clock.h"
#include "module/moduleclient.h"
#include "mqtt/mqttlink.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tqm::ctl {

constexpr const char *kDefaultDiscoveryPrefix = "homeassistant";
// Home Assistant says this on PREFIX/status when it starts, and wants the
// configurations again then.
constexpr const char *kBirthPayload = "online";
// A sensor's reading expires no sooner than this: a loaded machine or a short
// outage of the broker does not make it flicker.
constexpr std::chrono::seconds kMinExpireAfter{10};

struct DiscoverySettings
{
    std::string prefix = kDefaultDiscoveryPrefix;
    std::chrono::seconds expireAfter = kMinExpireAfter;
};

// A module as log found it when its station answered.
struct ModuleFound
{
    int station = 0;
    std::uint16_t identity = 0;
    ChannelEnables enabled{};
    // Another module of the log answers with the same identity: this one's sensors
    // are keyed on its station too (tqm7205_<identity>_s<station>), so that the two
    // are not merged into one device.
    bool keptApart = false;
};

// The key of a module's device and sensors: tqm7205_<identity>, or with its station
// for a module kept apart.
std::string deviceKey(const ModuleFound &module);

// PREFIX/status: Home Assistant's birth and last will.
std::string birthTopic(const std::string &prefix);

// How long Home Assistant keeps a reading without a newer one: three intervals and
// the longest a round can take (every station failing), in whole seconds, and at
// least kMinExpireAfter. A row is published every round, a failed one included, so
// that only a logger or a broker that stopped delivering lets readings expire.
std::chrono::seconds expireAfter(Micros interval, Micros longestRound);

// One retained message a channel: the sensor's configuration for an enabled channel,
// and for a channel switched off an empty payload, which removes its sensor.
std::vector<MqttMessage> discoveryConfigs(const DiscoverySettings &settings,
                                          const MqttTarget &target,
                                          const ModuleFound &module);

} // namespace tqm::ctl
