// Every TCS_ setting that some board or feature of the project reads, and the
// warning for one that none knows (a misspelt name, most likely).
#ifndef MONITOR_KNOWN_SETTINGS_H
#define MONITOR_KNOWN_SETTINGS_H

#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// The names, every board's and every feature's.
const std::vector<std::string_view>& known_settings();

// Whether a TCS_ name is one of them, or of a family the project's own tools
// set around the monitor (the VM test rig's TCS_VM_).
bool is_known_setting(std::string_view name);

// The known name nearest to `name` (fewest edits).
std::string_view nearest_known_setting(std::string_view name);

// One warning line (without newline) for each TCS_ variable of environ-style
// `env` that is not known.
std::vector<std::string> unknown_setting_warnings(char** env, const char* program);

}  // namespace monitor

#endif
