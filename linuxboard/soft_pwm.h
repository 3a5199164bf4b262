// The light's software PWM: a thread of its own drives a GPIO line after a
// PwmSchedule, while the program only hands it a new duty.
#ifndef LINUXBOARD_SOFT_PWM_H
#define LINUXBOARD_SOFT_PWM_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "linuxboard/pwm_schedule.h"

namespace linuxboard {

// The time base the generator sleeps on, and its wait for a new duty.
class PwmTimer {
public:
    virtual ~PwmTimer() = default;
    virtual int64_t now_ns() = 0;
    // Returns once now_ns() >= deadline_ns.
    virtual void sleep_until_ns(int64_t deadline_ns) = 0;
    // Returns once word is no longer seen (it may return sooner): a change
    // made before the call is never missed.
    virtual void wait_for_change(const std::atomic<int>& word, int seen) = 0;
    // Wakes the waits on word, after a change of it. Any thread.
    virtual void notify_change(const std::atomic<int>& word) = 0;
    // Runs on the generator's own thread before its first edge.
    virtual void prepare_thread() {}
};

// The real-time priority the generator's thread asks for on the real clock:
// SCHED_FIFO's lowest, above every normal thread and below the kernel's
// interrupt threads and anything else real-time.
constexpr int kPwmRealtimePriority = 1;

// CLOCK_MONOTONIC with absolute-time sleeps; the waits are futex waits on
// the word itself. The thread asks for SCHED_FIFO at kPwmRealtimePriority, so
// that a busy system neither delays its edges nor preempts it between them
// (and the real-time class costs a wake-up a little less than the normal
// one: 3-4 of 60 us on an emulated ARM guest); where that is refused (no
// CAP_SYS_NICE and RLIMIT_RTPRIO below it, or a sandbox's system-call
// filter) it keeps the normal priority, silently.
class MonotonicTimer final : public PwmTimer {
public:
    int64_t now_ns() override;
    void sleep_until_ns(int64_t deadline_ns) override;
    void wait_for_change(const std::atomic<int>& word, int seen) override;
    void notify_change(const std::atomic<int>& word) override;
    void prepare_thread() override;
};

// The line the generator drives; it reports its own failures.
class PwmOutput {
public:
    virtual ~PwmOutput() = default;
    // 0, or the errno of a failed write. ENODEV: the line's chip is gone.
    virtual int set(bool high) = 0;
};

// Wake-ups come late by the system's latency (tens of microseconds on a
// board, hundreds on an emulated machine). The generator learns it: each
// sleep aims that much before its edge, corrected by 1/kPwmLeadGain of each
// wake-up's error, and never more than kPwmMaxLeadNs early.
constexpr int64_t kPwmLeadGain = 8;
constexpr int64_t kPwmMaxLeadNs = 1'000'000;

// The generator's loop, until stop is set: takes each stretch of the
// schedule with the duty current at that moment, drives the output only where
// the level changes (the first stretch always), then sleeps to the stretch's
// end, aimed early by the latency learnt so far. Each wake-up costs one clock
// read, a sleep and, where the level changes, one write. At duty 0 and at
// full duty it waits for the duty to change instead: no wake-up while the
// level is steady. Whoever sets stop changes duty after it (to any other
// value) and notifies the timer, so that the wait ends; stop is noticed
// within one stretch. 0 once stopped; ENODEV as soon as a write finds the
// line's chip gone, with no write or sleep after it (other failed writes are
// the output's to report, and the generator goes on). driven, where given,
// is called after the first write, unless it found the chip gone, and before
// the first sleep.
int run_pwm(PwmSchedule& schedule, PwmOutput& output, PwmTimer& timer, const std::atomic<int>& duty,
            const std::atomic<bool>& stop, const std::function<void()>& driven = {});

class SoftPwm {
public:
    // range >= 1 steps of 100 us per period; initial duty clamped to 0..range.
    SoftPwm(std::unique_ptr<PwmOutput> output, std::unique_ptr<PwmTimer> timer, int range, int initial);
    // Stops the thread and waits for it (at most one stretch, a period at
    // most: 10 ms at range 100), then drives the line low, so that the light
    // is off whatever point of its period the stop came at.
    ~SoftPwm();
    SoftPwm(const SoftPwm&) = delete;
    SoftPwm& operator=(const SoftPwm&) = delete;

    // Starts the thread with every signal blocked on it, so that signals are
    // always handled on the program's own threads; the caller's signal mask
    // and scheduling are as before (the timer's prepare_thread runs on the
    // new thread alone). The first period begins now. Returns once the thread
    // has driven the line to its first level (or has found its chip gone), so
    // that whatever the program does next, the light is already on: 0, or -1
    // with errno set when no thread can be created.
    int start();

    // The duty from the next period on, clamped to 0..range; wakes the thread
    // where it waits at a steady level. Any thread.
    void write(int duty);
    int range() const { return range_; }

    // 0 while the line is there; ENODEV once the thread found the line's chip
    // gone and ended. Any thread. The thread cannot end the process itself:
    // exit() there would destroy this generator, and what else the program
    // holds, under the feet of the thread and of the program's own.
    int lost() const { return lost_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<PwmOutput> output_;
    std::unique_ptr<PwmTimer> timer_;
    int range_;
    std::atomic<int> duty_;
    std::atomic<bool> stop_{false};
    std::atomic<int> lost_{0};
    std::unique_ptr<PwmSchedule> schedule_;  // the thread's own once it runs
    std::promise<void> driven_;              // kept by the thread once it runs
    std::thread thread_;
};

}  // namespace linuxboard

#endif
