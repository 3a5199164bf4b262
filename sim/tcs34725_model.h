// Register-level model of the TCS34725 colour sensor as seen from the I2C bus.
#ifndef SIM_TCS34725_MODEL_H
#define SIM_TCS34725_MODEL_H

#include <array>
#include <cstdint>
#include <functional>

#include "i2c_device.h"
#include "scene.h"

namespace sim {

class Tcs34725Model : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x29;

    // Command byte: bit 7 set on every command, type in bits 6..5, register
    // or special function in bits 4..0.
    static constexpr uint8_t kCommand = 0x80;
    static constexpr uint8_t kTypeMask = 0x60;
    static constexpr uint8_t kTypeRepeated = 0x00;       // stay on one register
    static constexpr uint8_t kTypeAutoIncrement = 0x20;  // step to the next register
    static constexpr uint8_t kTypeReserved = 0x40;       // not acknowledged
    static constexpr uint8_t kTypeSpecial = 0x60;        // special function
    static constexpr uint8_t kAddressMask = 0x1F;
    static constexpr uint8_t kSpecialClearInterrupt = 0x06;

    // Registers.
    static constexpr uint8_t kEnable = 0x00;
    static constexpr uint8_t kEnablePon = 0x01;   // oscillator on
    static constexpr uint8_t kEnableAen = 0x02;   // RGBC conversions on
    static constexpr uint8_t kEnableAien = 0x10;  // interrupt output on
    static constexpr uint8_t kAtime = 0x01;
    static constexpr uint8_t kWtime = 0x03;
    static constexpr uint8_t kAiltl = 0x04;
    static constexpr uint8_t kAilth = 0x05;
    static constexpr uint8_t kAihtl = 0x06;
    static constexpr uint8_t kAihth = 0x07;
    static constexpr uint8_t kPers = 0x0C;
    static constexpr uint8_t kConfig = 0x0D;
    static constexpr uint8_t kControl = 0x0F;
    static constexpr uint8_t kId = 0x12;
    static constexpr uint8_t kStatus = 0x13;
    static constexpr uint8_t kStatusAvalid = 0x01;  // a conversion has completed
    static constexpr uint8_t kStatusAint = 0x10;    // interrupt latched
    static constexpr uint8_t kCdatal = 0x14;        // clear, red, green, blue: two bytes each
    static constexpr uint8_t kRdatal = 0x16;
    static constexpr uint8_t kGdatal = 0x18;
    static constexpr uint8_t kBdatal = 0x1A;
    static constexpr uint8_t kLastRegister = 0x1B;

    static constexpr uint8_t kDefaultId = 0x44;
    static constexpr double kCycleUs = 2400.0;  // one integration cycle
    static constexpr std::array<int, 4> kGainFactor{1, 4, 16, 60};

    // light(t) is the light on the sensor at board time t.
    using LightSource = std::function<Channels(uint64_t)>;

    explicit Tcs34725Model(LightSource light, uint8_t id = kDefaultId);

    // Bus side. cmd is the command byte as sent; a result of -1 (or false) is
    // a transfer the sensor does not acknowledge: one without the command
    // bit, of the reserved type, or a read of a special function.
    int read_byte(uint8_t cmd) override;
    int read_word(uint8_t cmd) override;
    bool write_byte(uint8_t cmd, uint8_t data) override;
    bool write_word(uint8_t cmd, uint16_t data) override;

    // Run every conversion that completes up to board time t.
    void advance_to(uint64_t t_us) override;
    // A power cycle (a glitch, a brown-out, the breakout plugged again): every
    // register back to its power-on value, no conversion running.
    void power_on_reset();

    // The INT output: asserted while the interrupt is latched and enabled.
    bool interrupt_asserted() const;

    // Knobs and views for tests.
    uint8_t reg(uint8_t n) const { return regs_.at(n); }
    void set_reg(uint8_t n, uint8_t value) { regs_.at(n) = value; }
    uint16_t word(uint8_t low) const { return static_cast<uint16_t>(regs_.at(low) | regs_.at(low + 1) << 8); }
    const std::array<uint8_t, kLastRegister + 1>& registers() const { return regs_; }
    uint64_t conversions() const { return conversions_; }
    // Out-of-range conversions in a row toward the persistence filter.
    int out_of_range_run() const { return out_of_range_run_; }

    // Conversions that must fall outside the thresholds in a row before the
    // interrupt latches, for a persistence code; 0 means every conversion.
    static int persistence_needed(uint8_t code);
    // Integration cycles for an ATIME value.
    static int cycles(uint8_t atime) { return 256 - atime; }
    // Whether a register number takes writes (ID, STATUS and the data
    // registers are read-only; unused numbers ignore writes).
    static bool is_writable(uint8_t n);

private:
    bool running() const;
    void store(uint8_t n, uint8_t value, uint64_t now);
    void complete_conversion(uint64_t at_us);
    uint64_t period_us() const;

    LightSource light_;
    std::array<uint8_t, kLastRegister + 1> regs_{};
    uint64_t now_us_ = 0;
    uint64_t cycle_start_us_ = 0;  // start of the conversion in progress
    uint64_t conversions_ = 0;
    int out_of_range_run_ = 0;
};

}  // namespace sim

#endif
