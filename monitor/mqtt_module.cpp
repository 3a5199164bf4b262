#include "monitor/mqtt_module.h"

#include "monitor/mqtt_state.h"
#include "monitor/mqtt_withdraw.h"
#include "monitor/tls_files_parse.h"

#ifndef TCS34725_VERSION
#define TCS34725_VERSION "unknown"
#endif

extern "C" __attribute__((visibility("default"))) const monitor::ModuleHead* tcs34725_mqtt_module()
{
    static const monitor::MqttModule table = {
        {monitor::kMqttModuleInterface, TCS34725_VERSION},
        monitor::make_mqtt_publisher,
        monitor::withdraw_device,
        monitor::tls_files_parse_error,
    };
    return &table.head;
}
