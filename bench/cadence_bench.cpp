// Cadence and cost of the simulated monitor's measurement loop.
//
// Runs tcs34725-monitor-sim in real time for a number of lines and reports the
// line period against the sensor's integration time, the CPU time per line and
// the peak resident set; then counts the instructions of one loop iteration on
// the virtual clock with callgrind, where valgrind is installed.
//
//   cadence_bench [LINES]        (default 100 lines, about 15 s)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "callgrind.h"
#include "monitor_output.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

// ATIME 0xC0: 64 cycles of 2.4 ms.
constexpr double kIntegrationMs = 153.6;
constexpr const char* kMonitor = MONITOR_SIM_PATH;

struct Instructions {
    unsigned long long total = 0;
    size_t lines = 0;
};

// Instructions of a whole virtual-clock run that stops at board time stop_ms.
std::optional<Instructions> callgrind_run(const std::string& valgrind, unsigned long long stop_ms)
{
    testutil::Outcome run;
    const auto total = callgrind_total(valgrind, "cadence_bench", {kMonitor},
                                       {{"TCS_SIM_CLOCK", "virtual"}, {"TCS_SIM_SIGINT_AT_MS", std::to_string(stop_ms)}},
                                       &run);
    if (!total) {
        return std::nullopt;
    }
    return Instructions{*total, testutil::count_measurement_lines(run.out)};
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    if (lines < 3) {
        std::fprintf(stderr, "cadence_bench: give at least 3 lines\n");
        return 2;
    }

    // Real time: timestamp every completed measurement line.
    std::vector<Clock::time_point> stamps;
    bool stopped = false;
    const auto start = Clock::now();
    const auto run = testutil::run_process({kMonitor}, {}, [&](int pid, const std::string& out) {
        const size_t done = testutil::count_measurement_lines(out);
        while (stamps.size() < done) {
            stamps.push_back(Clock::now());
        }
        if (!stopped && stamps.size() >= lines) {
            kill(pid, SIGINT);
            stopped = true;
        }
    });
    const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (stamps.size() < lines || !run.exited || run.status != 0) {
        std::fprintf(stderr, "cadence_bench: the monitor stopped early (%zu lines)\n", stamps.size());
        return 1;
    }

    // The first line comes 6 ms into the loop; the period is measured between
    // the first and the last line.
    const double period_ms =
        std::chrono::duration<double, std::milli>(stamps.back() - stamps.front()).count() / (lines - 1);
    const double ratio = period_ms / kIntegrationMs;
    const double cpu_ms_per_line = run.cpu_seconds * 1000.0 / lines;
    const double cpu_share = run.cpu_seconds / wall_s * 100.0;
    const double rss_mib = run.max_rss_kib / 1024.0;

    std::printf("lines: %zu in %.2f s\n", lines, wall_s);
    std::printf("line period: %.3f ms; integration %.1f ms; period / integration: %.4f (target <= 1.01)\n",
                period_ms, kIntegrationMs, ratio);
    std::printf("cpu: %.4f ms per line, %.4f %% of one core (target <= 0.5 %%)\n", cpu_ms_per_line, cpu_share);
    std::printf("peak rss: %.2f MiB (target <= 4 MiB)\n", rss_mib);

    if (const auto valgrind = find_program("valgrind")) {
        // Two virtual-clock runs differing only in length: the difference is
        // the loop alone, without start-up and exit.
        const auto short_run = callgrind_run(*valgrind, 6 + 154ull * 101);
        const auto long_run = callgrind_run(*valgrind, 6 + 154ull * 1101);
        if (short_run && long_run && long_run->lines > short_run->lines) {
            const double per_iteration = static_cast<double>(long_run->total - short_run->total) /
                                         static_cast<double>(long_run->lines - short_run->lines);
            std::printf("instructions per loop iteration (virtual clock, callgrind): %.0f\n", per_iteration);
        } else {
            std::printf("instructions per loop iteration: callgrind gave no totals\n");
        }
    } else {
        std::printf("instructions per loop iteration: valgrind not installed\n");
    }

    const bool met = ratio <= 1.01 && cpu_share <= 0.5 && rss_mib <= 4.0;
    std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
