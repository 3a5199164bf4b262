// Runs a program with a given environment and collects what it writes.
#ifndef TESTS_PROCESS_H
#define TESTS_PROCESS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testutil {

struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;  // ended by exit, with status
    int status = -1;
    bool signaled = false;  // ended by a signal
    int signal = 0;
    double cpu_seconds = 0;  // user and system time of the child
    long max_rss_kib = 0;    // its peak resident set
};

// The emulator that runs target programs in a cross build, as words; empty
// for a native build.
std::vector<std::string> emulator_prefix();

// Runs argv with env added to (or replacing in) the current environment.
// on_output, if given, sees the standard output gathered so far each time more
// arrives and may signal the child through its pid.
Outcome run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::function<void(int pid, const std::string& out)>& on_output = nullptr);

}  // namespace testutil

#endif
