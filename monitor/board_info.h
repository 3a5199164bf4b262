// What the monitor needs to know of the board it is linked with, without
// including it: each board defines these functions; a build on the real
// library takes the defaults (no settings, the wall clock).
#ifndef MONITOR_BOARD_INFO_H
#define MONITOR_BOARD_INFO_H

#include <vector>

namespace monitor {

struct Setting {
    const char* name;         // TCS_...
    const char* description;  // meaning, range and default
    // In the service's settings file: not a mode the service itself sets
    // for a command of its own.
    bool in_settings_file = true;
};

// Every environment variable the board reads.
std::vector<Setting> board_settings();

// True when the board's millis() runs apart from the wall clock (the
// simulator's virtual or scaled clock): record times then follow the board's
// time, counted from the wall-clock time at start.
bool board_clock_is_own();

}  // namespace monitor

#endif
