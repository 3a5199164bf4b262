// The sensor's I2C bus through the kernel's i2c-dev interface, with libi2c's
// SMBus transfers.
#ifndef LINUXBOARD_I2C_BUS_H
#define LINUXBOARD_I2C_BUS_H

#include <string>

namespace linuxboard {

// Opens bus_path and selects the 7-bit address on it; the handle belongs to
// the caller. Like the GPIO library, a failure here ends the process with
// status 1, after one message naming the bus (or the address) and the reason.
int open_i2c_device(const std::string& bus_path, int address);

// The message for a bus that cannot be opened, and for an address that cannot
// be selected.
std::string bus_open_failure(const std::string& bus_path, int err);
std::string address_failure(const std::string& bus_path, int address, int err);

// SMBus register transfers on a handle. A read returns the byte or the word
// (low byte first on the bus); a write returns 0. A failure returns -1 with
// errno set; ENXIO or EREMOTEIO: nothing answers at the address.
int smbus_read_byte(int fd, int reg);
int smbus_read_word(int fd, int reg);
int smbus_write_byte(int fd, int reg, int value);
int smbus_write_word(int fd, int reg, int value);

}  // namespace linuxboard

#endif
