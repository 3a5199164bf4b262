#include "monitor/mqtt_discovery.h"

#include <cmath>
#include <utility>

#include "monitor/json_text.h"

namespace monitor {

std::string state_topic(const MqttSettings& settings) { return settings.topic + "/state"; }
std::string availability_topic(const MqttSettings& settings) { return settings.topic + "/availability"; }

namespace {

struct Entity {
    const char* component;  // sensor, binary_sensor
    const char* object;     // part of the unique id, the entity id and the topic
    const char* name;
    const char* value_template;
    const char* extra;      // more members, each starting with a comma
    // Attributes made of the state message, as a JSON object; null: none.
    const char* attributes_template = nullptr;
};

// A missing estimate (a saturated interval) renders as None, which Home
// Assistant takes as "unknown" rather than as a number. Illuminance has no
// suggested display precision: Home Assistant then shows the value as
// published (0.0512, 51.2, 5123), where a fixed number of decimals would
// round the small ones away or invent digits for the large.
const Entity kEntities[] = {
    {"sensor", "illuminance", "Illuminance",
     "{{ value_json.illuminance_lx if value_json.illuminance_lx is defined and value_json.illuminance_lx is not none else none }}",
     R"(,"device_class":"illuminance","unit_of_measurement":"lx","state_class":"measurement")"},
    {"sensor", "color_temperature", "Colour temperature",
     "{{ value_json.cct_k if value_json.cct_k is defined and value_json.cct_k is not none else none }}",
     R"(,"unit_of_measurement":"K","state_class":"measurement","icon":"mdi:thermometer","suggested_display_precision":0)"},
    // The colour as #RRGGBB; its components as Home Assistant's lights name
    // theirs (rgb_color, 0 to 255 each, ready for light.turn_on), and the
    // clear count beside them.
    {"sensor", "color", "Colour", "{{ value_json.rgb888 }}", R"(,"icon":"mdi:palette")",
     "{{ {'rgb_color': [value_json.rgb888[1:3] | int(0, 16), value_json.rgb888[3:5] | int(0, 16), "
     "value_json.rgb888[5:7] | int(0, 16)], 'clear': value_json['clear']} | tojson }}"},
    // value_json['clear'], not value_json.clear: a dict's own clear method
    // comes first there, which Home Assistant's sandbox renders as nothing.
    {"sensor", "clear", "Clear channel", "{{ value_json['clear'] }}",
     R"(,"state_class":"measurement","entity_category":"diagnostic","icon":"mdi:brightness-percent")"},
    {"binary_sensor", "saturated", "Saturated", "{{ 'ON' if value_json.saturated else 'OFF' }}",
     R"(,"device_class":"problem","entity_category":"diagnostic")"},
    // On when the interrupt line was asserted at any acquisition of the
    // interval: the clear count went outside the threshold window.
    {"binary_sensor", "interrupt", "Interrupt", "{{ 'ON' if value_json.interrupt else 'OFF' }}",
     R"(,"entity_category":"diagnostic")"},
};

// Configs that an earlier version published under another topic (an entity
// renamed or dropped), as component and object: withdrawn with the others.
const std::pair<const char*, const char*> kRetiredEntities[] = {
    {nullptr, nullptr},  // none yet
};

std::string config_topic(const MqttSettings& settings, const char* component, const char* object)
{
    return settings.discovery_prefix + "/" + component + "/" + settings.device_id + "/" + object + "/config";
}

// An entity id's object part: lower case letters, digits and underscores.
std::string entity_slug(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    }
    return out;
}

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
        // Taken once, when Home Assistant first adds the entity.
        payload += R"(,"default_entity_id":)" +
                   json_string(std::string(e.component) + ".tcs34725_" + entity_slug(settings.device_id) + "_" + e.object);
        payload += R"(,"state_topic":)" + json_string(state_topic(settings));
        payload += R"(,"value_template":)" + json_string(e.value_template);
        payload += R"(,"availability_topic":)" + json_string(availability_topic(settings));
        payload += R"(,"payload_available":"online","payload_not_available":"offline")";
        payload += R"(,"expire_after":)" + std::to_string(expire_after);
        if (e.attributes_template != nullptr) {
            payload += R"(,"json_attributes_topic":)" + json_string(state_topic(settings));
            payload += R"(,"json_attributes_template":)" + json_string(e.attributes_template);
        }
        payload += e.extra;
        payload += "," + device + "," + origin + "}";
        messages.push_back({config_topic(settings, e.component, e.object), payload});
    }
    return messages;
}

std::vector<std::string> withdrawn_topics(const MqttSettings& settings)
{
    std::vector<std::string> topics;
    if (!settings.discovery_prefix.empty()) {
        for (const Entity& e : kEntities) {
            topics.push_back(config_topic(settings, e.component, e.object));
        }
        for (const auto& [component, object] : kRetiredEntities) {
            if (component != nullptr) {
                topics.push_back(config_topic(settings, component, object));
            }
        }
    }
    topics.push_back(availability_topic(settings));
    return topics;
}

}  // namespace monitor
