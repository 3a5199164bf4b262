// Home Assistant's MQTT discovery: one retained config message per entity,
// all on one device, as Home Assistant's MQTT integration documents them.
#ifndef MONITOR_MQTT_DISCOVERY_H
#define MONITOR_MQTT_DISCOVERY_H

#include "monitor/publish_settings.h"

#include <string>
#include <vector>

namespace monitor {

struct DiscoveryInfo {
    std::string version;     // the project's version
    double interval_s = 10;  // between state messages
};

struct MqttMessage {
    std::string topic;
    std::string payload;
};

std::string state_topic(const MqttSettings& settings);
std::string availability_topic(const MqttSettings& settings);

// The config messages; none when discovery is off.
std::vector<MqttMessage> discovery_messages(const MqttSettings& settings, const DiscoveryInfo& info);

// Every retained topic of the device: each entity's config, this version's
// and an earlier one's (none when discovery is off), and the availability.
// Empty retained messages on them leave nothing of the device on the broker.
std::vector<std::string> withdrawn_topics(const MqttSettings& settings);

}  // namespace monitor

#endif
