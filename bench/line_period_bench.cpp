// Line period and CPU cost of a monitor running on a real board: starts
// PROGRAM with its standard output in a pipe, stamps each measurement line on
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linuxboard/clock.h"
#include "median.h"

namespace {

// ATIME 0xC0: 64 cycles of 2.4 ms.
constexpr double kIntegrationMs = 153.6;
// Every measurement line ends in this, with its 0 or 1 and CR LF after it.
constexpr char kLineMark[] = "Lux_Interrupt = ";

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    const unsigned long lines = argc > 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc < 3 || *end != '\0' || lines < 3) {
        std::fprintf(stderr, "usage: line_period_bench LINES(at least 3) PROGRAM [ARG...]\n");
        return 2;
    }
    int out[2];
    if (pipe(out) < 0) {
        std::fprintf(stderr, "line_period_bench: cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    const int64_t start_ns = linuxboard::monotonic_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "line_period_bench: cannot fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "line_period_bench: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);

    std::vector<int64_t> stamps;
    std::string pending;
    bool stopped = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const int64_t now = linuxboard::monotonic_ns();
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            if (pending.find(kLineMark) < eol) {
                stamps.push_back(now);
            }
        }
        if (!stopped && stamps.size() >= lines) {
            kill(pid, SIGINT);
            stopped = true;
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double wall_s = static_cast<double>(linuxboard::monotonic_ns() - start_ns) / 1e9;
    if (stamps.size() < lines || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "line_period_bench: %s ended after %zu of %lu lines (%s %d)\n", argv[2], stamps.size(),
                     lines, WIFEXITED(status) ? "status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return 1;
    }
    stamps.resize(lines);

    std::vector<double> gaps_ms;
    for (size_t i = 1; i < stamps.size(); ++i) {
        gaps_ms.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1e6);
    }
    const double period_ms = static_cast<double>(stamps.back() - stamps.front()) / 1e6 / static_cast<double>(lines - 1);
    const double cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("lines: %lu in %.2f s\n", lines, wall_s);
    std::printf("line period: %.3f ms (median gap %.3f ms); integration %.1f ms; period / integration: %.4f\n",
                period_ms, median(gaps_ms), kIntegrationMs, period_ms / kIntegrationMs);
    std::printf("cpu: %.3f ms per line, %.3f %% of one core (start-up and both threads included)\n",
                cpu_s * 1000.0 / static_cast<double>(lines), cpu_s / wall_s * 100.0);
    return 0;
}
