// What the simulated I2C bus needs from a device that answers at an address.
#ifndef SIM_I2C_DEVICE_H
#define SIM_I2C_DEVICE_H

#include <cstdint>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // Bring the device's state up to board time t; the bus calls it before
    // every transfer that reaches the device.
    virtual void advance_to(uint64_t t_us) = 0;

    // SMBus register transfers; cmd is the byte sent after the address. A
    // read returns the byte or the word (low byte first on the wire); -1 from
    // a read, or false from a write, means the device did not acknowledge.
    virtual int read_byte(uint8_t cmd) = 0;
    virtual int read_word(uint8_t cmd) = 0;
    virtual bool write_byte(uint8_t cmd, uint8_t data) = 0;
    virtual bool write_word(uint8_t cmd, uint16_t data) = 0;
};

}  // namespace sim

#endif
