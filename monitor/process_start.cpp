#include "monitor/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace monitor {
namespace {

bool sigpipe_default = true;
volatile sig_atomic_t signal_at_exit = 0;

void raise_at_exit()
{
    if (signal_at_exit != 0) {
        const int sig = signal_at_exit;
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }
}

// Before every other initialiser (priority 101, the first one a program may
// have): the boards' own start opens files, and an exit handler registered
// here runs after theirs.
__attribute__((constructor(101))) void at_process_start()
{
    // A closed descriptor 0, 1 or 2 would be the next one opened (an event
    // descriptor, a socket), which writes meant for standard output would
    // then reach.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    struct sigaction action = {};
    if (sigaction(SIGPIPE, nullptr, &action) == 0) {
        sigpipe_default = action.sa_handler == SIG_DFL;
    }
    std::atexit(raise_at_exit);
}

}  // namespace

bool sigpipe_was_default() { return sigpipe_default; }

void end_by_signal_at_exit(int sig) { signal_at_exit = sig; }

}  // namespace monitor
