// What may stand where a monitor looks for one of its modules without being
// one it can use: a module of another interface, or one that needs a library
// that is not there (STAND_IN_NEEDS_GONE_LIBRARY). The HTTP module's with
// STAND_IN_HTTP, the MQTT module's with STAND_IN_MQTT.
#ifdef STAND_IN_HTTP
#include "monitor/http_module.h"
#define STAND_IN_ENTRY tcs34725_http_module
constexpr int kInterface = monitor::kHttpModuleInterface;
#else
#include "monitor/mqtt_module.h"
#define STAND_IN_ENTRY tcs34725_mqtt_module
constexpr int kInterface = monitor::kMqttModuleInterface;
#endif

#ifdef STAND_IN_NEEDS_GONE_LIBRARY
extern "C" int tcs34725_gone_library();
#endif

// Only the head: a monitor reads nothing more of a table of another interface.
extern "C" __attribute__((visibility("default"))) const monitor::ModuleHead* STAND_IN_ENTRY()
{
#ifdef STAND_IN_NEEDS_GONE_LIBRARY
    static const int needed = tcs34725_gone_library();
    (void)needed;
#endif
    static const monitor::ModuleHead head = {kInterface + 1, TCS34725_VERSION};
    return &head;
}
