// Settings of the board on Linux's own interfaces, read from the environment:
// which I2C bus device to open and which GPIO lines stand for the interrupt
// input and the light.
#ifndef LINUXBOARD_SETTINGS_H
#define LINUXBOARD_SETTINGS_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "linuxboard/device_check.h"

namespace linuxboard {

// A GPIO line found by the name the device tree gives it, on any chip.
struct LineByName {
    std::string name;
};

// A GPIO line given by its chip's device path and its offset on that chip.
struct LineAtOffset {
    std::string chip_path;
    uint32_t offset = 0;
};

using WantedLine = std::variant<LineByName, LineAtOffset>;

// "GPIO17", or "/dev/gpiochip0:17", for messages.
std::string describe(const WantedLine& line);

// A channel of a PWM chip of the kernel's PWM class (/sys/class/pwm).
struct PwmChannel {
    uint32_t chip = 0;     // pwmchipN
    uint32_t channel = 0;  // its channel M, pwmM once exported
};

// "pwmchip0:0", for messages.
std::string describe(const PwmChannel& channel);

struct Settings {
    std::string i2c_bus = "/dev/i2c-1";
    WantedLine interrupt_line = LineByName{"GPIO17"};
    WantedLine light_line = LineByName{"GPIO18"};
    // Set: the light is driven by this channel instead of by software PWM on
    // light_line, which then is never requested.
    std::optional<PwmChannel> light_pwm;
};

struct Variable {
    const char* name;
    const char* meaning;
};

// Every variable the board reads.
inline constexpr std::array<Variable, 4> kVariables{{
    {"TCS_LINUX_I2C_BUS",
     "I2C bus device the sensor is on, by its absolute path, or its number N for /dev/i2c-N; default /dev/i2c-1"},
    {"TCS_LINUX_INT_LINE",
     "GPIO line of the sensor's interrupt output (Broadcom pin 17): a line name, or chip:offset with chip "
     "gpiochipN or a device path; default GPIO17"},
    {"TCS_LINUX_LIGHT_LINE", "GPIO line driving the light (Broadcom pin 18), in the same form; default GPIO18"},
    {"TCS_LINUX_LIGHT_PWM",
     "the kernel's PWM channel driving the light instead, pwmchipN:M (/sys/class/pwm); default unset: software "
     "PWM on the light's GPIO line"},
}};

// Longest line name the kernel reports (its name field holds 31 characters
// and a terminating zero).
inline constexpr std::size_t kMaxLineName = 31;

using Lookup = std::function<const char*(const char*)>;

// Settings from the variables that lookup returns (nullptr: unset), or the
// message "VARIABLE: expected ..., got '...'" for the first malformed one.
// The interrupt and the light given the same name, or the same chip:offset,
// are malformed too.
std::variant<Settings, std::string> parse_settings(const Lookup& lookup);

// The message for the interrupt and the light on one line, each as
// describe() shows it.
std::string one_line_for_both(const std::string& interrupt, const std::string& light);

// Why a path is not a device of the kind, or nullopt (not_a_device_of_kind).
using DeviceCheck = std::function<std::optional<std::string>(const std::string&, DeviceKind)>;

// The message for the first device the settings name that is of the wrong
// kind: the bus, then the chip of a line given by chip:offset.
std::optional<std::string> wrong_device(const Settings& settings,
                                        const DeviceCheck& check = [](const std::string& path, DeviceKind kind) {
                                            return not_a_device_of_kind(path, kind);
                                        });

// The value as it may be shown within one line of a message: control bytes
// and 0x80..0x9F escaped (\n, \t, \xNN).
std::string printable(const std::string& value);

}  // namespace linuxboard

#endif
