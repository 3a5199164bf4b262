// Withdrawing a device from the broker, for a device id that changes or a
// sensor that is retired: an empty retained message on each topic that a
// monitor of this version or an earlier one left retained for it (every
// entity's discovery config and the availability), so that Home Assistant
// removes the device and the broker keeps nothing of it. In the MQTT module
// (mqtt_module.h): built only with libmosquitto.
#ifndef MONITOR_MQTT_WITHDRAW_H
#define MONITOR_MQTT_WITHDRAW_H

#include <chrono>
#include <string>

#include "monitor/publish_settings.h"

namespace monitor {

// How long a withdraw may take in all, however the broker or the network
// answers.
constexpr std::chrono::seconds kWithdrawBudget{10};

struct Withdrawn {
    int status = 0;       // 0, or 1 when it failed
    std::string message;  // what was done (status 0), or what failed
};

// Connects, publishes the empty retained messages at QoS 1, waits for the
// broker's acknowledgement of each and disconnects, within budget. Its
// client id is the monitor's with "-withdraw" after it, so that a monitor
// still connected is not thrown off.
Withdrawn withdraw_device(const MqttSettings& settings, std::chrono::milliseconds budget = kWithdrawBudget);

}  // namespace monitor

#endif
