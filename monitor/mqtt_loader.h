// The MQTT module (mqtt_module.h), loaded only when a broker is set: from
// beside the running program (its build folder), else from the package's
// private library folder found from it (<prefix>/bin/../lib/tcs34725-monitor
// as installed). Never from a setting or the environment: nothing from
// outside decides what code the monitor runs.
#ifndef MONITOR_MQTT_LOADER_H
#define MONITOR_MQTT_LOADER_H

#include <string>

#include "monitor/mqtt_module.h"

namespace monitor {

// Why this build has no MQTT ("this build has no MQTT (configure found no
// libmosquitto: ...)"), or nothing when it has the module.
std::string mqtt_missing();

struct LoadedMqtt {
    const MqttModule* module = nullptr;
    // Without a module: 2 when this build has none (error: mqtt_missing()),
    // 1 when it could not be loaded (error: "cannot load the MQTT module
    // PATH: REASON", REASON dlerror's).
    int status = 0;
    std::string error;
};

// The module, loaded at the first call and kept for the life of the process
// (its publisher's thread runs until the end); later calls give the same.
const LoadedMqtt& load_mqtt_module();

}  // namespace monitor

#endif
