#include "linuxboard/device_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace linuxboard {
namespace {

// The names the kernel gives each kind: sysfs's subsystem, /proc/devices' driver.
struct KindNames {
    const char* subsystem;
    const char* driver;
};

KindNames names_of(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::I2cBus: return {"i2c-dev", "i2c"};
    case DeviceKind::GpioChip: return {"gpio", "gpiochip"};
    }
    return {"", ""};
}

// The subsystem sysfs files the device under; "" for a number that sysfs has
// no device for; nullopt without sysfs.
std::optional<std::string> sysfs_subsystem(const std::string& sys_dir, unsigned major_number, unsigned minor_number)
{
    struct stat dir {};
    const std::string char_dir = sys_dir + "/dev/char";
    if (::stat(char_dir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        return std::nullopt;
    }
    const std::string link =
        char_dir + "/" + std::to_string(major_number) + ":" + std::to_string(minor_number) + "/subsystem";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return std::string();
    }
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

// The driver /proc/devices names for a character major; "" for none;
// nullopt when it cannot be read.
std::optional<std::string> proc_driver(const std::string& proc_devices, unsigned major_number)
{
    std::ifstream table(proc_devices);
    if (!table) {
        return std::nullopt;
    }
    std::string line;
    bool in_characters = false;
    while (std::getline(table, line)) {
        if (line == "Character devices:") {
            in_characters = true;
            continue;
        }
        if (line.empty() || line.back() == ':') {
            in_characters = false;
            continue;
        }
        std::istringstream fields(line);
        unsigned listed = 0;
        std::string driver;
        if (in_characters && fields >> listed >> driver && listed == major_number) {
            return driver;
        }
    }
    return std::string();
}

const char* file_type(mode_t mode)
{
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "no device";
}

}  // namespace

std::optional<std::string> not_a_device_of_kind(const std::string& path, DeviceKind kind, const DeviceTables& tables)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (!S_ISCHR(st.st_mode)) {
        return std::string(file_type(st.st_mode));
    }
    const KindNames wanted = names_of(kind);
    const unsigned major_number = major(st.st_rdev);
    const auto subsystem = sysfs_subsystem(tables.sys_dir, major_number, minor(st.st_rdev));
    if (subsystem && !subsystem->empty()) {
        return *subsystem == wanted.subsystem ? std::nullopt : std::optional("a character device of " + *subsystem);
    }
    // Not in sysfs: no device of that number, or no sysfs; the major's driver
    // still tells a bus whose adapter is missing from another device.
    const auto driver = proc_driver(tables.proc_devices, major_number);
    if (driver && !driver->empty()) {
        return *driver == wanted.driver ? std::nullopt : std::optional("a character device of " + *driver);
    }
    if (subsystem || driver) {
        return std::nullopt;
    }
    return std::string("a character device that cannot be told apart (neither sysfs nor /proc is mounted)");
}

bool same_character_device(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
        return sa.st_rdev == sb.st_rdev;
    }
    return a == b;
}

}  // namespace linuxboard
