#include "linuxboard/board.h"

#include <wiringPi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "linuxboard/clock.h"
#include "linuxboard/device_check.h"
#include "linuxboard/gpio_chip.h"
#include "linuxboard/i2c_bus.h"
#include "linuxboard/report.h"

namespace linuxboard {
namespace {

// A PWM period of more than a second is no dimming any more, and the thread
// must notice a stop within one period.
constexpr int kMaxPwmRange = 10000;
// One step of a PWM's range, on the kernel's PWM as in software: 100 us.
constexpr uint64_t kPwmStepNs = 100'000;
// How often the kernel PWM's channel is looked at: a chip gone is noticed
// within this and one measurement's wait.
constexpr int64_t kChannelCheckNs = 1'000'000'000;

std::string request_failure(const std::string& line, const char* as, int err)
{
    const char* hint = err == EACCES || err == EPERM ? "the user needs to be in the gpio group"
                       : err == EBUSY                ? "another program or driver holds the line"
                                                     : "";
    return failure("cannot request GPIO line " + line + " as " + as, err, hint);
}

// A device a setting names is looked at before each open, not only at start:
// a bus or chip may appear after the settings were read.
void refuse_wrong_devices(const Settings& settings)
{
    if (auto failure = wrong_device(settings)) {
        report(*failure);
        std::exit(2);
    }
}

// A line that is not there: the setting that names it is what fixes it.
std::string lookup_failure(const LookupFailure& failed, int pin)
{
    if (failed.err != ENOENT) {
        return failed.message;
    }
    return failed.message + (pin == kInterruptPin ? "; TCS_LINUX_INT_LINE names the interrupt's line"
                                                  : "; TCS_LINUX_LIGHT_LINE names the light's line") +
           ": a line name, or chip:offset";
}

std::string not_wired(int pin)
{
    return "pin " + std::to_string(pin) + " is not wired on this board (pin 17: interrupt, pin 18: light)";
}

// The PWM's line; a failed write is reported once until one succeeds again.
class LineOutput final : public PwmOutput {
public:
    LineOutput(LineRequest line, std::string name) : line_(std::move(line)), name_(std::move(name)) {}
    int set(bool high) override
    {
        if (line_.write(high) < 0) {
            const int err = errno;
            if (!failing_) {
                report(failure("cannot set GPIO line " + name_, err, err == ENODEV ? "its GPIO chip is gone" : ""));
            }
            failing_ = true;
            return err;
        }
        failing_ = false;
        return 0;
    }

private:
    LineRequest line_;
    std::string name_;
    bool failing_ = false;
};

}  // namespace

Board::Board(Settings settings) : settings_(std::move(settings)), epoch_ns_(monotonic_ns())
{
    pins_[0].number = kInterruptPin;
    pins_[0].wanted = settings_.interrupt_line;
    pins_[1].number = kLightPin;
    pins_[1].wanted = settings_.light_line;
}

Board::~Board()
{
    for (auto& pin : pins_) {
        pin.pwm.reset();
    }
}

Board::Pin* Board::wired(int pin)
{
    for (auto& p : pins_) {
        if (p.number == pin) {
            return &p;
        }
    }
    return nullptr;
}

int Board::setup_gpio()
{
    epoch_ns_ = monotonic_ns();
    std::optional<ChipScan> scan;
    for (auto& pin : pins_) {
        if (pin.where || !std::holds_alternative<LineByName>(pin.wanted) ||
            (pin.number == kLightPin && settings_.light_pwm)) {
            continue;
        }
        if (!scan) {
            scan = scan_chips();
        }
        auto found = find_line(pin.wanted, scan->chips, scan->unreadable);
        if (auto* failed = std::get_if<LookupFailure>(&found)) {
            report(lookup_failure(*failed, pin.number));
            errno = failed->err;
            return -1;
        }
        pin.where = std::get<LineLocation>(found);
    }
    // Before any line is requested: the light's PWM must not drive the
    // sensor's interrupt output. On the kernel's PWM the light has no line.
    if (settings_.light_pwm) {
        return 0;
    }
    const auto where = [](const Pin& pin) {
        if (pin.where) {
            return *pin.where;
        }
        const auto& at = std::get<LineAtOffset>(pin.wanted);
        return LineLocation{at.chip_path, at.offset};
    };
    if (auto shared = shared_line(pins_[0].wanted, where(pins_[0]), pins_[1].wanted, where(pins_[1]),
                                  same_character_device)) {
        report(*shared);
        std::exit(2);
    }
    return 0;
}

const LineLocation& Board::locate(Pin& pin)
{
    if (pin.where) {
        return *pin.where;
    }
    std::variant<LineLocation, LookupFailure> found;
    if (const auto* at = std::get_if<LineAtOffset>(&pin.wanted)) {
        // Only the named chip is read: the path need not be under /dev.
        refuse_wrong_devices(settings_);
        auto read = read_chip(at->chip_path);
        if (auto* chip = std::get_if<ChipDescription>(&read)) {
            found = find_line(pin.wanted, {*chip});
        } else {
            found = find_line(pin.wanted, {}, {{at->chip_path, std::get<int>(read)}});
        }
    } else {
        const ChipScan scan = scan_chips();
        found = find_line(pin.wanted, scan.chips, scan.unreadable);
    }
    if (auto* failed = std::get_if<LookupFailure>(&found)) {
        report_and_exit(lookup_failure(*failed, pin.number));
    }
    pin.where = std::get<LineLocation>(found);
    return *pin.where;
}

std::string Board::line_name(Pin& pin) { return describe(pin.wanted, locate(pin)); }

void Board::release(Pin& pin)
{
    pin.pwm.reset();
    pin.channel.reset();
    pin.line.reset();
    pin.mode = Mode::None;
    pin.read_failing = false;
}

void Board::request_input(Pin& pin)
{
    const LineLocation& where = locate(pin);
    release(pin);
    pin.line = LineRequest::input(where.chip_path, where.offset, pin.bias);
    if (!pin.line) {
        const int err = errno;
        report_and_exit(request_failure(line_name(pin), "input", err));
    }
    pin.mode = Mode::Input;
}

int Board::i2c_setup(int address)
{
    refuse_wrong_devices(settings_);
    return open_i2c_device(settings_.i2c_bus, address);
}

void Board::pin_mode(int pin, int mode)
{
    Pin* p = wired(pin);
    if (!p) {
        report(not_wired(pin));
        return;
    }
    if (mode == INPUT) {
        if (p->mode != Mode::Input) {
            request_input(*p);
        }
    } else if (mode == OUTPUT) {
        const LineLocation& where = locate(*p);
        release(*p);
        p->line = LineRequest::output(where.chip_path, where.offset, false);
        if (!p->line) {
            const int err = errno;
            report_and_exit(request_failure(line_name(*p), "output", err));
        }
        p->mode = Mode::Output;
    } else {
        report("pin " + std::to_string(pin) + ": mode " + std::to_string(mode) +
               " is not offered on this board (INPUT or OUTPUT)");
    }
}

void Board::pull_up_dn_control(int pin, int pud)
{
    Pin* p = wired(pin);
    if (!p) {
        report(not_wired(pin));
        return;
    }
    const char* what = nullptr;
    switch (pud) {
    case PUD_UP: p->bias = Bias::PullUp; what = "set pull-up bias on"; break;
    case PUD_DOWN: p->bias = Bias::PullDown; what = "set pull-down bias on"; break;
    case PUD_OFF: p->bias = Bias::Disabled; what = "disable the bias of"; break;
    default:
        report("pin " + std::to_string(pin) + ": unknown pull setting " + std::to_string(pud) +
               " (PUD_OFF, PUD_DOWN or PUD_UP)");
        return;
    }
    if (p->mode == Mode::None) {
        // A bias needs a direction: the input a GPIO is when nobody drives it.
        request_input(*p);
    } else if (p->mode == Mode::Input && p->line->set_input_bias(p->bias) < 0) {
        const int err = errno;
        report_and_exit(failure("cannot " + std::string(what) + " GPIO line " + line_name(*p), err));
    }
}

int Board::digital_read(int pin)
{
    Pin* p = wired(pin);
    if (!p) {
        return LOW;
    }
    if (p->mode == Mode::None) {
        request_input(*p);
    }
    if (!p->line) {
        return LOW;
    }
    const int level = p->line->read();
    if (level < 0) {
        const int err = errno;
        if (err == ENODEV && !chip_gone_) {
            // Its driver unbound, an expander unplugged: no read works again.
            // The program ends at its next wait, with the line it is writing
            // finished.
            report(failure("cannot read GPIO line " + line_name(*p), err, "its GPIO chip is gone"));
            chip_gone_ = true;
        } else if (!p->read_failing && !chip_gone_) {
            report(failure("cannot read GPIO line " + line_name(*p), err));
        }
        p->read_failing = true;
        // The sensor asserts its interrupt by pulling the line low: a read
        // that failed must not look like one.
        return p->number == kInterruptPin ? HIGH : LOW;
    }
    p->read_failing = false;
    return level;
}

int Board::soft_pwm_create(int pin, int value, int range)
{
    Pin* p = wired(pin);
    if (!p || range < 1 || range > kMaxPwmRange) {
        report(!p ? not_wired(pin)
                  : "software PWM on pin " + std::to_string(pin) + ": range " + std::to_string(range) +
                        " out of bounds (1.." + std::to_string(kMaxPwmRange) + ")");
        errno = EINVAL;
        return -1;
    }
    if (p->pwm || p->channel) {
        report("software PWM on pin " + std::to_string(pin) + " is already running");
        errno = EBUSY;
        return -1;
    }
    if (p->number == kLightPin && settings_.light_pwm) {
        start_channel(*p, value, range);
        return 0;
    }
    const LineLocation& where = locate(*p);
    const std::string name = line_name(*p);
    release(*p);
    auto line = LineRequest::output(where.chip_path, where.offset, false);
    if (!line) {
        report_and_exit(request_failure(name, "output", errno));
    }
    auto pwm = std::make_unique<SoftPwm>(std::make_unique<LineOutput>(std::move(*line), name),
                                         std::make_unique<MonotonicTimer>(), range, value);
    if (pwm->start() < 0) {
        const int err = errno;
        report_and_exit(failure("cannot start the software PWM thread for GPIO line " + name, err));
    }
    p->pwm = std::move(pwm);
    p->mode = Mode::Pwm;
    return 0;
}

void Board::start_channel(Pin& pin, int value, int range)
{
    release(pin);
    auto opened = SysfsPwm::open(kPwmClass, *settings_.light_pwm, static_cast<uint64_t>(range) * kPwmStepNs,
                                 static_cast<uint64_t>(std::clamp(value, 0, range)) * kPwmStepNs);
    if (auto* message = std::get_if<std::string>(&opened)) {
        report_and_exit(*message);
    }
    pin.channel = std::get<std::unique_ptr<SysfsPwm>>(std::move(opened));
    pin.channel_range = range;
    pin.mode = Mode::Pwm;
}

void Board::soft_pwm_write(int pin, int value)
{
    Pin* p = wired(pin);
    if (p && p->pwm) {
        p->pwm->write(value);
    } else if (p && p->channel) {
        const uint64_t duty = static_cast<uint64_t>(std::clamp(value, 0, p->channel_range)) * kPwmStepNs;
        if (duty == p->channel->duty_ns()) {
            return;
        }
        if (p->channel->set_duty_ns(duty) < 0) {
            const int err = errno;
            if (!p->channel_failing) {
                report(failure("cannot set the duty of " + p->channel->name() + " to " + std::to_string(duty) + " ns",
                               err, err == ENODEV ? "its PWM chip is gone" : ""));
            }
            p->channel_failing = true;
            // Told once: the next delay ends the process.
            chip_gone_ = chip_gone_ || err == ENODEV;
        } else {
            p->channel_failing = false;
        }
    }
}

void Board::delay(unsigned int ms)
{
    end_if_lines_lost();
    sleep_ms(ms);
    end_if_lines_lost();
}

void Board::end_if_lines_lost()
{
    if (chip_gone_) {
        // digital_read has reported the interrupt line's chip gone, or
        // soft_pwm_write the light's PWM chip.
        std::exit(1);
    }
    for (const auto& pin : pins_) {
        if (pin.pwm && pin.pwm->lost() != 0) {
            // The PWM thread has reported the failed write.
            std::exit(1);
        }
    }
    const int64_t now = monotonic_ns();
    for (auto& pin : pins_) {
        if (pin.channel && now - channel_checked_ns_ >= kChannelCheckNs) {
            channel_checked_ns_ = now;
            if (pin.channel->check_present() == ENODEV) {
                report(failure("cannot read " + pin.channel->name(), ENODEV, "its PWM chip is gone"));
                std::exit(1);
            }
        }
    }
}

unsigned int Board::millis() const
{
    return static_cast<unsigned int>(static_cast<uint64_t>(monotonic_ns() - epoch_ns_) / 1'000'000);
}

Board& board()
{
    static Board instance{[] {
        auto parsed = parse_settings([](const char* name) { return std::getenv(name); });
        if (auto* error = std::get_if<std::string>(&parsed)) {
            report(*error);
            std::exit(2);
        }
        refuse_wrong_devices(std::get<Settings>(parsed));
        return std::get<Settings>(std::move(parsed));
    }()};
    return instance;
}

}  // namespace linuxboard
