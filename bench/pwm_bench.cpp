// Cost and timing of the light's PWM as tcs34725-monitor-linux drives it.
//
//   pwm_bench [SECONDS_PER_DUTY] [--duty D] [--board | --reference | --reference-line LINE]
//     SECONDS_PER_DUTY  default 2, measured after 0.5 s of settling
//     --duty D          only duty D (0..100) instead of 0, 10, 40, 60 and 100
//     --board           the light through the library's own calls
//     --reference       no light: the least any sleeping software PWM costs,
//                       for a measure to set ours beside in the same sitting
//     --reference-line LINE
//                       the same loop driving the GPIO line named LINE (for
//                       example GPIO18) through the GPIO character device,
//                       one set-values ioctl per level change: the least a
//                       sleeping software PWM costs on that interface
//
// The reference is a thread that sleeps through each stretch relative to its
// wake-up (nanosleep) and writes its level to memory, as a PWM thread does
// that drives mapped GPIO registers (no system call for the pin) and lets its
// periods stretch by the wake-ups' latency; it takes SCHED_RR 90 where it
// may. The GPIO library's own PWM thread was seen to work so when it was
// measured beside ours (its figures are the goals in docs/measurements.md),
// but this is not that thread: its figures are a floor to compare with in
// the same sitting, not the library's. Its period is known only from its
// wake-ups (two per period): reading the clock there would cost it more.
//
// With --reference-line the loop is the same and each level change is one
// ioctl on the line instead of the store: what a software PWM on the GPIO
// character device cannot do without, whatever else it does.
//
// Without --board, the software PWM's generator runs on the monotonic clock
// with its line replaced by a recorder, and the period and duty come from the
// recorder's time stamps of each level change. With --board the light is
// driven by softPwmCreate and softPwmWrite, exactly as the monitor drives it:
// the board's software PWM on the GPIO line TCS_LINUX_LIGHT_LINE names, or
// the kernel's PWM channel that TCS_LINUX_LIGHT_PWM names. The chip then
// knows the period and duty it saw; each duty's line gives the measuring
// window as CLOCK_MONOTONIC nanoseconds, for bench/vm-pwm-bench to read the
// chip's record over it.
//
// Either way, for each duty: the CPU time of the PWM thread (every thread
// but the main one, which only sleeps) and of the whole process per second
// of wall time, and the PWM thread's wake-ups per second (its context
// switches), from /proc/self/task, and its scheduling policy (FIFO where it
// was granted a real-time priority, else OTHER).
#include <pthread.h>
#include <sched.h>
#include <softPwm.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "linuxboard/clock.h"
#include "linuxboard/gpio_chip.h"
#include "linuxboard/line_lookup.h"
#include "linuxboard/line_request.h"
#include "linuxboard/soft_pwm.h"
#include "median.h"

namespace {

constexpr int kRange = 100;
constexpr int kLightPin = 18;
constexpr double kPeriodMs = kRange * 0.1;  // 100 us steps
constexpr double kSettleSeconds = 0.5;

int64_t process_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// What the scheduler counted for every thread but the calling one.
struct Threads {
    int count = 0;
    int64_t cpu_ns = 0;    // schedstat: time on a CPU
    int64_t switches = 0;  // voluntary and involuntary context switches
    std::string policy = "-";  // of the last one seen
};

std::string policy_of(long tid)
{
    sched_param param{};
    const int policy = sched_getscheduler(static_cast<pid_t>(tid));
    if (policy < 0 || sched_getparam(static_cast<pid_t>(tid), &param) < 0) {
        return "?";
    }
    switch (policy) {
    case SCHED_OTHER: return "OTHER";
    case SCHED_FIFO: return "FIFO " + std::to_string(param.sched_priority);
    case SCHED_RR: return "RR " + std::to_string(param.sched_priority);
    default: return std::to_string(policy);
    }
}

Threads other_threads()
{
    Threads sum;
    const long self = syscall(SYS_gettid);
    DIR* dir = opendir("/proc/self/task");
    if (!dir) {
        return sum;
    }
    while (const dirent* entry = readdir(dir)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) {
            continue;
        }
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        int64_t run_ns = 0;
        if (!(schedstat >> run_ns)) {
            continue;
        }
        std::ifstream status(task + "/status");
        std::string key;
        int64_t value = 0;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                sum.switches += value;
            }
        }
        sum.cpu_ns += run_ns;
        sum.policy = policy_of(tid);
        ++sum.count;
    }
    closedir(dir);
    return sum;
}

struct Change {
    int64_t at_ns;
    bool high;
};

