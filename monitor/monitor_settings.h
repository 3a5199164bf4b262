// The monitor's own settings, the same on every board: environment
// variables, each the one list that --help, the package's settings file, the
// check for misspelt names and the parsers' tests read.
#ifndef MONITOR_MONITOR_SETTINGS_H
#define MONITOR_MONITOR_SETTINGS_H

#include <string>
#include <vector>

namespace monitor {

struct MonitorSetting {
    const char* name;
    // What it does and what it takes, for --help and the settings file.
    const char* meaning;
    // The value it has when unset, as it would be written; empty when unset
    // means "none" (no broker, no file, no server).
    const char* default_value;
    // What the packaged service sets it to (its unit's Environment=), where
    // that differs from default_value; the settings file shows this one.
    const char* service_value = nullptr;
    // What the settings file shows instead, commented out, where a value
    // goes with a drop-in of the package's (the web server's port).
    const char* file_value = nullptr;
};

const std::vector<MonitorSetting>& monitor_settings();

// "MEANING; default VALUE" (or "; unset by default"), and the service's
// value where it has one of its own: the text --help and the settings file
// show for a setting.
std::string describe_setting(const MonitorSetting& setting);

}  // namespace monitor

#endif
