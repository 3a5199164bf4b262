#include "monitor/publish_settings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "monitor/interval.h"

namespace monitor {
namespace {

bool is_identifier(const std::string& text)
{
    if (text.empty() || text.size() > 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

std::string malformed(const char* name, const std::string& value, const std::string& expected)
{
    return std::string(name) + ": expected " + expected + ", got '" + value + "'";
}

bool parse_whole(const std::string& text, long low, long high, long& out)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// mqtt://host[:port] or mqtts://host[:port]; an IPv6 address in brackets.
std::string parse_url(const std::string& url, MqttSettings& mqtt)
{
    const char* expected = "mqtt://host[:port] or mqtts://host[:port]";
    std::string rest;
    if (url.compare(0, 7, "mqtt://") == 0) {
        rest = url.substr(7);
        mqtt.tls = false;
        mqtt.port = 1883;
    } else if (url.compare(0, 8, "mqtts://") == 0) {
        rest = url.substr(8);
        mqtt.tls = true;
        mqtt.port = 8883;
    } else {
        return malformed("TCS_MQTT_URL", url, expected);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            return malformed("TCS_MQTT_URL", url, expected);
        }
        mqtt.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return malformed("TCS_MQTT_URL", url, expected);
            }
            port = after.substr(1);
            if (port.empty()) {
                return malformed("TCS_MQTT_URL", url, expected);
            }
        }
    } else {
        const auto colon = rest.find(':');
        mqtt.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return malformed("TCS_MQTT_URL", url, expected);
            }
        }
    }
    if (mqtt.host.empty() || mqtt.host.find_first_of("/@?# ") != std::string::npos) {
        return malformed("TCS_MQTT_URL", url, expected);
    }
    if (!port.empty()) {
        long value = 0;
        if (!parse_whole(port, 1, 65535, value)) {
            return malformed("TCS_MQTT_URL", url, expected + std::string(" with a port from 1 to 65535"));
        }
        mqtt.port = static_cast<int>(value);
    }
    return "";
}

std::string read_password(const std::string& path, std::string& password)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "TCS_MQTT_PASSWORD_FILE: cannot read " + path + ": " + std::strerror(errno);
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return "";
}

}  // namespace

std::string identifier_from(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        } else {
            out += '_';
        }
    }
    return out;
}

