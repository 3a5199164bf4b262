// The MQTT module (mqtt_module.h), loaded only when a broker is set, as every
// module is (module_loader.h).
#ifndef MONITOR_MQTT_LOADER_H
#define MONITOR_MQTT_LOADER_H

#include <string>

#include "monitor/module_loader.h"
#include "monitor/mqtt_module.h"

namespace monitor {

// Why this build has no MQTT ("this build has no MQTT (configure found no
// libmosquitto: ...)"), or nothing when it has the module.
std::string mqtt_missing();

// Without a module: status 2 when this build has none (error:
// mqtt_missing()), 1 when it could not be loaded.
using LoadedMqtt = LoadedModule<MqttModule>;

// The module, loaded at the first call and kept for the life of the process
// (its publisher's thread runs until the end); later calls give the same.
const LoadedMqtt& load_mqtt_module();

}  // namespace monitor

#endif
