// Colour monitor: brings the TCS34725 up, then prints one line per
// measurement until Ctrl-C, SIGTERM or SIGHUP.
#include "DEV_Config.h"
#include "TCS34725.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>

// Light level while measuring.
static const uint16_t MONITOR_LIGHT = 60;
// Clear-count window of the loop's interrupt check.
static const uint16_t MONITOR_THRESHOLD_H = 0xFF00;
static const uint16_t MONITOR_THRESHOLD_L = 0x0CFF;

// Set by Handler only; the loop stops at the next point where no line is
// half written. The handler may run on the library's PWM thread, so the flag
// is an atomic that is safe both in a handler and across threads.
static std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free to be set in a signal handler");

// A write that blocks (a reader that stopped reading, a stalled journal)
// restarts after Handler, so a stop would wait on it for ever: half a second
// after a stop, and every 100 ms after that, SIGALRM cuts such a write short.
static const struct itimerval MONITOR_STOP_TICKS = {{0, 100000}, {0, 500000}};

void Handler(int signo)
{
    (void)signo;
    if (stop_requested.exchange(1) == 0) {
        // A plain system call, safe in a handler on Linux.
        setitimer(ITIMER_REAL, &MONITOR_STOP_TICKS, NULL);
    }
}

// SIGALRM's only work is to interrupt: installed without SA_RESTART.
static void Monitor_Tick(int signo)
{
    (void)signo;
}

// Before anything is set up, so that a stop at any point of start-up ends
// the monitor the way out that releases what was taken. SA_RESTART: a
// Ctrl-C that lands inside a write must not cut it short. SIGTERM (kill, a
// shutdown, a service manager) and SIGHUP (a closed terminal) stop it the
// same way. SIGPIPE ignored: a reader that went away fails the write (EPIPE),
// which ends the monitor as any failed write does.
static void Monitor_Handle_Stops(void)
{
    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    action.sa_handler = Monitor_Tick;
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, NULL);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, NULL);
}

static void Monitor_Stop(void);

// Output that cannot be written ends the monitor, which would otherwise go on
// measuring for nobody: one line on standard error, then the way out of a
// stop, with status 1.
static void Monitor_Output_Failed(void)
{
    int err = errno != 0 ? errno : EIO;
    if (err == EINTR && stop_requested.load()) {
        // A write blocked past the stop's grace: no failure, the stop.
        Monitor_Stop();
    }
    fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, strerror(err));
    DEV_ModuleExit();
    exit(1);
}

// puts, and the end of the monitor when it fails. Standard output is line
// buffered, so a line leaves with the puts that ends it.
static void Monitor_Puts(const char *text)
{
    errno = 0;
    if (puts(text) == EOF) {
        Monitor_Output_Failed();
    }
}

// What a blocked reader never took is dropped, and the stop message with it
// when that write blocks too; a stop is no failure.
static void Monitor_Stop(void)
{
    __fpurge(stdout);
    clearerr(stdout);
    errno = 0;
    if (puts("\r\nHandler:Program stop\r") == EOF && errno != EINTR) {
        Monitor_Output_Failed();
    }
    __fpurge(stdout);
    DEV_ModuleExit();
    exit(0);
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    // Line-buffered even into a pipe or file, so that each finished line
    // leaves the process at once.
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);

    Monitor_Handle_Stops();
    if (DEV_ModuleInit() != 0) {
        exit(1);
    }
    if (stop_requested.load()) {
        Monitor_Stop();
    }

    if (TCS34725_Init() != 0) {
        Monitor_Puts("TCS34725 initialization error!!\r");
        exit(1);
    }
    Monitor_Puts("TCS34725 initialization success!!\r");

    TCS34725_SetLight(MONITOR_LIGHT);

    for (;;) {
        RGB rgb = TCS34725_Get_RGBData();
        if (stop_requested.load()) {
            Monitor_Stop();
        }

        uint32_t RGB888 = TCS34725_GetRGB888(rgb);
        uint16_t RGB565 = TCS34725_GetRGB565(rgb);
        errno = 0;
        if (printf(" RGB888 :R=%d   G=%d  B=%d   RGB888=0X%X  RGB565=0X%X  rgb=%x ",
                   (int)(RGB888 >> 16), (int)((RGB888 >> 8) & 0xFF), (int)(RGB888 & 0xFF),
                   (unsigned int)RGB888, (unsigned int)RGB565, (unsigned int)rgb.C) < 0) {
            Monitor_Output_Failed();
        }

        if (TCS34725_GetLux_Interrupt(MONITOR_THRESHOLD_H, MONITOR_THRESHOLD_L) == 1) {
            Monitor_Puts("Lux_Interrupt = 1\r");
        } else {
            Monitor_Puts("Lux_Interrupt = 0\r");
        }

        if (stop_requested.load()) {
            Monitor_Stop();
        }
    }
}
