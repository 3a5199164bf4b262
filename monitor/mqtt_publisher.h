// The MQTT publisher: state messages, availability and Home Assistant
// discovery, sent by a network thread of its own, so that the sensor loop
// never waits on the broker. Built only with libmosquitto.
#ifndef MONITOR_MQTT_PUBLISHER_H
#define MONITOR_MQTT_PUBLISHER_H

#include "monitor/mqtt_discovery.h"
#include "monitor/publish_settings.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace monitor {

// One line for standard error, without the program's name.
using Reporter = std::function<void(const std::string& line)>;

class MqttPublisher {
public:
    // Up to this many state messages wait for the broker; beyond, the oldest go.
    static constexpr std::size_t kQueueLimit = 1000;

    MqttPublisher(const MqttSettings& settings, const DiscoveryInfo& info, Reporter report);
    // Stops as stop() does, if not done yet.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the network thread; it connects (MQTT 5, or 3.1.1 with a broker
    // that refuses 5), and reconnects after a failure with a delay growing
    // from 1 s to 60 s (ReconnectDelay).
    void start();
    // Queues one state message (the record as JSON). Never blocks on the network.
    void publish_state(const std::string& json);
    // Whether the broker has accepted the current connection.
    bool connected() const;
    // Sends what waits (connecting for it if need be), publishes "offline",
    // disconnects once the broker has it (else drops the connection, leaving
    // the will to say it) and ends the thread, within budget even when the
    // broker does not answer; says how many state messages were not delivered.
    void stop(std::chrono::milliseconds budget = std::chrono::milliseconds(1800));

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace monitor

#endif
