// Cost of the records: the simulated monitor in jsonl against text, at the
// default cadence (one record, or line, per acquisition).
//
// Runs tcs34725-monitor-sim in real time for N lines, then for N records, and
// reports the CPU time per line or record and the peak resident set of each
// and their ratios (goal: jsonl within 1.1x of text); then the same on the
// virtual clock, where many acquisitions take little time and the loop's own
// cost dominates; then, with valgrind installed, the instructions of one
// loop iteration of each (callgrind, two runs that differ only in length).
//
//   record_bench [N]        (default 100, about 31 s in real time)
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "callgrind.h"
#include "process.h"

namespace {

constexpr const char* kMonitor = MONITOR_SIM_PATH;

struct Cost {
    double cpu_ms_per_item = 0;
    double rss_mib = 0;
};

std::optional<Cost> measure(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                            unsigned long n)
{
    std::vector<std::string> argv{kMonitor, "--count=" + std::to_string(n)};
    argv.insert(argv.end(), args.begin(), args.end());
    // Standard output to /dev/null: a child's peak resident set counts what
    // it shares with this process between fork and exec, which would grow
    // with the output of the runs before, gathered here.
    testutil::ChildOutput output;
    output.file = "/dev/null";
    malloc_trim(0);
    testutil::ChildProcess child(argv, env, output);
    const auto run = child.finish();
    if (!run.exited || run.status != 0) {
        std::fprintf(stderr, "record_bench: the monitor failed: %s\n", run.err.c_str());
        return std::nullopt;
    }
    return Cost{run.cpu_seconds * 1000.0 / n, run.max_rss_kib / 1024.0};
}

// Instructions of a whole virtual-clock run of n lines or records.
std::optional<unsigned long long> callgrind(const std::string& valgrind, const std::vector<std::string>& args,
                                            unsigned long n)
{
    std::vector<std::string> command{kMonitor, "--count=" + std::to_string(n)};
    command.insert(command.end(), args.begin(), args.end());
    return callgrind_total(valgrind, "record_bench", command, {{"TCS_SIM_CLOCK", "virtual"}});
}

void report(const char* what, const Cost& text, const Cost& jsonl)
{
    std::printf("%s: cpu per line %.4f ms (text), per record %.4f ms (jsonl): jsonl / text %.3f; "
                "peak rss %.2f MiB (text), %.2f MiB (jsonl): %.3f\n",
                what, text.cpu_ms_per_item, jsonl.cpu_ms_per_item, jsonl.cpu_ms_per_item / text.cpu_ms_per_item,
                text.rss_mib, jsonl.rss_mib, jsonl.rss_mib / text.rss_mib);
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned long n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    if (n < 3) {
        std::fprintf(stderr, "record_bench: give at least 3\n");
        return 2;
    }
    const std::vector<std::string> text{};
    const std::vector<std::string> jsonl{"--format=jsonl"};

    const auto real_text = measure(text, {}, n);
    const auto real_jsonl = measure(jsonl, {}, n);
    const std::map<std::string, std::string> virtual_clock{{"TCS_SIM_CLOCK", "virtual"}};
    const unsigned long many = 200 * n;
    const auto virtual_text = measure(text, virtual_clock, many);
    const auto virtual_jsonl = measure(jsonl, virtual_clock, many);
    if (!real_text || !real_jsonl || !virtual_text || !virtual_jsonl) {
        return 1;
    }
    std::printf("real time, %lu each:\n  ", n);
    report("default cadence", *real_text, *real_jsonl);
    std::printf("virtual clock, %lu each:\n  ", many);
    report("loop alone", *virtual_text, *virtual_jsonl);

    if (const auto valgrind = find_program("valgrind")) {
        const auto t1 = callgrind(*valgrind, text, 101);
        const auto t2 = callgrind(*valgrind, text, 1101);
        const auto j1 = callgrind(*valgrind, jsonl, 101);
        const auto j2 = callgrind(*valgrind, jsonl, 1101);
        if (t1 && t2 && j1 && j2) {
            const double per_text = static_cast<double>(*t2 - *t1) / 1000.0;
            const double per_jsonl = static_cast<double>(*j2 - *j1) / 1000.0;
            std::printf("instructions per loop iteration (virtual clock, callgrind): text %.0f, jsonl %.0f: %.3f\n",
                        per_text, per_jsonl, per_jsonl / per_text);
        } else {
            std::printf("instructions per loop iteration: callgrind gave no totals\n");
        }
    } else {
        std::printf("instructions per loop iteration: valgrind not installed\n");
    }

    const bool met = real_jsonl->cpu_ms_per_item <= 1.1 * real_text->cpu_ms_per_item &&
                     real_jsonl->rss_mib <= 1.1 * real_text->rss_mib;
    std::printf("%s\n", met ? "goal met: jsonl within 1.1x of text at the default cadence" : "GOAL MISSED");
    return met ? 0 : 1;
}
