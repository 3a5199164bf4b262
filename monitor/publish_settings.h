// Where the monitor sends its records beyond standard output: an MQTT broker
// (with Home Assistant discovery) and a Prometheus text file. Read from the
// environment at start, like the boards' settings.
#ifndef MONITOR_PUBLISH_SETTINGS_H
#define MONITOR_PUBLISH_SETTINGS_H

#include <functional>
#include <optional>
#include <string>

#include "monitor/device_id.h"

namespace monitor {

struct MqttSettings {
    bool tls = false;            // mqtts://
    std::string host;
    int port = 1883;
    std::string username;        // empty: none
    std::string password;        // read from TCS_MQTT_PASSWORD_FILE or systemd's credential; never logged
    bool has_password = false;
    std::string ca_file;         // empty with tls: the system's CAs
    std::string cert_file, key_file;
    std::string client_id;
    std::string device_id;       // PublishSettings::device_id
    std::string topic;           // <topic>/state, <topic>/availability
    int qos = 1;
    int keepalive_s = 60;
    std::string discovery_prefix = "homeassistant";  // empty: no discovery (TCS_HA_DISCOVERY off)
};

struct PublishSettings {
    double interval_s = 10;  // TCS_PUBLISH_INTERVAL
    // The device's id, the same in MQTT's topics and discovery, Prometheus'
    // device label and the web page: TCS_MQTT_DEVICE_ID, or made of the
    // device's origin (default_device_id).
    std::string device_id;
    std::optional<MqttSettings> mqtt;
    std::string prometheus_textfile;  // empty: none
    // The web server's [ADDRESS:]PORT (TCS_HTTP_LISTEN, or --listen), as
    // given; checked where the server is made. Unset: no server.
    std::optional<std::string> http_listen;
    // What its errors name: the setting, or the option that stood for it.
    std::string http_listen_name = "TCS_HTTP_LISTEN";
};

// What the default device id is made of: the host name, the machine, the I2C
// bus and the sensor's address.
struct DeviceOrigin {
    std::string host_name;
    std::string bus;  // e.g. "/dev/i2c-1" or "1"
    unsigned address = 0x29;
    std::string machine_id_file = "/etc/machine-id";  // systemd's; empty: none
};

using Lookup = std::function<const char*(const char* name)>;

struct PublishSettingsResult {
    std::optional<PublishSettings> settings;
    std::string error;  // "VARIABLE: ..." when settings is empty
};

// Reads every TCS_MQTT_*, TCS_HA_DISCOVERY, TCS_PUBLISH_INTERVAL and
// TCS_PROMETHEUS_TEXTFILE setting; an empty value is malformed, as unset is
// the way to leave a setting out. The password file is read here and the TLS
// files are checked (tls_files.h; the MQTT module, once loaded, parses them
// too: tls_files_parse.h), so that everything the broker's connection needs
// is known good before any device is touched.
PublishSettingsResult parse_publish_settings(const Lookup& lookup, const DeviceOrigin& origin);

}  // namespace monitor

#endif
