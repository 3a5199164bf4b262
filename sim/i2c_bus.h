// The simulated I2C bus: handles opened on it, a registry from 7-bit address
// to the device that answers there, injected faults and test hooks.
//
// A failed transfer returns -1 with errno set as Linux's i2c-dev sets it:
//   EBADF      the handle is not open (never opened here, or closed since);
//   ENXIO      no device acknowledges the address, and the default injected fault;
//   EREMOTEIO  the device refuses a byte after its address (e.g. a reserved
//              command type, a command byte without the command bit);
//   ETIMEDOUT  an injected bus timeout.
#ifndef SIM_I2C_BUS_H
#define SIM_I2C_BUS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "bus_faults.h"
#include "clock.h"
#include "i2c_device.h"
#include "i2c_transfer.h"

namespace sim {

class I2cBus {
public:
    using Hook = std::function<void(const Transfer&)>;

    I2cBus(const Clock& clock, BusFaults& faults);

    // Puts device at address, in place of any other there. The device must
    // outlive the bus or be detached first.
    void attach(int address, I2cDevice& device);
    void detach(int address);
    I2cDevice* device_at(int address) const;

    // Whether the bus's device node exists (it does unless told otherwise).
    void set_present(bool present) { present_ = present; }

    // Opens a handle for a 7-bit address, as the library does with the bus
    // device node and the slave-address request: a real descriptor, which the
    // program may close like any other. An absent address opens fine; only
    // its transfers fail. -1 with errno ENOENT when the bus is absent, or with
    // the system's errno when no descriptor is left.
    int open(int address);

    // One SMBus transfer on handle fd. Returns the byte or word read (0 for a
    // write), or -1 with errno by the rule above. A failed transfer does not
    // reach the device. The checks go in this order: handle, injected faults,
    // device at the address, then the device itself.
    int transfer(int fd, I2cOp op, int reg, int data);

    // Runs hook just before each transfer that match picks out reaches its
    // device (after the faults let it through), so that a test can change a
    // register right before it is read.
    void on_transfer(const TransferMatch& match, Hook hook);

    // The newest handle open for an address, if any.
    std::optional<int> handle_for(int address) const;

private:
    struct Handle {
        int address;
        unsigned long inode;  // tells our descriptor from a reused number
        uint64_t serial;      // order of opening
    };
    struct AimedHook {
        TransferMatch match;
        Hook hook;
    };

    // The address behind fd, or nothing when fd is not an open handle.
    std::optional<int> address_of(int fd);

    const Clock& clock_;
    BusFaults& faults_;
    bool present_ = true;
    std::map<int, I2cDevice*> devices_;
    std::map<int, Handle> handles_;
    uint64_t handles_opened_ = 0;
    std::vector<AimedHook> hooks_;
};

}  // namespace sim

#endif
