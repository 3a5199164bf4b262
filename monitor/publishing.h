// The monitor's publishers behind one small hook for main: MQTT (when built
// with libmosquitto and TCS_MQTT_URL is set), the Prometheus text file
// (TCS_PROMETHEUS_TEXTFILE) and systemd's notification (when built with
// libsystemd and run by systemd).
#ifndef MONITOR_PUBLISHING_H
#define MONITOR_PUBLISHING_H

#include "monitor/publish_settings.h"
#include "monitor/record.h"

namespace monitor {

// Reads the settings and starts what they ask for. A malformed setting is
// said on standard error as "program: VARIABLE: ..." and gives false: main
// then exits with status 2.
bool publishing_start(const char* program, const DeviceOrigin& origin);
// Starts what publishing_start set up (the broker's connection), once the
// monitor's stop signals are handled, so that a stop always says "offline".
void publishing_begin();
// Seconds between records for the publishers (TCS_PUBLISH_INTERVAL).
double publishing_interval_s();
// Whether any publisher wants records.
bool publishing_wants_records();
// After each acquisition of the sensor loop that a record may hold: whether
// it worked, whether a transfer of it failed. The first that worked tells
// systemd the monitor is ready; each feeds its watchdog.
void publishing_acquired(bool ok, bool bus_failed);
// After an acquisition that is in no record (the first, before the sensor's
// first conversion): the watchdog only.
void publishing_alive();
// One record per publishing interval.
void publishing_record(const Record& record);
// At a stop: systemd hears STOPPING=1, the broker "offline", within 2 s.
void publishing_stop();

}  // namespace monitor

#endif
