#include "linuxboard/sysfs_pwm.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "linuxboard/clock.h"
#include "linuxboard/report.h"

namespace linuxboard {
namespace {

const char* const kNoPermission =
    "the user needs to be in the gpio group, and the package's udev rule must give the PWM chips to it";

// One write of the whole text at the file's start, as sysfs takes it. The
// newline ends the value for the kernel and for a test's plain file alike.
int write_value(int fd, const std::string& value)
{
    const std::string text = value + "\n";
    ssize_t n;
    do {
        n = ::pwrite(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return -1;
    }
    if (static_cast<std::size_t>(n) != text.size()) {
        errno = EIO;
        return -1;
    }
    return 0;
}

UniqueFd open_for_writing(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

int write_file(const std::string& path, const std::string& value)
{
    UniqueFd fd = open_for_writing(path);
    return fd.valid() ? write_value(fd.get(), value) : -1;
}

// The first line of a small attribute, or empty.
std::string read_value(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 64> buffer{};
    const ssize_t n = fd.valid() ? ::read(fd.get(), buffer.data(), buffer.size() - 1) : -1;
    if (n <= 0) {
        return {};
    }
    std::string text(buffer.data(), static_cast<std::size_t>(n));
    return text.substr(0, text.find('\n'));
}

// Channels open in this process, closed at its exit() by close_open_channels:
// a plain array, which no static destructor takes away before that runs.
std::array<SysfsPwm*, 4> open_channels{};

void close_open_channels()
{
    for (SysfsPwm* channel : open_channels) {
        if (channel) {
            channel->close();
        }
    }
}

void remember(SysfsPwm* channel)
{
    static const bool registered = std::atexit(close_open_channels) == 0;
    (void)registered;
    for (SysfsPwm*& slot : open_channels) {
        if (!slot) {
            slot = channel;
            return;
        }
    }
}

void forget(SysfsPwm* channel)
{
    for (SysfsPwm*& slot : open_channels) {
        if (slot == channel) {
            slot = nullptr;
        }
    }
}

}  // namespace

SysfsPwm::SysfsPwm(std::string chip_dir, PwmChannel channel)
    : chip_dir_(std::move(chip_dir)), channel_(channel), name_("PWM channel " + describe(channel))
{
}

SysfsPwm::~SysfsPwm()
{
    close();
    forget(this);
}

std::variant<std::unique_ptr<SysfsPwm>, std::string> SysfsPwm::open(const std::string& root, PwmChannel channel,
                                                                    uint64_t period_ns, uint64_t duty_ns,
                                                                    const AccessWait& wait)
{
    const std::string chip = "pwmchip" + std::to_string(channel.chip);
    std::unique_ptr<SysfsPwm> pwm(new SysfsPwm(root + "/" + chip, channel));
    const std::string& name = pwm->name_;
    const std::string number = std::to_string(channel.channel);

    if (write_file(pwm->chip_dir_ + "/export", number) < 0) {
        const int err = errno;
        std::string hint;
        if (err == ENOENT) {
            hint = "no PWM chip " + chip + " in " + root +
                   "; on a Raspberry Pi, dtoverlay=pwm,pin=18,func=2 in config.txt makes one";
        } else if (err == EACCES || err == EPERM) {
            hint = kNoPermission;
        } else if (err == EROFS) {
            // A sandboxed service: the class's entries lead into /sys/devices.
            hint = "/sys is read-only to this process: a service needs ReadWritePaths= with the chip's device "
                   "folder, which ls -l " + root + " shows";
        } else if (err == EBUSY) {
            hint = "another program or driver holds the channel; one left by a killed monitor is freed with: echo " +
                   number + " >" + pwm->chip_dir_ + "/unexport";
        } else if (err == ENODEV || err == EINVAL) {
            const std::string count = read_value(pwm->chip_dir_ + "/npwm");
            hint = count.empty() ? "no such channel" : chip + " has " + count + " channels, from 0";
        }
        return failure("cannot export " + name, err, hint);
    }
    pwm->exported_ = true;
    remember(pwm.get());

    // From here on, a failure returns pwm to its destructor, which unexports.
    const std::string dir = pwm->chip_dir_ + "/pwm" + number + "/";
    const auto open_when_writable = [&](const char* file, UniqueFd& fd) -> std::string {
        for (;;) {
            fd = open_for_writing(dir + file);
            if (fd.valid()) {
                return {};
            }
            const int err = errno;
            const bool denied = err == EACCES || err == EPERM;
            if (!(denied || err == ENOENT) || pwm->polls_ >= wait.max_polls) {
                const std::string hint =
                    denied ? "after " + std::to_string(pwm->polls_) + " polls of 1 ms; " + kNoPermission : "";
                return failure("cannot open " + dir + file + " for writing", err, hint);
            }
            ++pwm->polls_;
            if (wait.pause) {
                wait.pause();
            } else {
                sleep_ms(1);
            }
        }
    };
    UniqueFd period;
    for (auto [file, fd] : {std::pair<const char*, UniqueFd*>{"period", &period}, {"duty_cycle", &pwm->duty_},
                            {"enable", &pwm->enable_}}) {
        if (auto message = open_when_writable(file, *fd); !message.empty()) {
            return message;
        }
    }

    // The kernel refuses a period shorter than the duty it holds, as one left
    // by an earlier user of the channel may be.
    const std::string held = read_value(dir + "duty_cycle");
    if (!held.empty() && std::strtoull(held.c_str(), nullptr, 10) > period_ns &&
        write_value(pwm->duty_.get(), "0") < 0) {
        return failure("cannot set the duty of " + name + " to 0 ns", errno);
    }
    // The kernel passes a state to the chip only when it differs from the
    // one it holds, so a chip may refuse the period only when enabled.
    const std::string period_text = std::to_string(period_ns) + " ns";
    const auto refused = [](int err) {
        return err == EINVAL || err == ERANGE ? "the chip does not offer this period" : "";
    };
    if (write_value(period.get(), std::to_string(period_ns)) < 0) {
        const int err = errno;
        return failure("cannot set the period of " + name + " to " + period_text, err, refused(err));
    }
    if (pwm->set_duty_ns(duty_ns) < 0) {
        return failure("cannot set the duty of " + name + " to " + std::to_string(duty_ns) + " ns", errno);
    }
    if (write_value(pwm->enable_.get(), "1") < 0) {
        const int err = errno;
        return failure("cannot enable " + name + " at a period of " + period_text, err, refused(err));
    }
    return pwm;
}

int SysfsPwm::set_duty_ns(uint64_t duty_ns)
{
    if (write_value(duty_.get(), std::to_string(duty_ns)) < 0) {
        return -1;
    }
    duty_ns_ = duty_ns;
    return 0;
}

void SysfsPwm::close()
{
    if (!exported_) {
        return;
    }
    exported_ = false;
    if (enable_.valid() && write_value(enable_.get(), "0") < 0) {
        report(failure("cannot disable " + name_, errno));
    }
    duty_.reset();
    enable_.reset();
    if (write_file(chip_dir_ + "/unexport", std::to_string(channel_.channel)) < 0) {
        report(failure("cannot unexport " + name_, errno));
    }
    forget(this);
}

}  // namespace linuxboard
