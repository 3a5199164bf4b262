// What the monitor tells systemd: ready after the first good acquisition,
// a status line, the watchdog's keep-alive and the stop. Does nothing when not
// started by systemd, or when built without libsystemd.
#ifndef MONITOR_NOTIFY_H
#define MONITOR_NOTIFY_H

#include <string>

namespace monitor {

// Whether systemd listens (a build with libsystemd, started by systemd).
bool notify_wanted();
void notify_ready();
void notify_status(const std::string& line);
// From the sensor loop at each acquisition; sent at most at a quarter of the
// watchdog's period.
void notify_watchdog();
void notify_stopping();

}  // namespace monitor

#endif
