#include "monitor_settings.h"

namespace monitor {

const std::vector<MonitorSetting>& monitor_settings()
{
    static const std::vector<MonitorSetting> settings{
        // Standard output, as the options --format, --interval and
        // --auto-range say it; an option given wins over its setting.
        {"TCS_FORMAT", "what standard output carries, as --format: text, csv or jsonl", "text", "jsonl"},
        {"TCS_INTERVAL",
         "seconds between records, 0.2 to 86400, as --interval; with csv or jsonl only (the text line has no "
         "intervals: with text it is not used); unset: one record per acquisition",
         "", "60"},
        {"TCS_AUTO_RANGE",
         "on (1, on, yes, true) is --auto-range: the gain and integration time follow the light; off (0, off, no, "
         "false): the start-up's 60x and 153.6 ms",
         "0"},
        // Publishing.
        {"TCS_PUBLISH_INTERVAL", "seconds between the records for MQTT, Prometheus and the web page, 0.2 to 86400",
         "10"},
        {"TCS_MQTT_URL",
         "the MQTT broker, mqtt://host[:port] (port 1883 by default) or mqtts://host[:port] (TLS, 8883); an IPv6 "
         "address in brackets; unset: no MQTT",
         ""},
        {"TCS_MQTT_USERNAME", "the user name for the broker, if it wants one", ""},
        {"TCS_MQTT_PASSWORD_FILE",
         "a file whose first line is the broker's password (a regular file, at most 4 KiB); under the service "
         "the credential mqtt-password stands for it",
         ""},
        {"TCS_MQTT_CA_FILE", "the CA certificates (PEM) the broker's certificate must chain to, with mqtts; unset: the "
                             "system's",
         ""},
        {"TCS_MQTT_CERT_FILE", "a client certificate (PEM) for mqtts, with TCS_MQTT_KEY_FILE", ""},
        {"TCS_MQTT_KEY_FILE", "the client certificate's private key (PEM), with TCS_MQTT_CERT_FILE", ""},
        {"TCS_MQTT_DEVICE_ID",
         "the device's id in MQTT's topics, Home Assistant, Prometheus' device label and the web page: 1 to 64 "
         "of a-z, 0-9, '_' and '-'; unset: made of the host name, the machine and the bus",
         ""},
        {"TCS_MQTT_CLIENT_ID", "the MQTT client id, the same characters; unset: the device id", ""},
        {"TCS_MQTT_TOPIC", "the base topic of the state and availability messages; unset: tcs34725/<device id>", ""},
        {"TCS_MQTT_QOS", "0 or 1, for the state messages", "1"},
        {"TCS_MQTT_KEEPALIVE", "seconds between the broker's checks that the monitor is there, 5 to 3600", "60"},
        {"TCS_HA_DISCOVERY",
         "Home Assistant's discovery prefix; off (0, off, no, false): no discovery; on (1, on, yes, true): the "
         "default prefix",
         "homeassistant"},
        {"TCS_PROMETHEUS_TEXTFILE",
         "a file for node_exporter's textfile collector, its name ending in .prom; unset: none", ""},
        {"TCS_HTTP_LISTEN",
         "[ADDRESS:]PORT of the web page and the metrics, as --listen; a bare port is the loopback address's; "
         "unset: no server; under the service, the drop-in http.conf allows port 14725 (0.0.0.0:14725) and the "
         "local networks",
         "", nullptr, "0.0.0.0:14725"},
    };
    return settings;
}

std::string describe_setting(const MonitorSetting& s)
{
    std::string text = s.meaning;
    if (s.default_value[0] != '\0') {
        text += std::string("; default ") + s.default_value;
    }
    if (s.service_value != nullptr) {
        text += std::string(" (the service sets ") + s.service_value + ")";
    }
    return text;
}

}  // namespace monitor
