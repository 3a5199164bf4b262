// Counting a program's instructions with valgrind's callgrind, for the
// benchmarks that report instructions where valgrind is installed.
#ifndef BENCH_CALLGRIND_H
#define BENCH_CALLGRIND_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

// The first executable name in a PATH folder, or nullopt.
inline std::optional<std::string> find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Runs command under callgrind to its end and gives the instructions it ran,
// or nullopt where callgrind wrote no totals; run, where given, gets the
// run's outcome. tag names the callgrind file in /tmp.
inline std::optional<unsigned long long> callgrind_total(const std::string& valgrind, const std::string& tag,
                                                         const std::vector<std::string>& command,
                                                         const std::map<std::string, std::string>& env,
                                                         testutil::Outcome* run = nullptr)
{
    const std::string out_file = "/tmp/" + tag + ".callgrind." + std::to_string(getpid());
    std::vector<std::string> argv{valgrind, "--tool=callgrind", "--callgrind-out-file=" + out_file};
    argv.insert(argv.end(), command.begin(), command.end());
    testutil::Outcome outcome = testutil::run_process(argv, env);
    std::ifstream in(out_file);
    std::string line;
    std::optional<unsigned long long> total;
    while (std::getline(in, line)) {
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
            total = std::stoull(line.substr(line.find(':') + 1));
        }
    }
    std::remove(out_file.c_str());
    if (run) {
        *run = std::move(outcome);
    }
    return total;
}

#endif
