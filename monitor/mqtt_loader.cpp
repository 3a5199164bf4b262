#include "monitor/mqtt_loader.h"

namespace monitor {

#ifdef TCS34725_MQTT_MODULE_FILE

std::string mqtt_missing() { return ""; }

const LoadedMqtt& load_mqtt_module()
{
    static const LoadedMqtt loaded = load_module_table<MqttModule>(
        {"MQTT", TCS34725_MQTT_MODULE_FILE, TCS34725_MQTT_MODULE_ENTRY, kMqttModuleInterface});
    return loaded;
}

#else

std::string mqtt_missing() { return "this build has no MQTT (configure found no libmosquitto: install libmosquitto-dev)"; }

const LoadedMqtt& load_mqtt_module()
{
    static const LoadedMqtt loaded{nullptr, 2, mqtt_missing()};
    return loaded;
}

#endif

}  // namespace monitor
