#include "monitor/publish_settings.h"

#include <cstdlib>

#include "monitor/interval.h"
#include "monitor/mqtt_names.h"
#include "monitor/password_file.h"
#include "monitor/switch_words.h"
#include "monitor/tls_files.h"
#include "monitor/utf8_text.h"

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
    return std::string(name) + ": expected " + expected + ", got '" + shown(value) + "'";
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
    // Not echoed: what stands before an '@' may be a password.
    if (url.find('@') != std::string::npos) {
        return "TCS_MQTT_URL: a user name or password in the URL, not shown here: give the user name as "
               "TCS_MQTT_USERNAME and the password in a file that TCS_MQTT_PASSWORD_FILE names";
    }
    if (!utf8_problem(url).empty()) {
        return malformed("TCS_MQTT_URL", url, expected);
    }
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

}  // namespace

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
    settings.device_id = default_device_id(origin);
    if (auto v = get("TCS_MQTT_DEVICE_ID")) {
        if (!is_identifier(*v)) {
            return fail(malformed("TCS_MQTT_DEVICE_ID", *v, "1 to 64 of a-z, 0-9, '_' and '-'"));
        }
        settings.device_id = *v;
    }

    auto url = get("TCS_MQTT_URL");
    if (!url) {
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
        if (auto error = user_name_error("TCS_MQTT_USERNAME", *v); !error.empty()) {
            return fail(error);
        }
        mqtt.username = *v;
    }
    PasswordFile password;
    std::string password_source;  // the start of a message about it
    if (auto v = get("TCS_MQTT_PASSWORD_FILE")) {
        if (v->empty()) {
            return fail(malformed("TCS_MQTT_PASSWORD_FILE", *v, "the path of a file whose first line is the password"));
        }
        password = read_password_file(*v);
        password_source = "TCS_MQTT_PASSWORD_FILE: ";
    } else if (auto credentials = get("CREDENTIALS_DIRECTORY"); credentials && !credentials->empty()) {
        // Under the service, systemd's credential (LoadCredential=mqtt-password:...);
        // none at all is no password.
        password = read_password_file(*credentials + "/mqtt-password");
        password_source = "CREDENTIALS_DIRECTORY: systemd's credential mqtt-password: ";
        if (password.missing) {
            password = {};
        }
    }
    if (!password.error.empty()) {
        return fail(password_source + password.error);
    }
    if (!password.password.empty()) {
        if (mqtt.username.empty()) {
            return fail(password_source + "a password without TCS_MQTT_USERNAME");
        }
        mqtt.password = std::move(password.password);
        mqtt.has_password = true;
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
    if (auto error = tls_files_error(mqtt.ca_file, mqtt.cert_file, mqtt.key_file); !error.empty()) {
        return fail(error);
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
        if (auto error = topic_error("TCS_MQTT_TOPIC", *v); !error.empty()) {
            return fail(error);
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
        // The on/off words mean what they mean for every switch; anything else
        // is a prefix.
        if (auto on = parse_switch(*v)) {
            if (!*on) {
                mqtt.discovery_prefix.clear();
            }
        } else if (auto error = topic_error("TCS_HA_DISCOVERY", *v); !error.empty()) {
            return fail(error);
        } else if (v->find(' ') != std::string::npos) {
            return fail(malformed("TCS_HA_DISCOVERY", *v, "a discovery prefix without spaces"));
        } else {
            mqtt.discovery_prefix = *v;
        }
    }
    settings.mqtt = mqtt;
    result.settings = settings;
    return result;
}

}  // namespace monitor
