// What the publisher and --withdraw set up alike on a libmosquitto client,
// and how both word the broker's address and a refused certificate.
#ifndef MONITOR_MQTT_CLIENT_SETUP_H
#define MONITOR_MQTT_CLIENT_SETUP_H

#include <string>

#include "monitor/publish_settings.h"

struct mosquitto;

namespace monitor {

// host:port, an IPv6 host in brackets, for the lines on standard error.
std::string broker_address(const MqttSettings& settings);

// The user name and password, where a user name is set: libmosquitto's code.
int set_login(mosquitto* mosq, const MqttSettings& settings);

// TLS with the settings' CA (or the system's CAs), certificate and key:
// libmosquitto's code. Call only where settings.tls is set.
int set_tls(mosquitto* mosq, const MqttSettings& settings);

// "the broker's certificate did not verify: <OpenSSL's reason>", or empty
// where a handshake of our own finds no such reason.
std::string certificate_refusal(const MqttSettings& settings);

}  // namespace monitor

#endif
