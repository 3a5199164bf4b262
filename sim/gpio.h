// The simulated board's GPIO block: pin modes and resistors, lines that an
// outside open-drain output can pull low, and software PWM outputs.
#ifndef SIM_GPIO_H
#define SIM_GPIO_H

#include <array>
#include <functional>
#include <map>
#include <optional>

namespace sim {

class Gpio {
public:
    static constexpr int kPinCount = 54;  // Broadcom GPIO 0..53

    // Pin modes and resistor settings as the library numbers them.
    static constexpr int kModeInput = 0;
    static constexpr int kModeOutput = 1;
    static constexpr int kPudOff = 0;
    static constexpr int kPudDown = 1;
    static constexpr int kPudUp = 2;

    // Pins outside 0..kPinCount-1 are ignored.
    void set_mode(int pin, int mode);
    void set_pull(int pin, int pud);

    // Wires an open-drain output to pin: the line reads low while pulls_low()
    // is true, and follows its resistor otherwise.
    void wire_open_drain(int pin, std::function<bool()> pulls_low);

    // The level on pin: low where an open-drain output pulls it, else its
    // resistor's (an undriven line without a pull-up reads low); 0 for pins
    // that do not exist.
    int level(int pin) const;

    // A PWM output on pin with value clamped to 0..range. Returns 0, or -1
    // (and changes nothing) for a pin that does not exist or a range below 1.
    int pwm_create(int pin, int value, int range);
    // Sets the value of an existing PWM output, clamped to its range; returns
    // false (and changes nothing) where pin has none.
    bool pwm_write(int pin, int value);
    bool has_pwm(int pin) const { return pwm_.count(pin) != 0; }
    std::optional<int> pwm_duty(int pin) const;
    std::optional<int> pwm_range(int pin) const;
    // The share of each period that pin is high, 0 without a PWM output.
    double pwm_fraction(int pin) const;

private:
    struct Pin {
        int mode = kModeInput;  // after reset
        int pud = kPudOff;
    };
    struct Pwm {
        int value = 0;
        int range = 100;
    };

    static bool exists(int pin) { return pin >= 0 && pin < kPinCount; }

    std::array<Pin, kPinCount> pins_{};
    std::map<int, std::function<bool()>> open_drain_;
    std::map<int, Pwm> pwm_;
};

}  // namespace sim

#endif
