// Settings of the simulated board, read from the environment.
#ifndef SIM_SETTINGS_H
#define SIM_SETTINGS_H

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "i2c_transfer.h"
#include "register_pokes.h"
#include "scene.h"

namespace sim {

enum class ClockKind { Real, Virtual };

struct Settings {
    uint8_t sensor_id = 0x44;
    bool setup_fails = false;
    std::optional<Channels> scene;  // fixed ambient light; unset: slow drift
    Channels reflectance = Scene::kDefaultReflectance;
    ClockKind clock = ClockKind::Real;
    double time_scale = 1.0;
    std::optional<uint64_t> sigint_at_call;  // raise SIGINT at this library call (1 = first)
    std::optional<uint64_t> sigint_at_ms;    // raise SIGINT once board time reaches this
    int stop_signal = SIGINT;                // the signal raised there: SIGINT or SIGTERM
    std::optional<uint64_t> reset_at_ms;     // the sensor's power-on reset at this board time
    std::optional<uint64_t> reset_every_ms;  // and again every this many ms
    std::optional<uint64_t> reset_at_call;   // a power-on reset at this library call (1 = first)
    std::optional<uint64_t> poke_at_ms;      // the registers of poke set at this board time
    std::vector<Poke> poke;
    double fault_rate = 0.0;                 // share of I2C transfers that fail
    uint32_t fault_seed = 1;
    uint64_t fault_from_ms = 0;
    std::optional<uint64_t> fault_until_ms;
    BusError fault_error = BusError::NoDevice;  // how the rate's failures fail
    bool no_bus = false;                         // the bus device node is absent
    bool return_codes = false;                   // a failed I2C open returns -1 instead of exiting
    bool trace = false;                          // every library call on standard error
    std::optional<uint64_t> pause_at_call;       // stop the process (SIGSTOP) at this library call
};

struct Variable {
    const char* name;
    const char* meaning;
};

// Every variable the simulator reads.
inline constexpr std::array<Variable, 23> kVariables{{
    {"TCS_SIM_ID", "identity register value, 0..255 (decimal or 0x hex); default 0x44"},
    {"TCS_SIM_SETUP_FAIL", "1: the library set-up fails; 0 (default): it succeeds"},
    {"TCS_SIM_SCENE", "fixed ambient light C,R,G,B in counts per 2.4 ms cycle at gain 1x, each 0..65535; default: a slow drift"},
    {"TCS_SIM_REFLECTANCE", "light the lamp adds at full duty, C,R,G,B in the same units; default 0.5,0.2,0.15,0.12"},
    {"TCS_SIM_CLOCK", "real (default): waits really wait; virtual: time moves only in waits, at full speed"},
    {"TCS_SIM_TIME_SCALE", "with the real clock, how much faster than real time the board runs, 0.001..1000; default 1"},
    {"TCS_SIM_SIGINT_AT_CALL", "the board raises SIGINT at this library call, counting from 1"},
    {"TCS_SIM_SIGINT_AT_MS", "the board raises SIGINT at the first wait that reaches this board time in ms"},
    {"TCS_SIM_SIGNAL", "the signal the two settings above raise: INT (default, SIGINT) or TERM (SIGTERM)"},
    {"TCS_SIM_RESET_AT_MS", "the sensor is power-cycled at this board time in ms: its registers go back to their power-on values (at the first library call from then on)"},
    {"TCS_SIM_RESET_EVERY_MS", "the sensor is power-cycled again every this many ms after the first reset (at TCS_SIM_RESET_AT_MS, or one period in)"},
    {"TCS_SIM_RESET_AT_CALL", "the sensor is power-cycled right before this library call, counting from 1"},
    {"TCS_SIM_POKE", "registers set at TCS_SIM_POKE_AT_MS, without a power cycle: REG=VALUE[,REG=VALUE...], each 0..255 (decimal or 0x hex), REG a writable register"},
    {"TCS_SIM_POKE_AT_MS", "board time in ms at which the registers of TCS_SIM_POKE are set (at the first library call from then on); default 0"},
    {"TCS_SIM_FAULT_RATE", "share of I2C transfers that fail with -1, 0..1; default 0"},
    {"TCS_SIM_FAULT_SEED", "seed of the fault pattern, 0..4294967295; default 1"},
    {"TCS_SIM_FAULT_FROM_MS", "board time in ms at which failures start; default 0"},
    {"TCS_SIM_FAULT_UNTIL_MS", "board time in ms at which the bus recovers; default never"},
    {"TCS_SIM_FAULT_ERROR", "how those transfers fail: absent (default, ENXIO), nack (EREMOTEIO) or timeout (ETIMEDOUT)"},
    {"TCS_SIM_NO_BUS", "1: the I2C bus device is absent, so opening it fails with ENOENT; 0 (default): it is there"},
    {"TCS_SIM_RETURN_CODES", "1: a failed I2C open returns -1 with errno; 0 (default): it writes 'Unable to open I2C device: <reason>' on standard error and exits with status 1"},
    {"TCS_SIM_TRACE", "1: every library call as a line 'sim-trace: N call -> result' on standard error, and the board's final state at exit; 0 (default): none"},
    {"TCS_SIM_PAUSE_AT_CALL", "the board stops the process with SIGSTOP at this library call, counting from 1; SIGCONT resumes it"},
}};

using Lookup = std::function<const char*(const char*)>;

// Settings from the variables that lookup returns (nullptr: unset), or the
// message for the first malformed one.
std::variant<Settings, std::string> parse_settings(const Lookup& lookup);

}  // namespace sim

#endif
