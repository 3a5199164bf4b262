// Stop anywhere: starts the simulated monitor again and again and stops it
// with SIGINT or SIGTERM at a random moment after the handler is installed,
// then checks that only complete lines were written, followed by the stop
// message, and that the exit status is 0.
//
//   stop_stress [RUNS [SEED]]      (default 200 runs, seed 1)
//
// The moments come in three kinds, in turn: at a random library call (inside
// the start-up, between register writes, in the interrupt check, while a
// measurement line is half written), at a random board time on the virtual
// clock (inside an acquisition wait), and from outside at a random real time
// on a sped-up real clock. Each kind takes SIGINT and SIGTERM in turn.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "monitor_output.h"
#include "process.h"

namespace {

using testutil::kStartup;
using testutil::kStop;


// Empty when the output is clean, else what is wrong with it.
std::string check(const testutil::Outcome& run)
{
    if (!run.exited || run.status != 0) {
        return run.signaled ? "killed by signal " + std::to_string(run.signal)
                            : "exit status " + std::to_string(run.status);
    }
    const std::string& out = run.out;
    if (out.compare(0, kStartup.size(), kStartup) != 0) {
        return "start-up lines differ";
    }
    if (out.size() < kStartup.size() + kStop.size() ||
        out.compare(out.size() - kStop.size(), kStop.size(), kStop) != 0) {
        return "does not end with the stop message";
    }
    const std::string body = out.substr(kStartup.size(), out.size() - kStartup.size() - kStop.size());
    if (!body.empty() && body.back() != '\n') {
        return "the last measurement line has no end";
    }
    for (const std::string& line : testutil::split_lines(body)) {
        if (!testutil::is_measurement_line(line)) {
            return "incomplete or malformed line: " + line;
        }
    }
    return {};
}

void sleep_real_ms(unsigned int ms)
{
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    std::mt19937 rng(seed);
    const std::string monitor = MONITOR_SIM_PATH;

    int clean = 0;
    for (int n = 0; n < runs; ++n) {
        testutil::Outcome run;
        const bool term = n / 3 % 2 == 1;
        const std::string setting = term ? "TERM" : "INT";
        const int signo = term ? SIGTERM : SIGINT;
        std::string how;
        if (n % 3 == 0) {
            // Call 6 is the first after the handler is installed; five
            // iterations take the calls up to about 80.
            const int call = std::uniform_int_distribution<int>(6, 80)(rng);
            how = "at library call " + std::to_string(call);
            run = testutil::run_process({monitor}, {{"TCS_SIM_CLOCK", "virtual"},
                                                    {"TCS_SIM_SIGINT_AT_CALL", std::to_string(call)},
                                                    {"TCS_SIM_SIGNAL", setting}});
        } else if (n % 3 == 1) {
            const int ms = std::uniform_int_distribution<int>(0, 2000)(rng);
            how = "at board time " + std::to_string(ms) + " ms";
            run = testutil::run_process({monitor}, {{"TCS_SIM_CLOCK", "virtual"},
                                                    {"TCS_SIM_SIGINT_AT_MS", std::to_string(ms)},
                                                    {"TCS_SIM_SIGNAL", setting}});
        } else {
            // The success message is written after the handler is installed.
            const unsigned wait = std::uniform_int_distribution<unsigned>(0, 150)(rng);
            how = "from outside " + std::to_string(wait) + " ms after start-up";
            bool sent = false;
            run = testutil::run_process({monitor}, {{"TCS_SIM_CLOCK", "real"}, {"TCS_SIM_TIME_SCALE", "10"}},
                                        [&](int pid, const std::string& out) {
                                            if (!sent && out.find("success!!\r\n") != std::string::npos) {
                                                sleep_real_ms(wait);
                                                kill(pid, signo);
                                                sent = true;
                                            }
                                        });
        }
        const std::string problem = check(run);
        if (problem.empty()) {
            ++clean;
        } else {
            std::printf("run %d, SIG%s %s: %s\n", n + 1, setting.c_str(), how.c_str(), problem.c_str());
        }
    }
    std::printf("%d of %d stops clean\n", clean, runs);
    return clean == runs ? 0 : 1;
}
