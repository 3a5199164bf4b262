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

using OutputWatcher = std::function<void(int pid, const std::string& out)>;

// Where a child's standard output goes: by default a pipe to this process.
struct ChildOutput {
    int pipe_bytes = 0;    // > 0 sizes the pipe (rounded up by the system to a whole number of pages)
    std::string file;      // not empty: this file, opened for writing, in place of the pipe
    bool sigpipe_ignored = false;  // the child starts with SIGPIPE ignored, as a service manager runs it
    bool closed = false;   // the child starts with standard output closed (>&-)
};

// The emulator that runs target programs in a cross build, as words; empty
// for a native build.
std::vector<std::string> emulator_prefix();

// A program started with env added to (or replacing in) the current
// environment, its standard output and error each in a pipe to this process
// and its standard input /dev/null. In a cross build it runs under the
// emulator, which is then the child process.
class ChildProcess {
public:
    // stdout_pipe_bytes > 0 sizes the standard output pipe (rounded up by the
    // system to a whole number of pages).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 int stdout_pipe_bytes = 0);
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const ChildOutput& output);
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 when the child could not be started.
    int pid() const { return pid_; }

    // Blocks until the child is stopped by a signal: true; false when it
    // ended instead (finish then reports how).
    bool wait_until_stopped();
    // Lets a stopped child go on.
    void resume();
    // Standard output written so far, gathered without blocking.
    const std::string& output_so_far();
    // Bytes of standard output waiting in the pipe, not yet gathered.
    int unread_output_bytes() const;
    // Closes this process's end of the standard output pipe, as a reader that
    // goes away: the child's next write to it fails. May be called from an
    // OutputWatcher.
    void close_output();

    // Gathers both outputs until the child closes them, then reaps it.
    // on_output, if given, sees the standard output so far each time more
    // arrives and may signal the child through its pid.
    Outcome finish(const OutputWatcher& on_output = nullptr);

private:
    // Reads what is there now from both pipes; false once both are closed.
    // With block, waits until something arrives or a pipe closes.
    bool gather(bool block, const OutputWatcher& on_output);

    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    Outcome outcome_;
    bool reaped_ = false;
};

// Runs argv to its end; see ChildProcess.
Outcome run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const OutputWatcher& on_output = nullptr);

}  // namespace testutil

#endif
