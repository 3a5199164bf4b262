// Board settings for runs of the simulated monitor whose output is known,
// and the lines they print.
#ifndef TESTS_MONITOR_SCENES_H
#define TESTS_MONITOR_SCENES_H

#include <map>
#include <string>

namespace testutil {

using Env = std::map<std::string, std::string>;

// env with the variables of more added, or replacing its own.
inline Env merged(Env env, const Env& more)
{
    for (const auto& [name, value] : more) {
        env[name] = value;
    }
    return env;
}

inline Env with(Env env, const std::string& name, const std::string& value)
{
    env[name] = value;
    return env;
}

// A fixed scene whose counts come out exact: clear 1920, red 960, green 480,
// blue 240 at 60x and 154 ms, with the lamp's reflection switched off.
inline const Env kFixedScene{
    {"TCS_SIM_CLOCK", "virtual"},
    {"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"},
    {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
};

// Clear 3840 sits between the loop's thresholds: no interrupt, so a healthy
// bus prints kSteadyLine every time, and every iteration makes the same ten
// library calls.
inline const Env kSteadyScene{
    {"TCS_SIM_CLOCK", "virtual"},
    {"TCS_SIM_SCENE", "1,0.5,0.25,0.125"},
    {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
};
// Without the final newline, as split_lines gives it.
inline const std::string kSteadyLine =
    " RGB888 :R=238   G=102  B=34   RGB888=0XEE6622  RGB565=0XEB24  rgb=f00 Lux_Interrupt = 0\r";

// The first reading is taken before the first conversion completes.
inline const std::string kDarkLine =
    " RGB888 :R=0   G=0  B=0   RGB888=0X0  RGB565=0X0  rgb=0 Lux_Interrupt = 0\r\n";

}  // namespace testutil

#endif
