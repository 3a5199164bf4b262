#include "known_settings.h"

#include "monitor_settings.h"

#include <algorithm>
#include <cstring>

namespace monitor {

const std::vector<std::string_view>& known_settings()
{
    // The boards' names here, checked by tests/monitor_units_test.cpp against
    // each board's list of what its parser reads; the monitor's own from its
    // list.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> all{
            // The simulated board.
            "TCS_SIM_ID", "TCS_SIM_SETUP_FAIL", "TCS_SIM_SCENE", "TCS_SIM_REFLECTANCE", "TCS_SIM_CLOCK",
            "TCS_SIM_TIME_SCALE", "TCS_SIM_SIGINT_AT_CALL", "TCS_SIM_SIGINT_AT_MS", "TCS_SIM_SIGNAL",
            "TCS_SIM_RESET_AT_MS", "TCS_SIM_FAULT_RATE", "TCS_SIM_FAULT_SEED", "TCS_SIM_FAULT_FROM_MS",
            "TCS_SIM_FAULT_UNTIL_MS", "TCS_SIM_FAULT_ERROR", "TCS_SIM_NO_BUS", "TCS_SIM_RETURN_CODES",
            "TCS_SIM_TRACE", "TCS_SIM_PAUSE_AT_CALL", "TCS_SIM_RESET_EVERY_MS", "TCS_SIM_RESET_AT_CALL",
            "TCS_SIM_POKE", "TCS_SIM_POKE_AT_MS",
            // The board on Linux's own interfaces.
            "TCS_LINUX_I2C_BUS", "TCS_LINUX_INT_LINE", "TCS_LINUX_LIGHT_LINE", "TCS_LINUX_LIGHT_PWM",
            "TCS_LINUX_PWM_RELEASE",
            // Not a setting, and refused as such with its own message: a
            // password in the environment (TCS_MQTT_PASSWORD_FILE names a file).
            "TCS_MQTT_PASSWORD",
        };
        for (const auto& setting : monitor_settings()) {
            all.push_back(setting.name);
        }
        return all;
    }();
    return names;
}

bool is_known_setting(std::string_view name)
{
    if (name.substr(0, 7) == "TCS_VM_") {
        return true;
    }
    const auto& names = known_settings();
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string_view nearest_known_setting(std::string_view name)
{
    std::string_view best;
    std::size_t best_distance = static_cast<std::size_t>(-1);
    for (const auto known : known_settings()) {
        const std::size_t d = edit_distance(name, known);
        if (d < best_distance) {
            best = known;
            best_distance = d;
        }
    }
    return best;
}

std::vector<std::string> unknown_setting_warnings(char** env, const char* program)
{
    std::vector<std::string> warnings;
    for (char** e = env; e && *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        const std::string_view name(*e, equals ? static_cast<std::size_t>(equals - *e) : std::strlen(*e));
        if (name.substr(0, 4) != "TCS_" || is_known_setting(name)) {
            continue;
        }
        warnings.push_back(std::string(program) + ": unknown setting " + std::string(name) +
                           " ignored: did you mean " + std::string(nearest_known_setting(name)) + "?");
    }
    return warnings;
}

}  // namespace monitor
