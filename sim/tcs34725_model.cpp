#include "tcs34725_model.h"

#include <algorithm>
#include <cmath>

namespace sim {

Tcs34725Model::Tcs34725Model(LightSource light, uint8_t id) : light_(std::move(light))
{
    regs_[kId] = id;
    power_on_reset();
}

void Tcs34725Model::power_on_reset()
{
    // Power-on values: everything 0 but ATIME, WTIME and the identity.
    const uint8_t id = regs_[kId];
    regs_.fill(0);
    regs_[kAtime] = 0xFF;
    regs_[kWtime] = 0xFF;
    regs_[kId] = id;
    out_of_range_run_ = 0;
}

bool Tcs34725Model::running() const
{
    const uint8_t both = kEnablePon | kEnableAen;
    return (regs_[kEnable] & both) == both;
}

uint64_t Tcs34725Model::period_us() const
{
    return static_cast<uint64_t>(cycles(regs_[kAtime]) * kCycleUs);
}

int Tcs34725Model::persistence_needed(uint8_t code)
{
    code &= 0x0F;
    if (code <= 3) {
        return code;
    }
    return (code - 3) * 5;
}

bool Tcs34725Model::is_writable(uint8_t n)
{
    switch (n) {
    case kEnable: case kAtime: case kWtime: case kAiltl: case kAilth: case kAihtl:
    case kAihth: case kPers: case kConfig: case kControl:
        return true;
    default:
        return false;
    }
}

void Tcs34725Model::store(uint8_t n, uint8_t value, uint64_t now)
{
    if (n > kLastRegister || !is_writable(n)) {
        return;
    }
    const bool was_running = running();
    regs_[n] = value;
    if (n == kEnable && !was_running && running()) {
        cycle_start_us_ = now;  // conversions start counting from here
    }
    if (n == kPers) {
        out_of_range_run_ = 0;  // a new filter setting starts a new count
    }
}

void Tcs34725Model::advance_to(uint64_t t_us)
{
    if (t_us < now_us_) {
        return;
    }
    while (running() && cycle_start_us_ + period_us() <= t_us) {
        cycle_start_us_ += period_us();
        complete_conversion(cycle_start_us_);
    }
    now_us_ = t_us;
}

void Tcs34725Model::complete_conversion(uint64_t at_us)
{
    const int n = cycles(regs_[kAtime]);
    const int gain = kGainFactor[regs_[kControl] & 0x03];
    const double full_scale = std::min(65535.0, 1024.0 * n);
    const Channels light = light_(at_us);
    auto count = [&](double per_cycle) {
        const double raw = std::max(0.0, per_cycle) * gain * n;
        return static_cast<uint16_t>(std::min(full_scale, std::floor(raw)));
    };
    const std::array<std::pair<uint8_t, uint16_t>, 4> data{{
        {kCdatal, count(light.clear)},
        {kRdatal, count(light.red)},
        {kGdatal, count(light.green)},
        {kBdatal, count(light.blue)},
    }};
    for (const auto& [low, value] : data) {
        regs_[low] = value & 0xFF;
        regs_[low + 1] = value >> 8;
    }
    regs_[kStatus] |= kStatusAvalid;
    ++conversions_;

    const uint16_t clear = data[0].second;
    const uint16_t low = static_cast<uint16_t>(regs_[kAiltl] | regs_[kAilth] << 8);
    const uint16_t high = static_cast<uint16_t>(regs_[kAihtl] | regs_[kAihth] << 8);
    const int needed = persistence_needed(regs_[kPers]);
    if (clear < low || clear > high) {
        ++out_of_range_run_;
    } else {
        out_of_range_run_ = 0;
    }
    if (needed == 0 || out_of_range_run_ >= needed) {
        regs_[kStatus] |= kStatusAint;
    }
}

bool Tcs34725Model::interrupt_asserted() const
{
    return (regs_[kStatus] & kStatusAint) && (regs_[kEnable] & kEnableAien);
}

int Tcs34725Model::read_byte(uint8_t cmd)
{
    if (!(cmd & kCommand) || (cmd & kTypeMask) == kTypeSpecial || (cmd & kTypeMask) == kTypeReserved) {
        return -1;
    }
    const uint8_t n = cmd & kAddressMask;
    return n <= kLastRegister ? regs_[n] : 0;
}

int Tcs34725Model::read_word(uint8_t cmd)
{
    const int low = read_byte(cmd);
    if (low < 0) {
        return -1;
    }
    // Auto-increment moves to the next register for the second byte; the
    // repeated-byte type reads the same register twice.
    uint8_t second = cmd;
    if ((cmd & kTypeMask) == kTypeAutoIncrement) {
        second = static_cast<uint8_t>((cmd & ~kAddressMask) | (((cmd & kAddressMask) + 1) & kAddressMask));
    }
    return low | read_byte(second) << 8;
}

bool Tcs34725Model::write_byte(uint8_t cmd, uint8_t data)
{
    if (!(cmd & kCommand) || (cmd & kTypeMask) == kTypeReserved) {
        return false;
    }
    if ((cmd & kTypeMask) == kTypeSpecial) {
        if ((cmd & kAddressMask) == kSpecialClearInterrupt) {
            regs_[kStatus] &= static_cast<uint8_t>(~kStatusAint);
        }
        return true;  // the data byte after a special function is ignored
    }
    store(cmd & kAddressMask, data, now_us_);
    return true;
}

bool Tcs34725Model::write_word(uint8_t cmd, uint16_t data)
{
    if (!write_byte(cmd, data & 0xFF)) {
        return false;
    }
    if ((cmd & kTypeMask) == kTypeSpecial) {
        return true;
    }
    uint8_t n = cmd & kAddressMask;
    if ((cmd & kTypeMask) == kTypeAutoIncrement) {
        n = (n + 1) & kAddressMask;
    }
    store(n, data >> 8, now_us_);
    return true;
}

}  // namespace sim
