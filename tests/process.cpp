#include "process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testutil {
namespace {

void record_status(Outcome& outcome, int status)
{
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signaled = true;
        outcome.signal = WTERMSIG(status);
    }
}

}  // namespace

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

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           int stdout_pipe_bytes)
    : ChildProcess(argv, env, ChildOutput{stdout_pipe_bytes, {}, false})
{
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const ChildOutput& output)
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
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    if (output.pipe_bytes > 0) {
        fcntl(out_pipe[1], F_SETPIPE_SZ, output.pipe_bytes);
    }

    // posix_spawn rather than fork: a forked child crashes under some
    // user-mode emulator and kernel pairings, a spawned one does not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output.closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (output.file.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, output.file.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The test runner may have SIGINT ignored; the child starts with defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    // An ignored signal stays ignored in the program a child runs, so
    // ignoring SIGPIPE here around the spawn hands that on.
    struct sigaction sigpipe_before = {};
    if (output.sigpipe_ignored) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &sigpipe_before);
    } else {
        sigaddset(&defaults, SIGPIPE);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    if (output.sigpipe_ignored) {
        sigaction(SIGPIPE, &sigpipe_before, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    close(out_pipe[1]);
    close(err_pipe[1]);
    pid_ = pid;
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (pid_ < 0) {
        close(out_fd_);
        close(err_fd_);
        out_fd_ = err_fd_ = -1;
    }
    if (!output.file.empty() || output.closed) {
        close_output();
    }
}

void ChildProcess::close_output()
{
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool ChildProcess::wait_until_stopped()
{
    if (pid_ <= 0 || reaped_) {
        return false;
    }
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (WIFSTOPPED(status)) {
        return true;
    }
    reaped_ = true;
    record_status(outcome_, status);
    return false;
}

void ChildProcess::resume()
{
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGCONT);
    }
}

const std::string& ChildProcess::output_so_far()
{
    while (gather(false, nullptr)) {
        pollfd p{out_fd_, POLLIN, 0};
        if (out_fd_ < 0 || poll(&p, 1, 0) <= 0) {
            break;
        }
    }
    return outcome_.out;
}

int ChildProcess::unread_output_bytes() const
{
    int queued = 0;
    if (out_fd_ < 0 || ioctl(out_fd_, FIONREAD, &queued) != 0) {
        return 0;
    }
    return queued;
}

bool ChildProcess::gather(bool block, const OutputWatcher& on_output)
{
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    if (poll(fds, 2, block ? -1 : 0) < 0) {
        return errno == EINTR;
    }
    char buffer[4096];
    for (int n = 0; n < 2; ++n) {
        if (fds[n].fd < 0 || !(fds[n].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        const ssize_t got = read(fds[n].fd, buffer, sizeof buffer);
        if (got <= 0) {
            close(fds[n].fd);
            (n == 0 ? out_fd_ : err_fd_) = -1;
            continue;
        }
        (n == 0 ? outcome_.out : outcome_.err).append(buffer, static_cast<size_t>(got));
        if (n == 0 && on_output) {
            on_output(pid_, outcome_.out);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

Outcome ChildProcess::finish(const OutputWatcher& on_output)
{
    if (pid_ <= 0) {
        return outcome_;
    }
    while (gather(true, on_output)) {
    }
    if (!reaped_) {
        int status = 0;
        rusage usage{};
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        outcome_.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        outcome_.max_rss_kib = usage.ru_maxrss;
        record_status(outcome_, status);
    }
    return outcome_;
}

Outcome run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const OutputWatcher& on_output)
{
    return ChildProcess(argv, env).finish(on_output);
}

}  // namespace testutil
