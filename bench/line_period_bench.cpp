// Line period and CPU cost of a monitor running on a real board: starts
// PROGRAM with its standard output in a pipe (tests/process.h), stamps each measurement line on
// the monotonic clock as it arrives, stops the program with SIGINT once LINES
// lines have come, and reports the period from the first to the last line
// against the sensor's integration time (153.6 ms for ATIME 0xC0), the
// median gap between lines, and the program's CPU time per line. Meant for
// tcs34725-monitor-linux in the VM, where the bus and lines are the kernel's.
//
//   line_period_bench LINES PROGRAM [ARG...]
//
// Its figures on standard output; exit status 1 when the program ended
// before LINES lines or not with status 0 after SIGINT, 2 on a bad command.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linuxboard/clock.h"
#include "median.h"
#include "monitor_output.h"
#include "process.h"

namespace {

// ATIME 0xC0: 64 cycles of 2.4 ms.
constexpr double kIntegrationMs = 153.6;

}  // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    const unsigned long lines = argc > 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc < 3 || *end != '\0' || lines < 3) {
        std::fprintf(stderr, "usage: line_period_bench LINES(at least 3) PROGRAM [ARG...]\n");
        return 2;
    }
    const std::vector<std::string> command(argv + 2, argv + argc);

    // Each line leaves the monitor in one write, so the stamp of the read that
    // brings a line is the line's own.
    std::vector<int64_t> stamps;
    bool stopped = false;
    const int64_t start_ns = linuxboard::monotonic_ns();
    const testutil::Outcome run = testutil::run_process(command, {}, [&](int pid, const std::string& out) {
        const int64_t now = linuxboard::monotonic_ns();
        while (stamps.size() < testutil::count_measurement_lines(out)) {
            stamps.push_back(now);
        }
        if (!stopped && stamps.size() >= lines) {
            kill(pid, SIGINT);
            stopped = true;
        }
    });
    const double wall_s = static_cast<double>(linuxboard::monotonic_ns() - start_ns) / 1e9;
    std::fputs(run.err.c_str(), stderr);
    if (stamps.size() < lines || !run.exited || run.status != 0) {
        std::fprintf(stderr, "line_period_bench: %s ended after %zu of %lu lines (%s %d)\n", argv[2], stamps.size(),
                     lines, run.exited ? "status" : "signal", run.exited ? run.status : run.signal);
        return 1;
    }
    stamps.resize(lines);

    std::vector<double> gaps_ms;
    for (size_t i = 1; i < stamps.size(); ++i) {
        gaps_ms.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1e6);
    }
    const double period_ms = static_cast<double>(stamps.back() - stamps.front()) / 1e6 / static_cast<double>(lines - 1);
    std::printf("lines: %lu in %.2f s\n", lines, wall_s);
    std::printf("line period: %.3f ms (median gap %.3f ms); integration %.1f ms; period / integration: %.4f\n",
                period_ms, median(gaps_ms), kIntegrationMs, period_ms / kIntegrationMs);
    std::printf("cpu: %.3f ms per line, %.3f %% of one core (start-up and both threads included)\n",
                run.cpu_seconds * 1000.0 / static_cast<double>(lines), run.cpu_seconds / wall_s * 100.0);
    return 0;
}
