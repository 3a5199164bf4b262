#include "linuxboard/soft_pwm.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "linuxboard/clock.h"

namespace linuxboard {

int64_t MonotonicTimer::now_ns() { return monotonic_ns(); }

void MonotonicTimer::sleep_until_ns(int64_t deadline_ns) { linuxboard::sleep_until_ns(deadline_ns); }

int run_pwm(PwmSchedule& schedule, PwmOutput& output, PwmTimer& timer, const std::atomic<int>& duty,
            const std::atomic<bool>& stop)
{
    std::optional<bool> level;
    // How early to aim each sleep, learnt from how late the wake-ups came, for
    // the sleeps through a low and through a high stretch apart (a long sleep
    // may wake later than a short one).
    std::array<int64_t, 2> lead{0, 0};
    while (!stop.load(std::memory_order_acquire)) {
        const PwmStretch stretch = schedule.next(duty.load(std::memory_order_relaxed), timer.now_ns());
        if (level != stretch.high) {
            if (output.set(stretch.high) == ENODEV) {
                return ENODEV;
            }
            level = stretch.high;
        }
        int64_t& ahead = lead[stretch.high ? 1 : 0];
        timer.sleep_until_ns(stretch.end_ns - ahead);
        const int64_t error = timer.now_ns() - stretch.end_ns;
        ahead = std::clamp<int64_t>(ahead + error / kPwmLeadGain, 0, kPwmMaxLeadNs);
    }
    return 0;
}

SoftPwm::SoftPwm(std::unique_ptr<PwmOutput> output, std::unique_ptr<PwmTimer> timer, int range, int initial)
    : output_(std::move(output)),
      timer_(std::move(timer)),
      range_(std::max(range, 1)),
      duty_(std::clamp(initial, 0, range_))
{
}

SoftPwm::~SoftPwm()
{
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    if (lost() == 0) {
        output_->set(false);
    }
}

int SoftPwm::start()
{
    if (thread_.joinable()) {
        errno = EBUSY;
        return -1;
    }
    schedule_ = std::make_unique<PwmSchedule>(range_, timer_->now_ns());
    // A new thread inherits the creating thread's mask.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int err = 0;
    try {
        thread_ = std::thread([this] {
            lost_.store(run_pwm(*schedule_, *output_, *timer_, duty_, stop_), std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        err = e.code().value();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

void SoftPwm::write(int duty) { duty_.store(std::clamp(duty, 0, range_), std::memory_order_relaxed); }

}  // namespace linuxboard
