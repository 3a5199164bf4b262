#include "linuxboard/soft_pwm.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "linuxboard/clock.h"

namespace linuxboard {

int64_t MonotonicTimer::now_ns() { return monotonic_ns(); }

void MonotonicTimer::sleep_until_ns(int64_t deadline_ns) { linuxboard::sleep_until_ns(deadline_ns); }

// The futex word is the atomic's own int.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void MonotonicTimer::wait_for_change(const std::atomic<int>& word, int seen)
{
    // The kernel compares and sleeps in one step; EAGAIN (changed already)
    // and EINTR return as a wake-up does.
    syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void MonotonicTimer::notify_change(const std::atomic<int>& word)
{
    syscall(SYS_futex, reinterpret_cast<const int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void MonotonicTimer::prepare_thread()
{
    sched_param param{};
    param.sched_priority = kPwmRealtimePriority;
    // The calling thread only, not the process. A refusal (EPERM) leaves the
    // normal priority, which only makes the edges later on a busy system.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

int run_pwm(PwmSchedule& schedule, PwmOutput& output, PwmTimer& timer, const std::atomic<int>& duty,
            const std::atomic<bool>& stop, const std::function<void()>& driven)
{
    std::optional<bool> level;
    // How early to aim each sleep, learnt from how late the wake-ups came, for
    // the sleeps through a low and through a high stretch apart (a long sleep
    // may wake later than a short one).
    std::array<int64_t, 2> lead{0, 0};
    // The time of the last wake-up: read once per wake-up.
    int64_t now = timer.now_ns();
    for (;;) {
        // The duty before the stop flag: a stop changes the duty after it, so
        // that a wait on the value read here cannot miss the stop.
        const int seen = duty.load(std::memory_order_acquire);
        if (stop.load(std::memory_order_acquire)) {
            return 0;
        }
        const PwmStretch stretch = schedule.next(seen, now);
        if (level != stretch.high) {
            if (output.set(stretch.high) == ENODEV) {
                return ENODEV;
            }
            const bool first = !level;
            level = stretch.high;
            if (first && driven) {
                driven();
            }
        }
        if (stretch.steady) {
            timer.wait_for_change(duty, seen);
            now = timer.now_ns();
            continue;
        }
        int64_t& ahead = lead[stretch.high ? 1 : 0];
        timer.sleep_until_ns(stretch.end_ns - ahead);
        now = timer.now_ns();
        ahead = std::clamp<int64_t>(ahead + (now - stretch.end_ns) / kPwmLeadGain, 0, kPwmMaxLeadNs);
    }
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
        // No duty the program can write, so that a wait at a steady level ends.
        duty_.store(-1, std::memory_order_release);
        timer_->notify_change(duty_);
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
    driven_ = std::promise<void>();
    std::future<void> driven = driven_.get_future();
    // A new thread inherits the creating thread's mask.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int err = 0;
    try {
        thread_ = std::thread([this] {
            timer_->prepare_thread();
            bool told = false;
            const auto tell = [&] {
                if (!told) {
                    told = true;
                    driven_.set_value();
                }
            };
            lost_.store(run_pwm(*schedule_, *output_, *timer_, duty_, stop_, tell), std::memory_order_release);
            // Ended before a first write got through: lost() says why.
            tell();
        });
    } catch (const std::system_error& e) {
        err = e.code().value();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    // Without this wait the new thread may not run before the program goes
    // on, or fails and stops it: a light that never came on.
    driven.wait();
    return 0;
}

void SoftPwm::write(int duty)
{
    const int clamped = std::clamp(duty, 0, range_);
    if (duty_.exchange(clamped, std::memory_order_acq_rel) != clamped) {
        timer_->notify_change(duty_);
    }
}

}  // namespace linuxboard
