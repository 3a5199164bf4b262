// The light on a channel of the kernel's PWM class, through sysfs
// (/sys/class/pwm/pwmchipN): exported for as long as it is open, with the
// period, the duty and the enable each one file of the exported channel, and
// a record of the export (pwm_record.h) while it lasts.
#ifndef LINUXBOARD_SYSFS_PWM_H
#define LINUXBOARD_SYSFS_PWM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "linuxboard/pwm_record.h"
#include "linuxboard/settings.h"
#include "linuxboard/unique_fd.h"

namespace linuxboard {

inline constexpr const char* kPwmClass = "/sys/class/pwm";

// After the export the kernel makes the channel's files for root only; udev
// gives them to the group a little later (7 to 19 polls of 1 ms seen on a
// board, 0.4 s in an emulated system). Until then opening one for writing
// fails; it is tried again after each pause, at most max_polls times.
struct AccessWait {
    int max_polls = 5000;
    std::function<void()> pause;  // empty: sleeps 1 ms
};

class SysfsPwm {
public:
    // Exports the channel of the chip under root (kPwmClass, or a tree made
    // for a test), records the export, waits for write access to its files,
    // sets the polarity normal where it was left inversed (disabled first),
    // then sets the period, the duty and last the enable. A channel already
    // exported is taken back, after one line on standard error, only when
    // its record shows that a monitor that no longer runs made that export;
    // else it is refused. On failure, the message, and the channel is not
    // left exported. An open channel is released (duty 0, disabled,
    // unexported) and its record removed when it is closed, when it goes,
    // and at the process's exit().
    static std::variant<std::unique_ptr<SysfsPwm>, std::string> open(const std::string& root, PwmChannel channel,
                                                                     uint64_t period_ns, uint64_t duty_ns,
                                                                     const AccessWait& wait = {});
    ~SysfsPwm();
    SysfsPwm(const SysfsPwm&) = delete;
    SysfsPwm& operator=(const SysfsPwm&) = delete;

    // The new duty: one write. 0, or -1 with errno set.
    int set_duty_ns(uint64_t duty_ns);
    // 0 while the channel is there; ENODEV once a read or a write found its
    // chip gone (the chip's driver unbound or its module removed). One read.
    int check_present();
    // The duty last written.
    uint64_t duty_ns() const { return duty_ns_; }

    // Sets the duty 0, disables the channel (the light off) and unexports
    // it, nothing of that where its chip is gone; removes the record; then
    // does nothing more. Failures are reported, as nobody is left to hear
    // them.
    void close();

    // For a service's stop: releases the channel as close() does when its
    // record shows that a monitor that no longer runs exported it, and
    // removes the record; leaves any other channel alone. 0, or 1 after one
    // line on standard error.
    static int release_left(const std::string& root, PwmChannel channel);

    // How many pauses the wait for access took.
    int polls_waited() const { return polls_; }
    const std::string& name() const { return name_; }

private:
    SysfsPwm(std::string chip_dir, PwmChannel channel);

    std::string chip_dir_;
    PwmChannel channel_;
    std::string name_;
    UniqueFd duty_;
    UniqueFd enable_;
    UniqueFd present_;  // enable, for reading
    RecordPlace records_;
    std::string record_path_;  // this export's record, empty when none could be written
    uint64_t duty_ns_ = 0;
    int polls_ = 0;
    bool exported_ = false;
    bool gone_ = false;
};

}  // namespace linuxboard

#endif
