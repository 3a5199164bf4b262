// Colour monitor: reads its options, brings the TCS34725 up, then prints one
// line (or record) per measurement until Ctrl-C, SIGTERM, SIGHUP or --count.
#include "DEV_Config.h"
#include "TCS34725.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>
#include <wiringPi.h>

#include <atomic>
#include <string>

#include "monitor/auto_range.h"
#include "monitor/board_info.h"
#include "monitor/interval.h"
#include "monitor/known_settings.h"
#include "monitor/options.h"
#include "monitor/process_start.h"
#include "monitor/publishing.h"
#include "monitor/record_format.h"
#include "monitor/record_clock.h"
#include "monitor/record_output.h"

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
// which ends the monitor by its own way out, the light off.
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
    if (err == EPIPE && monitor::sigpipe_was_default()) {
        // A reader that has what it wants and went away (| head -1): no
        // failure to tell; the end is the signal's, as it would have been.
        monitor::end_by_signal_at_exit(SIGPIPE);
    } else {
        fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, strerror(err));
    }
    monitor::publishing_stop();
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
    // systemd hears of the stop, the broker "offline", within 2 s.
    monitor::publishing_stop();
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

// The automatic range (--auto-range, TCS_AUTO_RANGE=1), off by default. After
// a change the next acquisition holds the counts of the conversion that was
// running at the change, the old range's: it is set aside, neither printed nor
// part of a record.
static bool auto_range = false;
static bool range_changed = false;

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

// The acquisition just taken is the first after a range change: set it aside.
static bool Monitor_Set_Aside(void)
{
    if (!range_changed) {
        return false;
    }
    range_changed = false;
    return true;
}

// Lets the controller choose the range for the next acquisition from the
// counts of one taken at the range in force; a failed or stale acquisition
// tells nothing. True when the range changed.
static bool Monitor_Auto_Range(RGB rgb, uint8_t status)
{
    if (!auto_range || status != TCS34725_READING_OK) {
        return false;
    }
    const monitor::Range in_force = Monitor_Range_In_Force();
    const monitor::Range next = monitor::next_range({rgb.C, rgb.R, rgb.G, rgb.B}, in_force);
    if (next == in_force) {
        return false;
    }
    Monitor_Set_Range(next, in_force);
    range_changed = true;
    return true;
}

// The end after --count lines or records: status 0, no message.
static void Monitor_Done(void)
{
    monitor::publishing_stop();
    DEV_ModuleExit();
    exit(0);
}

// The gain the driver last wrote, as a factor.
static unsigned Monitor_Gain(void)
{
    switch (Gain_t) {
    case TCS34725_GAIN_4X: return 4;
    case TCS34725_GAIN_16X: return 16;
    case TCS34725_GAIN_60X: return 60;
    default: return 1;
    }
}

// The publishers' records (MQTT, Prometheus, systemd's status) are made by
// monitor/publishing.cpp from the acquisitions handed to it, under the
// rules of the records below, at its own interval. Without a publisher the
// text loop keeps no clock: it makes the library calls it always made.
static monitor::RecordClock *publish_clock;

// A record of an interval: the driver's colour temperature and colour of its
// mean counts (the illuminance comes of the means themselves), at the range
// they were taken at.
static monitor::Record Monitor_Make_Record(const monitor::Interval &interval)
{
    monitor::Counts mean = monitor::rounded_means(interval);
    RGB counts;
    counts.R = mean.red;
    counts.G = mean.green;
    counts.B = mean.blue;
    counts.C = mean.clear;
    return monitor::make_record(interval, TCS34725_Get_ColorTemp(counts), TCS34725_GetRGB888(counts));
}

// What the read-back of the configuration after an acquisition makes of it
// (no record holds counts from a sensor that lost its configuration, so it is
// read back after every acquisition, and a loss that the driver's own check
// finds and mends between two record ends cannot pass unseen): kept; held
// until a later read-back of the interval tells, when this one failed on the
// bus; or dropped with the interval's acquisitions so far, when the
// configuration was found lost. True when the configuration was written
// again: the next acquisition comes before its first conversion.
static bool Monitor_Judge(uint8_t status, monitor::Acquisition *acquisition)
{
    acquisition->outcome = status == TCS34725_READING_OK       ? monitor::Outcome::Ok
                           : status == TCS34725_READING_STALE ? monitor::Outcome::Stale
                                                               : monitor::Outcome::Failed;
    acquisition->bus_failed = status == TCS34725_READING_FAILED;
    uint8_t intact = TCS34725_Configuration_Intact();
    if (!intact && TCS34725_Configuration_Unread()) {
        // A read that failed tells nothing of the configuration: once more at
        // once, which on a bus that fails now and then mostly works.
        acquisition->bus_failed = true;
        intact = TCS34725_Configuration_Intact();
    }
    if (intact) {
        return false;
    }
    if (TCS34725_Configuration_Unread()) {
        acquisition->bus_failed = true;
        if (acquisition->outcome == monitor::Outcome::Ok) {
            acquisition->outcome = monitor::Outcome::Unverified;
        }
        return false;
    }
    acquisition->outcome = monitor::Outcome::Stale;
    return DEV_I2C_Error() == 0;
}

