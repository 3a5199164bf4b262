#include "gpio.h"

#include <algorithm>

namespace sim {

void Gpio::set_mode(int pin, int mode)
{
    if (exists(pin)) {
        pins_[pin].mode = mode;
    }
}

void Gpio::set_pull(int pin, int pud)
{
    if (exists(pin)) {
        pins_[pin].pud = pud;
    }
}

void Gpio::wire_open_drain(int pin, std::function<bool()> pulls_low)
{
    open_drain_[pin] = std::move(pulls_low);
}

int Gpio::level(int pin) const
{
    if (!exists(pin)) {
        return 0;
    }
    auto driver = open_drain_.find(pin);
    if (driver != open_drain_.end() && driver->second()) {
        return 0;
    }
    return pins_[pin].pud == kPudUp ? 1 : 0;
}

int Gpio::pwm_create(int pin, int value, int range)
{
    if (!exists(pin) || range <= 0) {
        return -1;
    }
    pwm_[pin] = Pwm{std::clamp(value, 0, range), range};
    pins_[pin].mode = kModeOutput;
    return 0;
}

bool Gpio::pwm_write(int pin, int value)
{
    auto it = pwm_.find(pin);
    if (it == pwm_.end()) {
        return false;
    }
    it->second.value = std::clamp(value, 0, it->second.range);
    return true;
}

std::optional<int> Gpio::pwm_duty(int pin) const
{
    auto it = pwm_.find(pin);
    return it == pwm_.end() ? std::nullopt : std::optional<int>(it->second.value);
}

std::optional<int> Gpio::pwm_range(int pin) const
{
    auto it = pwm_.find(pin);
    return it == pwm_.end() ? std::nullopt : std::optional<int>(it->second.range);
}

double Gpio::pwm_fraction(int pin) const
{
    auto it = pwm_.find(pin);
    if (it == pwm_.end() || it->second.range <= 0) {
        return 0.0;
    }
    return static_cast<double>(it->second.value) / it->second.range;
}

}  // namespace sim
