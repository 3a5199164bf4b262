// A process with the light's PWM thread running, as the monitor on Linux's
// own interfaces is: SIGINT sent to the process must be handled on the main
// thread, and exit() from main must stop the thread cleanly. Prints
// "handled on the main thread" and exits 0 when both hold.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "linuxboard/soft_pwm.h"

namespace {

std::atomic<long> handled_on{0};

void on_sigint(int)
{
    handled_on.store(syscall(SYS_gettid));
}

class CountingOutput final : public linuxboard::PwmOutput {
public:
    int set(bool) override
    {
        writes.fetch_add(1);
        return 0;
    }
    static std::atomic<int> writes;
};
std::atomic<int> CountingOutput::writes{0};

// Destroyed at exit, like the board that owns the light's generator.
std::unique_ptr<linuxboard::SoftPwm> light;

}  // namespace

int main()
{
    struct sigaction action = {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    light = std::make_unique<linuxboard::SoftPwm>(std::make_unique<CountingOutput>(),
                                                  std::make_unique<linuxboard::MonotonicTimer>(), 100, 50);
    if (light->start() != 0) {
        std::perror("pwm_exit_helper: cannot start the PWM thread");
        return 4;
    }
    while (CountingOutput::writes.load() == 0) {
        std::this_thread::yield();
    }

    // With SIGINT blocked here too, only a PWM thread that left it open
    // could take the signal now; otherwise it waits until main opens it.
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigint, nullptr);
    kill(getpid(), SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &sigint, nullptr);
    while (handled_on.load() == 0) {
        std::this_thread::yield();
    }
    if (handled_on.load() != syscall(SYS_gettid)) {
        std::puts("handled on another thread");
        return 3;
    }
    std::puts("handled on the main thread");
    std::exit(0);
}