// The demonstration line, one per acquisition; count 0: no end.
static void Monitor_Text_Loop(uint64_t count)
{
    uint64_t lines = 0;
    // For the publishers, the record loop's rules: the first acquisition
    // (before the sensor's first conversion) and the first after the
    // configuration was written again are in no record.
    bool skip_next = true;
    // The first acquisition comes before the sensor's first conversion has
    // completed: its zeros are no darkness for the automatic range.
    bool first = true;
    for (;;) {
        int64_t acquired_ms = publish_clock != NULL ? publish_clock->now(monitor::wall_clock_ms(), millis()) : 0;
        RGB rgb = TCS34725_Get_RGBData();
        if (stop_requested.load()) {
            Monitor_Stop();
        }
        uint8_t status = TCS34725_Get_Reading_Status();
        if (Monitor_Set_Aside()) {
            continue;
        }
        // Lines counted by --count are readings: the first acquisition, taken
        // before the sensor's first conversion, is not one of them. Without
        // --count the demonstration shows it, as it always did.
        if (count != 0 && first) {
            TCS34725_GetLux_Interrupt(MONITOR_THRESHOLD_H, MONITOR_THRESHOLD_L);
            skip_next = false;
            monitor::publishing_alive();
            first = false;
            if (stop_requested.load()) {
                Monitor_Stop();
            }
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

        bool interrupt = TCS34725_GetLux_Interrupt(MONITOR_THRESHOLD_H, MONITOR_THRESHOLD_L) == 1;
        if (interrupt) {
            Monitor_Puts("Lux_Interrupt = 1\r");
        } else {
            Monitor_Puts("Lux_Interrupt = 0\r");
        }
        if (!monitor::publishing_wants_records() || skip_next) {
            skip_next = false;
            monitor::publishing_alive();
        } else {
            monitor::Acquisition acquisition;
            acquisition.time_ms = acquired_ms;
            skip_next = Monitor_Judge(status, &acquisition);
            acquisition.counts = {rgb.C, rgb.R, rgb.G, rgb.B};
            acquisition.interrupt = interrupt;
            acquisition.gain = Monitor_Gain();
            acquisition.cycles = 256u - (uint32_t)IntegrationTime_t;
            monitor::publishing_acquired(acquisition, publish_clock->now(monitor::wall_clock_ms(), millis()));
        }

        if (stop_requested.load()) {
            Monitor_Stop();
        }
        if (count != 0 && ++lines == count) {
            Monitor_Done();
        }
        if (!first && Monitor_Auto_Range(rgb, status)) {
            // A published interval holds the acquisitions of one range.
            monitor::publishing_range_changed();
        }
        first = false;
    }
}

// Why an interval gave no record, on standard error: the first of a run of
// such intervals, then one line when records come again.
static uint64_t gap_intervals = 0;

static void Monitor_Report_Gap(const monitor::Interval &interval, const char *reason)
{
    if (gap_intervals++ == 0) {
        fprintf(stderr, "%s: no record for the interval ending %s: %s\n", program_invocation_short_name,
                monitor::format_time(interval.end_ms).c_str(), reason);
    }
}

static void Monitor_Report_Records_Again(void)
{
    if (gap_intervals > 0) {
        fprintf(stderr, "%s: records again after %llu interval(s) without one\n", program_invocation_short_name,
                (unsigned long long)gap_intervals);
        gap_intervals = 0;
    }
}

// Records (CSV or JSON Lines) on standard output, one per interval, or per
// acquisition without --interval.
static void Monitor_Record_Loop(const monitor::Options &options, monitor::RecordOutput &output)
{
    monitor::RecordClock clock(monitor::board_clock_is_own(), monitor::wall_clock_ms(), millis());
    monitor::IntervalAccumulator records(options.interval_ms);
    uint64_t written = 0;
    // The first acquisition is taken before the sensor's first conversion has
    // completed, as is the first after the configuration was written again.
    bool skip_next = true;
    // The automatic range chooses from the last acquisition that worked once
    // the record it may have closed has been made, at the range it was taken at.
    bool choose = false;
    RGB choose_from = {};
    for (;;) {
        if (choose && Monitor_Auto_Range(choose_from, TCS34725_READING_OK)) {
            records.cut();
            monitor::publishing_range_changed();
        }
        choose = false;
        monitor::Acquisition acquisition;
        acquisition.time_ms = clock.now(monitor::wall_clock_ms(), millis());
        RGB rgb = TCS34725_Get_RGBData();
        if (stop_requested.load()) {
            Monitor_Stop();
        }
        uint8_t status = TCS34725_Get_Reading_Status();
        acquisition.interrupt = TCS34725_GetLux_Interrupt(MONITOR_THRESHOLD_H, MONITOR_THRESHOLD_L) == 1;
        if (stop_requested.load()) {
            Monitor_Stop();
        }
        if (skip_next) {
            skip_next = false;
            monitor::publishing_alive();
            continue;
        }
        if (Monitor_Set_Aside()) {
            continue;
        }
        choose = status == TCS34725_READING_OK;
        choose_from = rgb;
        skip_next = Monitor_Judge(status, &acquisition);
        acquisition.counts = {rgb.C, rgb.R, rgb.G, rgb.B};
        acquisition.gain = Monitor_Gain();
        acquisition.cycles = 256u - (uint32_t)IntegrationTime_t;

        int64_t now_ms = clock.now(monitor::wall_clock_ms(), millis());
        monitor::publishing_acquired(acquisition, now_ms);
        std::optional<monitor::Interval> interval = records.add(acquisition, now_ms);
        if (!interval) {
            continue;
        }
        if (interval->samples == 0) {
            if (options.interval_ms > 0) {
                Monitor_Report_Gap(*interval,
                                   interval->dropped > 0      ? "the sensor lost its configuration"
                                   : interval->unverified > 0 ? "no read-back of the sensor's configuration after its "
                                                                "acquisitions worked"
                                   : interval->cut > 0 && interval->failed == 0
                                       ? "the automatic range changed the range in it"
                                       : "every acquisition of it failed");
            }
            continue;
        }
        monitor::Record record = Monitor_Make_Record(*interval);
        if (!output.write(record)) {
            Monitor_Output_Failed();
        }
        Monitor_Report_Records_Again();
        if (options.count != 0 && ++written == options.count) {
            Monitor_Done();
        }
    }
}

int main(int argc, char **argv)
{
    // Before anything else, so that a bad option touches no device.
    monitor::CommandLine command_line = monitor::parse_command_line(argc, argv, program_invocation_short_name);
    if (!command_line.options) {
        return command_line.status;
    }
    const monitor::Options options = *command_line.options;
    auto_range = options.auto_range;
    for (const std::string &warning : monitor::unknown_setting_warnings(environ, program_invocation_short_name)) {
        fprintf(stderr, "%s\n", warning.c_str());
    }
    // What the default device id is made of.
    monitor::DeviceOrigin origin;
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    origin.host_name = host;
    const char *bus = getenv("TCS_LINUX_I2C_BUS");
    origin.bus = bus != NULL ? bus : "i2c-1";
    if (options.withdraw) {
        exit(monitor::publishing_withdraw(program_invocation_short_name, origin));
    }

    // Line-buffered even into a pipe or file, so that each finished line
    // leaves the process at once.
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);

    // Records keep standard output to themselves; the messages go to
    // standard error.
    monitor::RecordOutput records;
    if (options.format != monitor::Format::Text && !records.open(options.format)) {
        Monitor_Output_Failed();
    }

    // The publishers' settings, checked before any device is touched.
    int publishing = monitor::publishing_start(program_invocation_short_name, origin, options, Monitor_Make_Record);
    if (publishing != 0) {
        exit(publishing);
    }

    Monitor_Handle_Stops();
    if (DEV_ModuleInit() != 0) {
        exit(1);
    }
    if (stop_requested.load()) {
        Monitor_Stop();
    }
    monitor::publishing_begin();

    if (TCS34725_Init() != 0) {
        Monitor_Puts("TCS34725 initialization error!!\r");
        exit(1);
    }
    Monitor_Puts("TCS34725 initialization success!!\r");

    TCS34725_SetLight(MONITOR_LIGHT);

    if (monitor::publishing_wants_records() && options.format == monitor::Format::Text) {
        static monitor::RecordClock clock(monitor::board_clock_is_own(), monitor::wall_clock_ms(), millis());
        publish_clock = &clock;
    }

    if (options.format == monitor::Format::Text) {
        Monitor_Text_Loop(options.count);
    }
    Monitor_Record_Loop(options, records);
}
