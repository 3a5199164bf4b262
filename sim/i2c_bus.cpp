#include "i2c_bus.h"

#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

I2cBus::I2cBus(const Clock& clock, BusFaults& faults) : clock_(clock), faults_(faults) {}

void I2cBus::attach(int address, I2cDevice& device)
{
    devices_[address] = &device;
}

void I2cBus::detach(int address)
{
    devices_.erase(address);
}

I2cDevice* I2cBus::device_at(int address) const
{
    auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second;
}

int I2cBus::open(int address)
{
    if (!present_) {
        errno = ENOENT;
        return -1;
    }
    // A real descriptor, so that the program may close it like the library's;
    // its inode tells it from whatever later reuses the number.
    const int fd = memfd_create("sim-i2c", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    handles_[fd] = Handle{address, static_cast<unsigned long>(st.st_ino), ++handles_opened_};
    return fd;
}

std::optional<int> I2cBus::address_of(int fd)
{
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        return std::nullopt;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<unsigned long>(st.st_ino) != it->second.inode) {
        handles_.erase(it);  // closed by the program
        return std::nullopt;
    }
    return it->second.address;
}

int I2cBus::transfer(int fd, I2cOp op, int reg, int data)
{
    const std::optional<int> address = address_of(fd);
    if (!address) {
        errno = EBADF;
        return -1;
    }
    const uint8_t cmd = static_cast<uint8_t>(reg);
    const uint16_t value = op == I2cOp::WriteByte ? static_cast<uint8_t>(data) : static_cast<uint16_t>(data);
    const Transfer transfer{*address, op, cmd, is_write(op) ? value : uint16_t{0}};

    if (const auto fault = faults_.check(transfer, clock_.now_us() / 1000)) {
        errno = errno_for(*fault);
        return -1;
    }
    I2cDevice* device = device_at(*address);
    if (!device) {
        errno = ENXIO;
        return -1;
    }
    device->advance_to(clock_.now_us());
    for (const AimedHook& aimed : hooks_) {
        if (aimed.match.matches(transfer)) {
            aimed.hook(transfer);
        }
    }

    int result = 0;
    switch (op) {
    case I2cOp::ReadByte: result = device->read_byte(cmd); break;
    case I2cOp::ReadWord: result = device->read_word(cmd); break;
    case I2cOp::WriteByte: result = device->write_byte(cmd, static_cast<uint8_t>(value)) ? 0 : -1; break;
    case I2cOp::WriteWord: result = device->write_word(cmd, value) ? 0 : -1; break;
    }
    if (result < 0) {
        errno = EREMOTEIO;
        return -1;
    }
    return result;
}

void I2cBus::on_transfer(const TransferMatch& match, Hook hook)
{
    hooks_.push_back({match, std::move(hook)});
}

std::optional<int> I2cBus::handle_for(int address) const
{
    std::optional<int> newest;
    uint64_t newest_serial = 0;
    for (const auto& [fd, handle] : handles_) {
        if (handle.address == address && handle.serial > newest_serial) {
            newest = fd;
            newest_serial = handle.serial;
        }
    }
    return newest;
}

}  // namespace sim
