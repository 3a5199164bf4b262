// What kind of device a path is, told from stat and sysfs without opening it:
// opening the wrong character device can start it (a watchdog that then
// reboots the machine), so a device named by a setting is looked at first.
#ifndef LINUXBOARD_DEVICE_CHECK_H
#define LINUXBOARD_DEVICE_CHECK_H

#include <optional>
#include <string>

namespace linuxboard {

enum class DeviceKind {
    I2cBus,    // an i2c-dev character device, /dev/i2c-N
    GpioChip,  // a GPIO chip's character device, /dev/gpiochipN
};

// Where the kernel tells what a character device is: sysfs's
// dev/char/MAJ:MIN/subsystem link, or, without sysfs, the driver that
// /proc/devices names for the major number.
struct DeviceTables {
    std::string sys_dir = "/sys";
    std::string proc_devices = "/proc/devices";
};

// Why path is not a device of that kind, as a phrase ("a regular file", "a
// character device of mem"); nullopt when it is one. Also nullopt when the
// path cannot be looked at (missing, no access: its open says so) and for a
// character device no driver has (opening it reaches nothing). Without sysfs
// and /proc no device can be told apart, and every one is refused.
std::optional<std::string> not_a_device_of_kind(const std::string& path, DeviceKind kind,
                                                const DeviceTables& tables = {});

// Whether the two paths are one character device; without a device behind
// them, whether they are one path.
bool same_character_device(const std::string& a, const std::string& b);

}  // namespace linuxboard

#endif
