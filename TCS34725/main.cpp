// Colour monitor: brings the TCS34725 up, then prints one line per
// measurement until Ctrl-C or SIGTERM.
#include "DEV_Config.h"
#include "TCS34725.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "auto_range.h"

// Light level while measuring.
static const uint16_t MONITOR_LIGHT = 60;
// Clear-count window of the loop's interrupt check.
static const uint16_t MONITOR_THRESHOLD_H = 0xFF00;
static const uint16_t MONITOR_THRESHOLD_L = 0x0CFF;

// The automatic range (TCS_AUTO_RANGE=1), off by default. After a change the
// next acquisition holds counts of the conversion that was running at the
// change, the old range's: it is set aside, and the line is not printed.
static bool auto_range = false;
static bool range_changed = false;
// The first acquisition comes before the sensor's first conversion has
// completed: its zeros are no darkness.
static bool first_acquisition = true;

static const unsigned int MONITOR_GAINS[] = {1, 4, 16, 60};

// The range the driver last set (also after it configured a sensor again).
static monitor::Range Monitor_Range_In_Force(void)
{
    return {MONITOR_GAINS[Gain_t & 3], 256u - (IntegrationTime_t & 0xFF)};
}

// One or two register writes: the gain, the integration time, or both.
static void Monitor_Set_Range(monitor::Range next, monitor::Range in_force)
{
    if (next.gain != in_force.gain) {
        for (unsigned int code = 0; code < 4; code++) {
            if (MONITOR_GAINS[code] == next.gain) {
                TCS34725_Set_Gain((TCS34725Gain_t)code);
            }
        }
    }
    if (next.cycles != in_force.cycles) {
        TCS34725_Set_Integration_Time((TCS34725IntegrationTime_t)monitor::atime(next));
    }
}

// Lets the controller choose the range for the next acquisition from this
// one's counts; a failed or stale acquisition tells nothing.
static void Monitor_Auto_Range(RGB rgb)
{
    if (first_acquisition) {
        first_acquisition = false;
        return;
    }
    if (TCS34725_Get_Reading_Status() != TCS34725_READING_OK) {
        return;
    }
    const monitor::Range in_force = Monitor_Range_In_Force();
    const monitor::Range next = monitor::next_range({rgb.C, rgb.R, rgb.G, rgb.B}, in_force);
    if (next != in_force) {
        Monitor_Set_Range(next, in_force);
        range_changed = true;
    }
}

// Set by Handler only; the loop stops at the next point where no line is
// half written. The handler may run on the library's PWM thread, so the flag
// is an atomic that is safe both in a handler and across threads.
static std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free to be set in a signal handler");

void Handler(int signo)
{
    (void)signo;
    stop_requested.store(1);
}

// Output that cannot be written ends the monitor, which would otherwise go on
// measuring for nobody: one line on standard error, then the way out of a
// stop, with status 1.
static void Monitor_Output_Failed(void)
{
    int err = errno != 0 ? errno : EIO;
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

static void Monitor_Stop(void)
{
    Monitor_Puts("\r\nHandler:Program stop\r");
    DEV_ModuleExit();
    exit(0);
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;

    const char *auto_range_setting = getenv("TCS_AUTO_RANGE");
    auto_range = auto_range_setting != NULL && strcmp(auto_range_setting, "1") == 0;

    // Line-buffered even into a pipe or file, so that each finished line
    // leaves the process at once.
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);

    if (DEV_ModuleInit() != 0) {
        exit(1);
    }

    // SA_RESTART: a Ctrl-C that lands inside a write must not cut it short.
    // SIGTERM (kill, a shutdown, a service manager) stops it the same way.
    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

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
        if (auto_range && range_changed) {
            range_changed = false;
            continue;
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
        if (auto_range) {
            Monitor_Auto_Range(rgb);
        }

        if (stop_requested.load()) {
            Monitor_Stop();
        }
    }
}
