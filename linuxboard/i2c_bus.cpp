/*
 * Opens an I2C bus, ties the handle to one device address and moves register values over it. The
 * address stays with the descriptor that open_i2c_device returns, so the transfers name only a
 * register. Set-up failures are worded by the two message functions and end the process, while
 * transfer failures pass through from_smbus and go back to the caller.
 */
#include "linuxboard/i2c_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern "C" {
#include <i2c/smbus.h>
}

#include "linuxboard/report.h"
#include "linuxboard/settings.h"

namespace linuxboard {
namespace {

// libi2c returns the negative errno; the library's contract is -1 and errno.
int from_smbus(int result)
{
    // A result of -ENXIO becomes errno ENXIO and -1. Data is never negative (a byte is 0 to 255, a
    // word 0 to 65535), so the sign alone tells a failure.
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

// /dev/i2c-N: the name i2c-dev gives a bus, there once its module is loaded.
bool is_i2c_dev_node(const std::string& path)
{
    const std::string prefix = "/dev/i2c-";
    // "/dev/i2c-1" passes; "/dev/i2c-" has no number and "/dev/i2c-1x" has a stray character, so
    // both fail.
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

// Takes the error as an argument, so that building strings here cannot disturb it. ENOENT is split
// by the form of the path: a missing /dev/i2c-7 points at the module, a missing /dev/i2c_7 at the
// setting. Other errors go out with an empty hint.
std::string bus_open_failure(const std::string& bus_path, int err)
{
    std::string hint;
    if (err == ENOENT && is_i2c_dev_node(bus_path)) {
        hint = "no such bus device: is I2C enabled and the i2c-dev module loaded? else TCS_LINUX_I2C_BUS names "
               "the sensor's bus";
    } else if (err == ENOENT) {
        // Not a bus's name at all: a typo in the setting, not a missing module.
        hint = "TCS_LINUX_I2C_BUS names no such file: it wants the sensor's bus device, /dev/i2c-N, or its number N";
    } else if (err == EACCES || err == EPERM) {
        hint = "the user needs to be in the i2c group";
    }
    return failure("cannot open I2C bus " + printable(bus_path), err, hint);
}

std::string address_failure(const std::string& bus_path, int address, int err)
{
    char hex[16];
    // Pads to two digits, so address 41 reads 0x29 and 8 reads 0x08.
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(address));
    const std::string hint = err == EBUSY ? "a kernel driver is bound to that address" : "";
    return failure("cannot select I2C address " + std::string(hex) + " on " + printable(bus_path), err, hint);
}

int open_i2c_device(const std::string& bus_path, int address)
{
    const int fd = ::open(bus_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        report_and_exit(bus_open_failure(bus_path, errno));
    }
    // I2C_SLAVE refuses an address that a kernel driver has claimed, with EBUSY, which
    // address_failure explains.
    if (::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
        // Kept before close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        report_and_exit(address_failure(bus_path, address, err));
    }
    return fd;
}

int smbus_read_byte(int fd, int reg) { return from_smbus(i2c_smbus_read_byte_data(fd, static_cast<__u8>(reg))); }

int smbus_read_word(int fd, int reg) { return from_smbus(i2c_smbus_read_word_data(fd, static_cast<__u8>(reg))); }

int smbus_write_byte(int fd, int reg, int value)
{
    // The casts keep the low eight bits of register and value: 0x1ff is written as 0xff.
    return from_smbus(i2c_smbus_write_byte_data(fd, static_cast<__u8>(reg), static_cast<__u8>(value)));
}

int smbus_write_word(int fd, int reg, int value)
{
    return from_smbus(i2c_smbus_write_word_data(fd, static_cast<__u8>(reg), static_cast<__u16>(value)));
}

}  // namespace linuxboard
