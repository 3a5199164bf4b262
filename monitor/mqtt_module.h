// The MQTT module's boundary: everything that needs libmosquitto or OpenSSL
// is built into a module of its own (tcs34725-mqtt.so), which the monitors
// load only when a broker is set (mqtt_loader.h), so that a monitor that
// publishes nothing maps neither library. Its one C entry point gives this
// table's head (module_loader.h). Both sides are built together, by the same
// compiler against the same C++ library, so C++ types cross it.
#ifndef MONITOR_MQTT_MODULE_H
#define MONITOR_MQTT_MODULE_H

#include <chrono>
#include <string>

#include "monitor/module_loader.h"
#include "monitor/mqtt_withdraw.h"
#include "monitor/publish_settings.h"
#include "monitor/publisher.h"

namespace monitor {

// Raised whenever the table or a type that crosses it changes.
constexpr int kMqttModuleInterface = 1;

struct MqttModule {
    // First, in every interface: kMqttModuleInterface and the version of the
    // module's build.
    ModuleHead head;

    // The MQTT publisher (settings.mqtt set): state messages, availability,
    // Home Assistant's discovery.
    Made (*make_publisher)(const PublishSettings& settings, const PublisherInfo& info, const Reporter& say);
    // --withdraw (mqtt_withdraw.h).
    Withdrawn (*withdraw_device)(const MqttSettings& settings, std::chrono::milliseconds budget);
    // The TLS files parsed as libmosquitto's TLS library will read them
    // (tls_files_parse.h): empty, or "TCS_MQTT_..._FILE: ..." naming the file.
    std::string (*tls_files_error)(const std::string& ca_file, const std::string& cert_file,
                                   const std::string& key_file);
};

}  // namespace monitor

// The module's entry point, looked up by this name.
#define TCS34725_MQTT_MODULE_ENTRY "tcs34725_mqtt_module"
extern "C" const monitor::ModuleHead* tcs34725_mqtt_module();

#endif