PublishSettingsResult parse_publish_settings(const Lookup& lookup, const DeviceOrigin& origin)
{
    PublishSettingsResult result;
    PublishSettings settings;
    auto get = [&](const char* name) -> std::optional<std::string> {
        const char* value = lookup(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
    auto fail = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };

    if (auto v = get("TCS_PUBLISH_INTERVAL")) {
        // Read as --interval is.
        const auto ms = parse_interval_ms(v->c_str());
        if (!ms) {
            return fail(malformed("TCS_PUBLISH_INTERVAL", *v, "seconds from 0.2 to 86400"));
        }
        settings.interval_s = static_cast<double>(*ms) / 1000.0;
    }
    if (auto v = get("TCS_PROMETHEUS_TEXTFILE")) {
        if (v->empty() || v->back() == '/') {
            return fail(malformed("TCS_PROMETHEUS_TEXTFILE", *v, "the path of a file (ending in .prom for node_exporter)"));
        }
        settings.prometheus_textfile = *v;
    }
    if (auto v = get("TCS_HTTP_LISTEN")) {
        settings.http_listen = *v;
    }
    // A password is never a setting's value: it would sit in the environment.
    if (get("TCS_MQTT_PASSWORD")) {
        return fail("TCS_MQTT_PASSWORD: not a setting: the password goes in a file that TCS_MQTT_PASSWORD_FILE names");
    }

    // The device's id is Prometheus' label too: it is read with or without a broker.
    char address[8];
    std::snprintf(address, sizeof address, "%02x", origin.address & 0x7Fu);
    std::string bus = origin.bus;
    if (bus.rfind("/dev/", 0) == 0) {
        bus = bus.substr(5);
    }
    settings.device_id = identifier_from(origin.host_name + "-" + bus + "-" + address);
    if (auto v = get("TCS_MQTT_DEVICE_ID")) {
        if (!is_identifier(*v)) {
            return fail(malformed("TCS_MQTT_DEVICE_ID", *v, "1 to 64 of a-z, 0-9, '_' and '-'"));
        }
        settings.device_id = *v;
    }

    auto url = get("TCS_MQTT_URL");
    if (!url || url->empty()) {
        for (const char* name : {"TCS_MQTT_USERNAME", "TCS_MQTT_PASSWORD_FILE", "TCS_MQTT_CA_FILE", "TCS_MQTT_CERT_FILE",
                                 "TCS_MQTT_KEY_FILE", "TCS_MQTT_CLIENT_ID", "TCS_MQTT_TOPIC",
                                 "TCS_MQTT_QOS", "TCS_MQTT_KEEPALIVE"}) {
            if (get(name)) {
                return fail(std::string(name) + ": set without TCS_MQTT_URL, which names the broker");
            }
        }
        result.settings = settings;
        return result;
    }
    MqttSettings mqtt;
    if (auto error = parse_url(*url, mqtt); !error.empty()) {
        return fail(error);
    }
    if (auto v = get("TCS_MQTT_USERNAME")) {
        mqtt.username = *v;
    }
    auto password_file = get("TCS_MQTT_PASSWORD_FILE");
    // Under the service, systemd's credential (LoadCredential=mqtt-password:...).
    if (!password_file) {
        if (auto credentials = get("CREDENTIALS_DIRECTORY")) {
            const std::string candidate = *credentials + "/mqtt-password";
            if (std::ifstream(candidate)) {
                password_file = candidate;
            }
        }
    }
    if (auto v = password_file) {
        if (auto error = read_password(*v, mqtt.password); !error.empty()) {
            return fail(error);
        }
        mqtt.has_password = true;
        if (mqtt.username.empty()) {
            return fail("TCS_MQTT_PASSWORD_FILE: a password without TCS_MQTT_USERNAME");
        }
    }
    for (auto [name, field] : {std::pair<const char*, std::string*>{"TCS_MQTT_CA_FILE", &mqtt.ca_file},
                               {"TCS_MQTT_CERT_FILE", &mqtt.cert_file},
                               {"TCS_MQTT_KEY_FILE", &mqtt.key_file}}) {
        if (auto v = get(name)) {
            if (v->empty()) {
                return fail(malformed(name, *v, "a file"));
            }
            if (!mqtt.tls) {
                return fail(std::string(name) + ": TLS settings need an mqtts:// URL");
            }
            *field = *v;
        }
    }
    if (mqtt.cert_file.empty() != mqtt.key_file.empty()) {
        return fail(mqtt.cert_file.empty() ? "TCS_MQTT_KEY_FILE: a key without TCS_MQTT_CERT_FILE"
                                           : "TCS_MQTT_CERT_FILE: a certificate without TCS_MQTT_KEY_FILE");
    }

    mqtt.device_id = settings.device_id;
    mqtt.client_id = mqtt.device_id;
    if (auto v = get("TCS_MQTT_CLIENT_ID")) {
        if (!is_identifier(*v)) {
            return fail(malformed("TCS_MQTT_CLIENT_ID", *v, "1 to 64 of a-z, 0-9, '_' and '-'"));
        }
        mqtt.client_id = *v;
    }
    mqtt.topic = "tcs34725/" + mqtt.device_id;
    if (auto v = get("TCS_MQTT_TOPIC")) {
        if (v->empty() || v->find_first_of("+#") != std::string::npos || v->front() == '/' || v->back() == '/' ||
            v->size() > 200) {
            return fail(malformed("TCS_MQTT_TOPIC", *v, "a topic without '+', '#' or a leading or trailing '/'"));
        }
        mqtt.topic = *v;
    }
    if (auto v = get("TCS_MQTT_QOS")) {
        if (*v != "0" && *v != "1") {
            return fail(malformed("TCS_MQTT_QOS", *v, "0 or 1"));
        }
        mqtt.qos = *v == "1" ? 1 : 0;
    }
    if (auto v = get("TCS_MQTT_KEEPALIVE")) {
        long value = 0;
        if (!parse_whole(*v, 5, 3600, value)) {
            return fail(malformed("TCS_MQTT_KEEPALIVE", *v, "seconds from 5 to 3600"));
        }
        mqtt.keepalive_s = static_cast<int>(value);
    }
    if (auto v = get("TCS_HA_DISCOVERY")) {
        if (*v == "off") {
            mqtt.discovery_prefix.clear();
        } else if (v->empty() || v->find_first_of("+# ") != std::string::npos || v->front() == '/' ||
                   v->back() == '/') {
            return fail(malformed("TCS_HA_DISCOVERY", *v, "a discovery prefix (default homeassistant) or 'off'"));
        } else {
            mqtt.discovery_prefix = *v;
        }
    }
    settings.mqtt = mqtt;
    result.settings = settings;
    return result;
}

}  // namespace monitor
