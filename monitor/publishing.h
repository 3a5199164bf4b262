// The monitor's publishers behind one small hook for main: each acquisition
// goes in, and at the end of every publishing interval (TCS_PUBLISH_INTERVAL)
// its record goes to every publisher of the list in publishing.cpp (MQTT when
// built with libmosquitto and TCS_MQTT_URL is set, from the MQTT module loaded
// only then; the Prometheus text file; the web server with TCS_HTTP_LISTEN or
// --listen, from the HTTP module; ...), and systemd hears of readiness,
// status and the watchdog (when built with libsystemd and run by systemd).
#ifndef MONITOR_PUBLISHING_H
#define MONITOR_PUBLISHING_H

#include <cstdint>

#include "monitor/interval.h"
#include "monitor/options.h"
#include "monitor/publish_settings.h"
#include "monitor/record.h"

namespace monitor {

// The record of an interval with samples, as the monitor makes it (its
// estimates come from the driver).
using RecordMaker = Record (*)(const Interval& interval);

// Reads the settings (and the options that stand for some of them) and makes
// what they ask for. 0, or the status to exit with: 2 for a malformed
// setting, said on standard error as "program: VARIABLE: ...", 1 for what
// could not be had (said too: an MQTT module that cannot be loaded).
int publishing_start(const char* program, const DeviceOrigin& origin, const Options& options, RecordMaker make_record);
// --withdraw: the device's discovery and availability withdrawn from the
// broker (monitor/mqtt_withdraw.h), reading the same settings, touching no
// device. The status to exit with: 0, 1 when it failed, 2 for a malformed
// setting, no TCS_MQTT_URL or a build without MQTT; one line on standard
// output when done, on standard error when not. The MQTT module is loaded
// only once the settings name a broker.
int publishing_withdraw(const char* program, const DeviceOrigin& origin);
// Starts what publishing_start made (the broker's connection), once the
// monitor's stop signals are handled, so that a stop always ends it.
void publishing_begin();
// Whether anything wants the acquisitions: a publisher, or systemd.
bool publishing_wants_records();
// After each acquisition of the sensor loop that a record may hold; now_ms
// is the records' clock after it. The first that worked tells systemd the
// monitor is ready; each feeds the watchdog; an interval that ends goes to
// every publisher.
void publishing_acquired(const Acquisition& acquisition, std::int64_t now_ms);
// The automatic range changed the range: the open interval's acquisitions,
// of the old range, are forgotten (an interval holds those of one range).
void publishing_range_changed();
// After an acquisition that is in no record (the first, before the sensor's
// first conversion): the watchdog only.
void publishing_alive();
// At a stop: systemd hears STOPPING=1, every publisher stops (the broker
// hears "offline") within 2 s.
void publishing_stop();

}  // namespace monitor

#endif
