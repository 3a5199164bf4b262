// One SMBus register transfer on the simulated bus, how a failed one fails,
// and the predicate that picks transfers out for faults and hooks.
#ifndef SIM_I2C_TRANSFER_H
#define SIM_I2C_TRANSFER_H

#include <cstdint>
#include <optional>

namespace sim {

enum class I2cOp { ReadByte, ReadWord, WriteByte, WriteWord };

// Writes send data after the register; reads bring it back.
inline bool is_write(I2cOp op) { return op == I2cOp::WriteByte || op == I2cOp::WriteWord; }

struct Transfer {
    int address;    // 7-bit device address of the handle
    I2cOp op;
    uint8_t reg;    // the byte sent after the address (the sensor's command byte)
    uint16_t data;  // what a write sends; 0 for reads
};

// How a failed transfer fails, each with the errno that Linux's i2c-dev
// gives for it.
enum class BusError {
    NoDevice,  // nobody acknowledges the address: ENXIO
    Nack,      // the device refuses a byte after its address: EREMOTEIO
    Timeout,   // the bus hangs (a slave holds SCL low): ETIMEDOUT
};
int errno_for(BusError error);

// Picks transfers by operation, register and address; a field left empty
// matches anything.
struct TransferMatch {
    std::optional<I2cOp> op;
    std::optional<uint8_t> reg;
    std::optional<int> address;

    bool matches(const Transfer& transfer) const;
};

}  // namespace sim

#endif