// Runs on the PWM thread: one clock read and a store per level change.
class Recorder final : public linuxboard::PwmOutput {
public:
    explicit Recorder(std::vector<Change>& changes, std::mutex& mutex) : changes_(changes), mutex_(mutex) {}
    int set(bool high) override
    {
        const int64_t now = linuxboard::monotonic_ns();
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.push_back({now, high});
        return 0;
    }

private:
    std::vector<Change>& changes_;
    std::mutex& mutex_;
};

// The reference (see the top): relative sleeps, the level to memory or, given
// a line, to that line.
class Reference {
public:
    Reference(int duty, const linuxboard::LineRequest* line) : duty_(duty), line_(line)
    {
        thread_ = std::thread([this] {
            sched_param param{};
            param.sched_priority = 90;
            pthread_setschedparam(pthread_self(), SCHED_RR, &param);
            const long mark_ns = static_cast<long>(duty_) * linuxboard::PwmSchedule::kStepNs;
            const long space_ns = static_cast<long>(kRange - duty_) * linuxboard::PwmSchedule::kStepNs;
            while (!stop_.load(std::memory_order_relaxed)) {
                if (mark_ns > 0) {
                    set(true);
                    const timespec mark{0, mark_ns};
                    nanosleep(&mark, nullptr);
                }
                if (space_ns > 0) {
                    set(false);
                    const timespec space{0, space_ns};
                    nanosleep(&space, nullptr);
                }
            }
        });
    }
    ~Reference()
    {
        stop_.store(true);
        thread_.join();
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

private:
    void set(bool high)
    {
        if (line_) {
            line_->write(high);
        } else {
            level_ = high ? 1 : 0;
        }
    }

    int duty_;
    const linuxboard::LineRequest* line_;
    std::atomic<bool> stop_{false};
    volatile int level_ = 0;  // stands for a mapped register
    std::thread thread_;
};

// The output line of the GPIO line named name, found as the Linux board finds
// the light's; nullopt after a message on standard error.
std::optional<linuxboard::LineRequest> request_line(const std::string& name)
{
    const linuxboard::ChipScan scan = linuxboard::scan_chips();
    const auto found = linuxboard::find_line(linuxboard::LineByName{name}, scan.chips, scan.unreadable);
    if (const auto* failure = std::get_if<linuxboard::LookupFailure>(&found)) {
        std::fprintf(stderr, "pwm_bench: %s\n", failure->message.c_str());
        return std::nullopt;
    }
    const auto& at = std::get<linuxboard::LineLocation>(found);
    auto line = linuxboard::LineRequest::output(at.chip_path, at.offset, false);
    if (!line) {
        std::fprintf(stderr, "pwm_bench: cannot request GPIO line %s: %s\n", name.c_str(), std::strerror(errno));
    }
    return line;
}

struct Spread {
    std::size_t n = 0;
    double mean = 0, median = 0, sd = 0;
};

Spread spread(const std::vector<double>& values)
{
    Spread s;
    s.n = values.size();
    if (s.n == 0) {
        return s;
    }
    for (double v : values) {
        s.mean += v;
    }
    s.mean /= static_cast<double>(s.n);
    for (double v : values) {
        s.sd += (v - s.mean) * (v - s.mean);
    }
    s.sd = std::sqrt(s.sd / static_cast<double>(s.n));
    s.median = median(values);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    std::vector<int> duties{0, 10, 40, 60, 100};
    bool on_board = false;
    bool reference = false;
    std::string line_name;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--board") {
            on_board = true;
        } else if (arg == "--reference") {
            reference = true;
        } else if (arg == "--reference-line" && i + 1 < argc) {
            reference = true;
            line_name = argv[++i];
        } else if (arg == "--duty" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long duty = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || duty < 0 || duty > kRange) {
                std::fprintf(stderr, "pwm_bench: --duty: expected 0..%d, got '%s'\n", kRange, value.c_str());
                return 2;
            }
            duties = {static_cast<int>(duty)};
        } else {
            seconds = std::atof(arg.c_str());
            if (!(seconds > 0.05)) {
                std::fprintf(stderr, "usage: pwm_bench [SECONDS_PER_DUTY above 0.05] [--duty D] [--board | --reference | --reference-line LINE]\n");
                return 2;
            }
        }
    }
    if (std::ifstream("/proc/self/schedstat").fail()) {
        std::fprintf(stderr, "pwm_bench: cannot read /proc/self/schedstat: %s\n", std::strerror(errno));
        return 1;
    }

    std::optional<linuxboard::LineRequest> line;
    if (!line_name.empty()) {
        line = request_line(line_name);
        if (!line) {
            return 1;
        }
    }

    bool met = true;
    bool created = false;
    for (const int duty : duties) {
        std::mutex mutex;
        std::vector<Change> changes;
        changes.reserve(static_cast<std::size_t>((seconds + kSettleSeconds) * 400) + 16);
        std::unique_ptr<linuxboard::SoftPwm> pwm;
        std::unique_ptr<Reference> floor;
        if (reference) {
            floor = std::make_unique<Reference>(duty, line ? &*line : nullptr);
        } else if (on_board) {
            // One light for the whole run, as in the monitor.
            if (!created) {
                if (softPwmCreate(kLightPin, duty, kRange) != 0) {
                    return 1;
                }
                created = true;
            } else {
                softPwmWrite(kLightPin, duty);
            }
        } else {
            pwm = std::make_unique<linuxboard::SoftPwm>(std::make_unique<Recorder>(changes, mutex),
                                                        std::make_unique<linuxboard::MonotonicTimer>(), kRange, duty);
            if (pwm->start() != 0) {
                std::perror("pwm_bench: cannot start the PWM thread");
                return 1;
            }
        }
        linuxboard::sleep_until_ns(linuxboard::monotonic_ns() + static_cast<int64_t>(kSettleSeconds * 1e9));

        const int64_t from = linuxboard::monotonic_ns();
        const Threads before = other_threads();
        const int64_t process_before = process_cpu_ns();
        linuxboard::sleep_until_ns(from + static_cast<int64_t>(seconds * 1e9));
        const int64_t to = linuxboard::monotonic_ns();
        const Threads after = other_threads();
        const int64_t process_after = process_cpu_ns();
        pwm.reset();
        floor.reset();

        const double wall = static_cast<double>(to - from);
        const double thread_cpu = 100.0 * static_cast<double>(after.cpu_ns - before.cpu_ns) / wall;
        const double process_cpu = 100.0 * static_cast<double>(process_after - process_before) / wall;
        const double wakeups = static_cast<double>(after.switches - before.switches) / (wall / 1e9);
        const double per_wakeup_us =
            after.switches > before.switches
                ? static_cast<double>(after.cpu_ns - before.cpu_ns) / 1e3 / static_cast<double>(after.switches - before.switches)
                : 0.0;
        std::printf("duty %d: window %lld %lld ns, %d PWM thread(s), policy %s, thread cpu %.3f %%, process cpu %.3f %% "
                    "of one core, %.1f wake-ups/s, %.1f us per wake-up",
                    duty, static_cast<long long>(from), static_cast<long long>(to), after.count, after.policy.c_str(),
                    thread_cpu, process_cpu, wakeups, per_wakeup_us);
        if (reference) {
            // Two wake-ups a period, but for duty 0 and full duty.
            const bool steady = duty == 0 || duty == kRange;
            std::printf(", period from the wake-ups %.4f ms", wakeups > 0 ? (steady ? 1e3 : 2e3) / wakeups : 0.0);
        } else if (!on_board) {
            std::vector<double> periods_ms;
            std::vector<double> duties_seen;
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t i = 0; i + 2 < changes.size(); ++i) {
                if (changes[i].at_ns >= from && changes[i + 2].at_ns <= to && changes[i].high &&
                    !changes[i + 1].high && changes[i + 2].high) {
                    const double period = static_cast<double>(changes[i + 2].at_ns - changes[i].at_ns) / 1e6;
                    const double high = static_cast<double>(changes[i + 1].at_ns - changes[i].at_ns) / 1e6;
                    periods_ms.push_back(period);
                    duties_seen.push_back(100.0 * high / period);
                }
            }
            const Spread p = spread(periods_ms);
            const Spread d = spread(duties_seen);
            const bool steady = duty == 0 || duty == kRange;
            const bool ok = steady ? wakeups < 1.0
                                   : std::abs(p.median - kPeriodMs) <= kPeriodMs * 0.01 &&
                                         std::abs(d.median - duty) <= 1.0;
            met = met && ok;
            std::printf(", %zu periods, period mean %.4f median %.4f sd %.4f ms, duty mean %.2f median %.2f sd %.2f%s",
                        p.n, p.mean, p.median, p.sd, d.mean, d.median, d.sd, ok ? "" : "  MISSED");
        }
        std::printf("\n");
    }
    if (!on_board && !reference) {
        std::printf(met ? "all targets met\n" : "some targets missed\n");
    }
    return met ? 0 : 1;
}
