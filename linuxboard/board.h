// The board on Linux's own interfaces: the GPIO library's calls answered with
// i2c-dev and the GPIO character device. Broadcom pin 17 is the sensor's
// interrupt line and pin 18 the light, each mapped to the GPIO line that the
// settings name; no other pin is wired.
#ifndef LINUXBOARD_BOARD_H
#define LINUXBOARD_BOARD_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "linuxboard/line_lookup.h"
#include "linuxboard/line_request.h"
#include "linuxboard/settings.h"
#include "linuxboard/soft_pwm.h"
#include "linuxboard/sysfs_pwm.h"

namespace linuxboard {

inline constexpr int kInterruptPin = 17;
inline constexpr int kLightPin = 18;

// Every failure is reported on standard error in one line. Where the
// library's call has no way to report it and the program could not go on
// without (a line or the bus that cannot be had), the process ends with
// status 1 after the message, as the GPIO library does.
class Board {
public:
    explicit Board(Settings settings);
    // Stops the PWM threads, and drives the light's line low, before the
    // lines are released: at every exit through exit() the light is off.
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Finds the lines named by name on the chips in /dev (a chip:offset is
    // checked when its line is requested) and starts the millisecond count.
    // 0; -1 with errno set (ENOENT: no such line) after one message. The
    // interrupt and the light found on one line end the process with status
    // 2 after one message.
    int setup_gpio();

    // A handle on the settings' bus for the address; the process ends with
    // status 1 when the bus cannot be opened or the address not selected,
    // with status 2 when the bus path is no i2c-dev device (it is not opened).
    int i2c_setup(int address);

    // INPUT requests the pin's line as an input (keeping a bias set before),
    // OUTPUT as an output driven low; either ends the pin's PWM.
    void pin_mode(int pin, int mode);
    // PUD_UP / PUD_DOWN / PUD_OFF: the bias of the input line (requested as
    // an input first if it is not yet requested). On an output the bias is
    // kept for when the pin becomes an input.
    void pull_up_dn_control(int pin, int pud);
    // 1 or 0. A line not yet requested is requested as an input. A failed
    // read gives the level of a line at rest, 1 for the interrupt pin (the
    // sensor's output is active low: not asserted) and 0 for the other, and
    // a message (once until a read succeeds again); a pin that is not wired
    // gives 0 without the message. A line whose chip is gone (ENODEV) reads
    // the same after its message, and the process ends at the next wait.
    int digital_read(int pin);

    // Requests the pin's line as an output and starts its software PWM:
    // range 1..10000 steps of 100 us per period, duty value clamped to
    // 0..range. -1 with errno set: EINVAL (a pin that is not wired, a range
    // out of bounds), EBUSY (already running on that pin). With the light's
    // PWM channel set, the light's pin is that channel instead, its line
    // never requested; a channel that cannot be had ends the process.
    int soft_pwm_create(int pin, int value, int range);
    // The PWM's duty from its next period, clamped to 0..range; ignored on a
    // pin without PWM.
    void soft_pwm_write(int pin, int value);

    // The library's wait: one sleep, which a signal ends early.
    void delay(unsigned int ms);
    // Milliseconds since setup_gpio (since the board was made, before it).
    unsigned int millis() const;

    // A line whose chip has gone (ENODEV: the interrupt line on a read, the
    // light's on a PWM write) ends the process with status 1 at the program's
    // next delay, before or after its sleep: its failure has been reported,
    // only the program's own thread can end the process cleanly, and a wait
    // never falls in the middle of an output line. The light's kernel PWM
    // channel, written only when its duty changes, is looked at (one read)
    // at a delay once a second: a chip gone ends it the same way, after one
    // line.
    void end_if_lines_lost();

    const Settings& settings() const { return settings_; }

private:
    enum class Mode { None, Input, Output, Pwm };
    struct Pin {
        int number = 0;
        WantedLine wanted;
        std::optional<LineLocation> where;
        Mode mode = Mode::None;
        Bias bias = Bias::AsIs;
        std::optional<LineRequest> line;  // as input or plain output
        std::unique_ptr<SoftPwm> pwm;     // owns the line while it runs
        std::unique_ptr<SysfsPwm> channel;  // the kernel's PWM instead
        int channel_range = 0;
        bool channel_failing = false;
        bool read_failing = false;
    };

    Pin* wired(int pin);
    const LineLocation& locate(Pin& pin);
    std::string line_name(Pin& pin);
    void release(Pin& pin);
    void request_input(Pin& pin);
    void start_channel(Pin& pin, int value, int range);

    Settings settings_;
    std::array<Pin, 2> pins_;
    int64_t epoch_ns_;
    int64_t channel_checked_ns_ = 0;
    bool chip_gone_ = false;
};

// The process's board, made on first use from the environment; malformed
// settings, or a bus or chip path that is a device of another kind, end the
// process with status 2 after one message naming the variable.
Board& board();

}  // namespace linuxboard

#endif
