// Timing and cost of the light's software PWM thread, as tcs34725-monitor-linux
// runs it: the real generator on the monotonic clock, its line replaced by a
// recorder that notes when each level change would be written.
//
// For each duty it reports the median period and duty over the run, the
// worst lateness of an edge behind its place on the grid, and the CPU time
// the thread costs per second of running.
//
//   pwm_bench [SECONDS_PER_DUTY]      (default 2; duties 10, 40 and 60 of 100)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "linuxboard/clock.h"
#include "linuxboard/soft_pwm.h"

namespace {

constexpr int kRange = 100;
constexpr double kPeriodMs = kRange * 0.1;  // 100 us steps

int64_t thread_cpu_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Change {
    int64_t at_ns;
    bool high;
};

// What the PWM thread did; it outlives the generator, which owns the recorder.
struct Record {
    std::mutex mutex;
    std::vector<Change> changes;
    int64_t first_cpu_ns = -1;
    int64_t last_cpu_ns = 0;
    int64_t first_at_ns = 0;
    int64_t last_at_ns = 0;

    double cpu_share()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last_at_ns > first_at_ns
                   ? static_cast<double>(last_cpu_ns - first_cpu_ns) / static_cast<double>(last_at_ns - first_at_ns)
                   : 0.0;
    }
};

// Runs on the PWM thread.
class Recorder final : public linuxboard::PwmOutput {
public:
    explicit Recorder(Record& record) : record_(record) {}
    void set(bool high) override
    {
        const int64_t now = linuxboard::monotonic_ns();
        const int64_t cpu = thread_cpu_ns();
        std::lock_guard<std::mutex> lock(record_.mutex);
        record_.changes.push_back({now, high});
        if (record_.first_cpu_ns < 0) {
            record_.first_cpu_ns = cpu;
            record_.first_at_ns = now;
        }
        record_.last_cpu_ns = cpu;
        record_.last_at_ns = now;
    }

private:
    Record& record_;
};

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(seconds > 0.05)) {
        std::fprintf(stderr, "pwm_bench: expected a number of seconds above 0.05\n");
        return 2;
    }
    bool met = true;
    for (const int duty : {10, 40, 60}) {
        Record record;
        auto pwm = std::make_unique<linuxboard::SoftPwm>(std::make_unique<Recorder>(record),
                                                         std::make_unique<linuxboard::MonotonicTimer>(), kRange, duty);
        const int64_t start = linuxboard::monotonic_ns();
        if (pwm->start() != 0) {
            std::perror("pwm_bench: cannot start the PWM thread");
            return 1;
        }
        linuxboard::sleep_until_ns(start + static_cast<int64_t>(seconds * 1e9));
        pwm.reset();
        const double cpu = record.cpu_share();
        const auto& changes = record.changes;
        std::vector<double> periods_ms;
        std::vector<double> duties;
        std::vector<double> rises;
        for (size_t i = 0; i + 2 < changes.size(); ++i) {
            if (changes[i].high && !changes[i + 1].high && changes[i + 2].high) {
                const double period = static_cast<double>(changes[i + 2].at_ns - changes[i].at_ns) / 1e6;
                const double high = static_cast<double>(changes[i + 1].at_ns - changes[i].at_ns) / 1e6;
                periods_ms.push_back(period);
                duties.push_back(100.0 * high / period);
            }
        }
        // Lateness of each rising edge behind the grid that starts at the first.
        double worst_late_us = 0;
        if (!changes.empty()) {
            const int64_t origin = changes.front().at_ns;
            for (const auto& change : changes) {
                if (change.high) {
                    const int64_t into = (change.at_ns - origin) % static_cast<int64_t>(kPeriodMs * 1e6);
                    worst_late_us = std::max(worst_late_us, static_cast<double>(into) / 1e3);
                }
            }
        }
        const double period = median(periods_ms);
        const double measured_duty = median(duties);
        const bool ok = std::abs(period - kPeriodMs) <= kPeriodMs * 0.01 && std::abs(measured_duty - duty) <= 1.0;
        met = met && ok;
        std::printf("duty %d: %zu periods, median period %.4f ms (target 10 ms +- 1 %%), median duty %.2f "
                    "(target +- 1), worst rising-edge lateness %.0f us, thread cpu %.3f %% of one core%s\n",
                    duty, periods_ms.size(), period, measured_duty, worst_late_us, cpu * 100.0, ok ? "" : "  MISSED");
    }
    std::printf(met ? "all targets met\n" : "some targets missed\n");
    return met ? 0 : 1;
}
