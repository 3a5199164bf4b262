#include "process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {

std::vector<std::string> emulator_prefix()
{
#ifdef TARGET_EMULATOR
    const std::string text = TARGET_EMULATOR;
#else
    const std::string text;
#endif
    std::vector<std::string> words;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!word.empty()) {
            words.push_back(word);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return words;
}

Outcome run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::function<void(int, const std::string&)>& on_output)
{
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> command = emulator_prefix();
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& word : command) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);

    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.count(name) == 0) {
            entries.push_back(entry);
        }
    }
    for (const auto& [name, value] : env) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        const int devnull = ::open("/dev/null", 0);
        dup2(devnull, 0);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The test runner may have SIGINT ignored; the child starts with defaults.
        signal(SIGINT, SIG_DFL);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    Outcome outcome;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_ends = 2;
    char buffer[4096];
    while (open_ends > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int n = 0; n < 2; ++n) {
            if (fds[n].fd < 0 || !(fds[n].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t got = read(fds[n].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(fds[n].fd);
                fds[n].fd = -1;
                --open_ends;
                continue;
            }
            (n == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
            if (n == 0 && on_output) {
                on_output(pid, outcome.out);
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signaled = true;
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace testutil
