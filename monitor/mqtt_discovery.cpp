#include "monitor/mqtt_discovery.h"

#include <cmath>
#include <cstdio>

namespace monitor {

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string state_topic(const MqttSettings& settings) { return settings.topic + "/state"; }
std::string availability_topic(const MqttSettings& settings) { return settings.topic + "/availability"; }

namespace {

struct Entity {
    const char* component;  // sensor, binary_sensor
    const char* object;     // part of the unique id and the topic
    const char* name;
    const char* value_template;
    const char* extra;      // more members, each starting with a comma
};

// A missing estimate (a saturated interval) renders as None, which Home
// Assistant takes as "unknown" rather than as a number.
const Entity kEntities[] = {
    {"sensor", "illuminance", "Illuminance",
     "{{ value_json.illuminance_lx if value_json.illuminance_lx is defined and value_json.illuminance_lx is not none else none }}",
     R"(,"device_class":"illuminance","unit_of_measurement":"lx","state_class":"measurement","suggested_display_precision":1)"},
    {"sensor", "color_temperature", "Colour temperature",
     "{{ value_json.cct_k if value_json.cct_k is defined and value_json.cct_k is not none else none }}",
     R"(,"unit_of_measurement":"K","state_class":"measurement","icon":"mdi:thermometer","suggested_display_precision":0)"},
    {"sensor", "clear", "Clear channel", "{{ value_json.clear }}",
     R"(,"state_class":"measurement","entity_category":"diagnostic","icon":"mdi:brightness-percent")"},
    {"binary_sensor", "saturated", "Saturated", "{{ 'ON' if value_json.saturated else 'OFF' }}",
     R"(,"device_class":"problem","entity_category":"diagnostic")"},
    {"binary_sensor", "interrupt", "Interrupt", "{{ 'ON' if value_json.interrupt else 'OFF' }}", ""},
};

}  // namespace

std::vector<MqttMessage> discovery_messages(const MqttSettings& settings, const DiscoveryInfo& info)
{
    std::vector<MqttMessage> messages;
    if (settings.discovery_prefix.empty()) {
        return messages;
    }
    // Home Assistant counts whole seconds; three intervals, never less.
    const long expire_after = static_cast<long>(std::ceil(3 * info.interval_s));
    const std::string device = std::string(R"("device":{"identifiers":[)") + json_string(settings.device_id) +
                               R"(],"name":)" + json_string("TCS34725 " + settings.device_id) +
                               R"(,"model":"TCS34725","sw_version":)" + json_string(info.version) + "}";
    const std::string origin = std::string(R"("origin":{"name":"tcs34725-monitor","sw_version":)") +
                               json_string(info.version) + "}";
    for (const Entity& e : kEntities) {
        const std::string unique_id = settings.device_id + "_" + e.object;
        std::string payload = "{";
        payload += R"("name":)" + json_string(e.name);
        payload += R"(,"unique_id":)" + json_string(unique_id);
        payload += R"(,"object_id":)" + json_string("tcs34725_" + unique_id);
        payload += R"(,"state_topic":)" + json_string(state_topic(settings));
        payload += R"(,"value_template":)" + json_string(e.value_template);
        payload += R"(,"availability_topic":)" + json_string(availability_topic(settings));
        payload += R"(,"payload_available":"online","payload_not_available":"offline")";
        payload += R"(,"expire_after":)" + std::to_string(expire_after);
        payload += e.extra;
        payload += "," + device + "," + origin + "}";
        messages.push_back({settings.discovery_prefix + "/" + e.component + "/" + settings.device_id + "/" + e.object +
                                "/config",
                            payload});
    }
    return messages;
}

}  // namespace monitor
