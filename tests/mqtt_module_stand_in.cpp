// What may stand where a monitor looks for its MQTT module without being one
// it can use: a module of another interface, or one that needs a library
// that is not there (STAND_IN_NEEDS_GONE_LIBRARY).
#include "monitor/mqtt_module.h"

#ifdef STAND_IN_NEEDS_GONE_LIBRARY
extern "C" int tcs34725_gone_library();
#endif

extern "C" __attribute__((visibility("default"))) const monitor::ModuleHead* tcs34725_mqtt_module()
{
#ifdef STAND_IN_NEEDS_GONE_LIBRARY
    static const int needed = tcs34725_gone_library();
    (void)needed;
#endif
    static const monitor::MqttModule table = {
        {monitor::kMqttModuleInterface + 1, TCS34725_VERSION}, nullptr, nullptr, nullptr};
    return &table.head;
}
