// Colour monitor: brings the TCS34725 up, then prints one line per
// measurement until Ctrl-C or SIGTERM.
#include "DEV_Config.h"
#include "TCS34725.h"
#include "monitor/publishing.h"

#include <wiringPi.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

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

// The publishers' records: the means of each publishing interval's good
// acquisitions, on the board's clock.
static uint32_t publish_started_ms;
static double publish_sum[4];
static unsigned publish_samples;
static bool publish_saturated;

static bool publish_interrupt;

// The record of the publishing interval so far, to the publishers.
static void Monitor_Publish_Record(void)
{
    monitor::Record record;
    record.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    record.samples = publish_samples;
    if (publish_samples > 0) {
        record.clear = publish_sum[0] / publish_samples;
        record.red = publish_sum[1] / publish_samples;
        record.green = publish_sum[2] / publish_samples;
        record.blue = publish_sum[3] / publish_samples;
        RGB mean = {(uint16_t)record.red, (uint16_t)record.green, (uint16_t)record.blue, (uint16_t)record.clear};
        record.rgb888 = TCS34725_GetRGB888(mean);
        if (!publish_saturated) {
            record.illuminance_lx = TCS34725_Get_Lux(mean);
            record.cct_k = TCS34725_Get_ColorTemp(mean);
        }
    }
    record.saturated = publish_saturated;
    record.interrupt = publish_interrupt;
    char json[512];
    snprintf(json, sizeof json,
             "{\"time_ms\":%lld,\"clear\":%.2f,\"red\":%.2f,\"green\":%.2f,\"blue\":%.2f,\"samples\":%u,",
             (long long)record.time_ms, record.clear, record.red, record.green, record.blue, record.samples);
    std::string text = json;
    text += record.illuminance_lx ? "\"illuminance_lx\":" + std::to_string(*record.illuminance_lx) : std::string("\"illuminance_lx\":null");
    text += record.cct_k ? ",\"cct_k\":" + std::to_string(*record.cct_k) : std::string(",\"cct_k\":null");
    snprintf(json, sizeof json, ",\"saturated\":%s,\"gain\":%u,\"integration_ms\":%.1f,\"interrupt\":%s,\"rgb888\":%u}",
             record.saturated ? "true" : "false", record.gain, record.integration_ms, record.interrupt ? "true" : "false",
             (unsigned)record.rgb888);
    text += json;
    monitor::publishing_record(record, text);
    publish_sum[0] = publish_sum[1] = publish_sum[2] = publish_sum[3] = 0;
    publish_samples = 0;
    publish_saturated = false;
}

static void Monitor_Publish_Acquisition(RGB rgb, bool interrupt)
{
    bool ok = TCS34725_Get_Reading_Status() == TCS34725_READING_OK;
    monitor::publishing_acquired(ok);
    if (!monitor::publishing_wants_records()) {
        return;
    }
    if (ok) {
        publish_sum[0] += rgb.C;
        publish_sum[1] += rgb.R;
        publish_sum[2] += rgb.G;
        publish_sum[3] += rgb.B;
        publish_samples++;
        if (rgb.C == 0xFFFF || rgb.R == 0xFFFF || rgb.G == 0xFFFF || rgb.B == 0xFFFF) {
            publish_saturated = true;
        }
    }
    publish_interrupt = interrupt;
    uint32_t now = millis();
    if ((double)(uint32_t)(now - publish_started_ms) >= monitor::publishing_interval_s() * 1000.0) {
        publish_started_ms = now;
        Monitor_Publish_Record();
    }
}

static void Monitor_Stop(void)
{
    // The interval so far is a record too: every printed acquisition is in one.
    if (publish_samples > 0) {
        Monitor_Publish_Record();
    }
    monitor::publishing_stop();
    Monitor_Puts("\r\nHandler:Program stop\r");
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

    monitor::DeviceOrigin origin;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    origin.host_name = host;
    const char *bus = getenv("TCS_LINUX_I2C_BUS");
    origin.bus = bus != NULL ? bus : "i2c-1";
    if (!monitor::publishing_start(program_invocation_short_name, origin)) {
        exit(2);
    }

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
    // The board's clock is read only for a publisher, so that a monitor
    // without one makes the library calls it always made.
    if (monitor::publishing_wants_records()) {
        publish_started_ms = millis();
    }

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

        bool interrupt = TCS34725_GetLux_Interrupt(MONITOR_THRESHOLD_H, MONITOR_THRESHOLD_L) == 1;
        if (interrupt) {
            Monitor_Puts("Lux_Interrupt = 1\r");
        } else {
            Monitor_Puts("Lux_Interrupt = 0\r");
        }
        Monitor_Publish_Acquisition(rgb, interrupt);

        if (stop_requested.load()) {
            Monitor_Stop();
        }
    }
}
