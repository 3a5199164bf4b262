// The monitor's modules (the MQTT module, mqtt_module.h; the HTTP module,
// http_module.h), each loaded only when a setting asks for what it does:
// from beside the running program (its build folder), else from the
// package's private library folder found from it
// (<prefix>/bin/../lib/tcs34725-monitor as installed). Never from a setting
// or the environment: nothing from outside decides what code the monitor runs.
#ifndef MONITOR_MODULE_LOADER_H
#define MONITOR_MODULE_LOADER_H

#include <string>
#include <utility>

namespace monitor {

// The first members of every module's table, in every interface: a monitor
// reads them before it trusts anything else of the table. The table holds it
// as its first member, and the module's entry point gives its address.
struct ModuleHead {
    int interface;        // the table's interface number in the module's build
    const char* version;  // the project's version of the module's build
};

// What a monitor knows of one of its modules.
struct ModuleKind {
    const char* name;   // as the messages name it: "MQTT" for "the MQTT module"
    const char* file;   // tcs34725-mqtt.so
    const char* entry;  // the C entry point that gives its table's head
    int interface;      // the table's interface number in this build
};

template <typename Table>
struct LoadedModule {
    const Table* module = nullptr;
    // Without a module: 2 when this build has none, 1 when it could not be
    // loaded (error: "cannot load the MQTT module PATH: REASON", REASON
    // dlerror's, or the build it is of).
    int status = 0;
    std::string error;
};

// The module found, loaded (for the life of the process: its threads run
// until the end), its entry point called and its table's head checked
// against this build's interface and version.
LoadedModule<ModuleHead> load_module(const ModuleKind& kind);

// The same with its table, whose first member is its ModuleHead.
template <typename Table>
LoadedModule<Table> load_module_table(const ModuleKind& kind)
{
    LoadedModule<ModuleHead> loaded = load_module(kind);
    return {reinterpret_cast<const Table*>(loaded.module), loaded.status, std::move(loaded.error)};
}

}  // namespace monitor

#endif
