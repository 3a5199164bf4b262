#include "linuxboard/sysfs_pwm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "linuxboard/clock.h"
#include "linuxboard/pwm_access.h"
#include "linuxboard/pwm_record.h"
#include "linuxboard/report.h"

namespace linuxboard {
namespace {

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

// The inode of a channel's folder, 0 when there is none.
unsigned long long folder_inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// Duty 0, then disabled, then unexported: a chip whose output idles high
// when disabled still leaves the light off. Empty, or the message of the
// first step that failed (the later ones are still tried). A channel whose
// files were never given to the group (a monitor killed in its wait for
// udev) was never enabled: only its unexport counts then.
std::string release_files(const std::string& chip_dir, PwmChannel channel, const std::string& name)
{
    const std::string dir = chip_dir + "/pwm" + std::to_string(channel.channel) + "/";
    std::string message;
    const auto note = [&](const std::string& what) {
        // The write's errno, before the read below can change it.
        const int err = errno;
        const bool never_given = (err == EACCES || err == EPERM) && read_value(dir + "enable") == "0";
        if (message.empty() && !never_given) {
            message = failure(what, err);
        }
    };
    if (write_file(dir + "duty_cycle", "0") < 0) {
        note("cannot set the duty of " + name + " to 0 ns");
    }
    if (write_file(dir + "enable", "0") < 0) {
        note("cannot disable " + name);
    }
    if (write_file(chip_dir + "/unexport", std::to_string(channel.channel)) < 0) {
        note("cannot unexport " + name);
    }
    return message;
}

// Who holds the channel after its record, and the record; a channel that a
// monitor left when it ended without its exit is released and its record
// removed (failure: the release's message, the record then kept).
struct TakeBack {
    std::optional<std::pair<std::string, ChannelRecord>> record;
    Holder held_by = Holder::Unknown;
    std::string failure;
};

TakeBack take_back_if_left(const std::string& chip_dir, const RecordPlace& place, PwmChannel channel,
                           const std::string& name)
{
    TakeBack taken;
    const unsigned long long inode = folder_inode(chip_dir + "/pwm" + std::to_string(channel.channel));
    taken.record = find_record(place, inode);
    taken.held_by = holder(taken.record ? std::optional(taken.record->second) : std::nullopt, inode);
    if (taken.held_by == Holder::LeftByMonitorGone) {
        taken.failure = release_files(chip_dir, channel, name);
        if (taken.failure.empty()) {
            ::unlink(taken.record->first.c_str());
        }
    }
    return taken;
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

    const std::string dir = pwm->chip_dir_ + "/pwm" + number + "/";
    pwm->records_ = record_place(root, chip, channel.channel);
    int err = write_file(pwm->chip_dir_ + "/export", number) < 0 ? errno : 0;
    TakeBack taken;
    if (err == EBUSY) {
        // Exported by a monitor that ended without its exit (SIGKILL, a
        // crash): the folder is the one its export made.
        taken = take_back_if_left(pwm->chip_dir_, pwm->records_, channel, name);
        if (!taken.failure.empty()) {
            return taken.failure;
        }
        if (taken.held_by == Holder::LeftByMonitorGone) {
            report("took back " + name + ", left exported by monitor process " +
                   std::to_string(taken.record->second.pid) + ", which no longer runs");
            err = write_file(pwm->chip_dir_ + "/export", number) < 0 ? errno : 0;
        }
    }
    if (err != 0) {
        std::string hint;
        if (err == ENOENT) {
            hint = "no PWM chip " + chip + " in " + root +
                   "; on a Raspberry Pi, dtoverlay=pwm,pin=18,func=2 in config.txt makes one";
        } else if (err == EACCES || err == EPERM) {
            hint = permission_hint(access_facts(pwm->chip_dir_ + "/export"));
        } else if (err == EROFS) {
            // A sandboxed service: the class's entries lead into /sys/devices.
            hint = "/sys is read-only to this process: a service needs ReadWritePaths= with the chip's device "
                   "folder, which ls -l " + root + " shows";
        } else if (err == EBUSY && taken.held_by == Holder::Monitor) {
            hint = "a monitor still running, process " + std::to_string(taken.record->second.pid) + ", holds it";
        } else if (err == EBUSY) {
            hint = "another program or driver holds the channel";
        } else if (err == ENODEV || err == EINVAL) {
            const std::string count = read_value(pwm->chip_dir_ + "/npwm");
            hint = count.empty() ? "no such channel" : chip + " has " + count + " channels, from 0";
        }
        return failure("cannot export " + name, err, hint);
    }
    pwm->exported_ = true;
    remember(pwm.get());
    // Before the wait for access, so that a monitor killed in it is known too.
    pwm->record_path_ = write_record(pwm->records_, this_process(folder_inode(dir)));

    // From here on, a failure returns pwm to its destructor, which unexports.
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
                    denied ? "after " + std::to_string(pwm->polls_) + " polls of 1 ms; " +
                                 permission_hint(access_facts(dir + file))
                           : "";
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

    // Read while it runs, to notice the chip gone (enable is readable by all).
    pwm->present_ = UniqueFd(::open((dir + "enable").c_str(), O_RDONLY | O_CLOEXEC));

    // An earlier user may have left the channel inversed: the light would be
    // on for the rest of each period. Most chips take a new polarity only
    // while disabled.
    if (read_value(dir + "polarity") == "inversed") {
        if (read_value(dir + "enable") == "1" && write_value(pwm->enable_.get(), "0") < 0) {
            return failure("cannot disable " + name + " to set its polarity", errno);
        }
        UniqueFd polarity;
        if (auto message = open_when_writable("polarity", polarity); !message.empty()) {
            return message;
        }
        if (write_value(polarity.get(), "normal") < 0) {
            return failure("cannot set the polarity of " + name + " to normal (it was left inversed)", errno);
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
        const int err = errno;
        return failure("cannot set the duty of " + name + " to " + std::to_string(duty_ns) + " ns", err, refused(err));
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
        gone_ = gone_ || errno == ENODEV;
        return -1;
    }
    duty_ns_ = duty_ns;
    return 0;
}

int SysfsPwm::check_present()
{
    std::array<char, 8> buffer{};
    if (present_.valid() && ::pread(present_.get(), buffer.data(), buffer.size(), 0) < 0 && errno == ENODEV) {
        gone_ = true;
    }
    return gone_ ? ENODEV : 0;
}

void SysfsPwm::close()
{
    if (!exported_) {
        return;
    }
    exported_ = false;
    // A chip that is gone took its channels with it; its failure was told.
    // Otherwise the order of release_files, through the files this process
    // could open (the wait for access may have given up before).
    if (!gone_) {
        if (duty_.valid() && write_value(duty_.get(), "0") < 0) {
            report(failure("cannot set the duty of " + name_ + " to 0 ns", errno));
        }
        if (enable_.valid() && write_value(enable_.get(), "0") < 0) {
            report(failure("cannot disable " + name_, errno));
        }
        if (write_file(chip_dir_ + "/unexport", std::to_string(channel_.channel)) < 0) {
            report(failure("cannot unexport " + name_, errno));
        }
    }
    duty_.reset();
    enable_.reset();
    present_.reset();
    if (!record_path_.empty()) {
        ::unlink(record_path_.c_str());
    }
    forget(this);
}

int SysfsPwm::release_left(const std::string& root, PwmChannel channel)
{
    // Unexported since, exported anew by another, or its monitor runs: left.
    const std::string chip = "pwmchip" + std::to_string(channel.chip);
    const TakeBack taken = take_back_if_left(root + "/" + chip, record_place(root, chip, channel.channel), channel,
                                             "PWM channel " + describe(channel));
    if (!taken.failure.empty()) {
        report(taken.failure);
        return 1;
    }
    return 0;
}

}  // namespace linuxboard
