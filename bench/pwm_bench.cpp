// Timing and cost of the light's software PWM thread, as tcs34725-monitor-linux
// runs it: the real generator on the monotonic clock, with a recorder that
// notes when each level change is written. Without --line the recorder stands
// in for the line; with it, the generator drives that GPIO line through the
// board's own line request, as the monitor does (the VM benchmark reads the
// kernel's side of it from the test GPIO chip).
//
// For each duty it reports the median period and duty over the run, how far
// the rising edges fall before and after their places on the grid, and the CPU time
// the thread costs per second of running.
//
//   pwm_bench [SECONDS_PER_DUTY] [--duty D] [--line LINE]
//     SECONDS_PER_DUTY  default 2
//     --duty D          only duty D (0..100) instead of 10, 40 and 60
//     --line LINE       a line name such as GPIO18, or chip:offset, in the
//                       form TCS_LINUX_LIGHT_LINE takes
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "linuxboard/clock.h"
#include "linuxboard/gpio_chip.h"
#include "linuxboard/line_lookup.h"
#include "linuxboard/line_request.h"
#include "linuxboard/report.h"
#include "linuxboard/settings.h"
#include "linuxboard/soft_pwm.h"
#include "median.h"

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

// Runs on the PWM thread; drives the line first where there is one.
class Recorder final : public linuxboard::PwmOutput {
public:
    Recorder(Record& record, std::optional<linuxboard::LineRequest> line) : record_(record), line_(std::move(line)) {}
    int set(bool high) override
    {
        if (line_ && line_->write(high) < 0 && !write_failed_) {
            std::fprintf(stderr, "pwm_bench: cannot set the line: %s\n", linuxboard::error_text(errno).c_str());
            write_failed_ = true;
        }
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
        return 0;
    }

private:
    Record& record_;
    std::optional<linuxboard::LineRequest> line_;
    bool write_failed_ = false;
};

// Where the named line is: LINE parsed as the monitor parses its light line.
std::optional<linuxboard::LineLocation> locate_line(const std::string& text)
{
    auto parsed = linuxboard::parse_settings(
        [&](const char* name) { return std::strcmp(name, "TCS_LINUX_LIGHT_LINE") == 0 ? text.c_str() : nullptr; });
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "pwm_bench: --line: %s\n", error->c_str());
        return std::nullopt;
    }
    const linuxboard::WantedLine wanted = std::get<linuxboard::Settings>(parsed).light_line;
    std::variant<linuxboard::LineLocation, linuxboard::LookupFailure> found;
    if (const auto* at = std::get_if<linuxboard::LineAtOffset>(&wanted)) {
        auto chip = linuxboard::read_chip(at->chip_path);
        if (const auto* err = std::get_if<int>(&chip)) {
            found = linuxboard::find_line(wanted, {}, {{at->chip_path, *err}});
        } else {
            found = linuxboard::find_line(wanted, {std::get<linuxboard::ChipDescription>(chip)});
        }
    } else {
        const auto scan = linuxboard::scan_chips();
        found = linuxboard::find_line(wanted, scan.chips, scan.unreadable);
    }
    if (const auto* failure = std::get_if<linuxboard::LookupFailure>(&found)) {
        std::fprintf(stderr, "pwm_bench: %s\n", failure->message.c_str());
        return std::nullopt;
    }
    return std::get<linuxboard::LineLocation>(found);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    std::vector<int> duties_to_run{10, 40, 60};
    std::optional<std::string> line_text;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--duty" || arg == "--line") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--line") {
                line_text = value;
                continue;
            }
            char* end = nullptr;
            const long duty = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || duty < 0 || duty > kRange) {
                std::fprintf(stderr, "pwm_bench: --duty: expected 0..%d, got '%s'\n", kRange, value.c_str());
                return 2;
            }
            duties_to_run = {static_cast<int>(duty)};
        } else {
            seconds = std::atof(arg.c_str());
            if (!(seconds > 0.05)) {
                std::fprintf(stderr, "usage: pwm_bench [SECONDS_PER_DUTY above 0.05] [--duty D] [--line LINE]\n");
                return 2;
            }
        }
    }
    std::optional<linuxboard::LineLocation> where;
    if (line_text) {
        where = locate_line(*line_text);
        if (!where) {
            return 1;
        }
    }
    bool met = true;
    for (const int duty : duties_to_run) {
        Record record;
        std::optional<linuxboard::LineRequest> line;
        if (where) {
            line = linuxboard::LineRequest::output(where->chip_path, where->offset, false);
            if (!line) {
                std::fprintf(stderr, "pwm_bench: cannot request %s:%u as output: %s\n", where->chip_path.c_str(),
                             where->offset, linuxboard::error_text(errno).c_str());
                return 1;
            }
        }
        auto pwm = std::make_unique<linuxboard::SoftPwm>(std::make_unique<Recorder>(record, std::move(line)),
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
        // Where each rising edge falls around its place on the grid that starts
        // at the first: the generator aims early by the latency it has learnt,
        // so an edge may come a little before its place as well as after it.
        double earliest_us = 0;
        double latest_us = 0;
        if (!changes.empty()) {
            const int64_t origin = changes.front().at_ns;
            const auto period_ns = static_cast<int64_t>(kPeriodMs * 1e6);
            for (const auto& change : changes) {
                if (change.high) {
                    int64_t off = (change.at_ns - origin) % period_ns;
                    if (off > period_ns / 2) {
                        off -= period_ns;
                    }
                    earliest_us = std::min(earliest_us, static_cast<double>(off) / 1e3);
                    latest_us = std::max(latest_us, static_cast<double>(off) / 1e3);
                }
            }
        }
        const double period = median(periods_ms);
        const double measured_duty = median(duties);
        const bool ok = std::abs(period - kPeriodMs) <= kPeriodMs * 0.01 && std::abs(measured_duty - duty) <= 1.0;
        met = met && ok;
        std::printf("duty %d: %zu periods, median period %.4f ms (target 10 ms +- 1 %%), median duty %.2f "
                    "(target +- 1), rising edges %.0f to %+.0f us of the grid, thread cpu %.3f %% of one core%s\n",
                    duty, periods_ms.size(), period, measured_duty, earliest_us, latest_us, cpu * 100.0,
                    ok ? "" : "  MISSED");
    }
    std::printf(met ? "all targets met\n" : "some targets missed\n");
    return met ? 0 : 1;
}
