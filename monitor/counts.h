// The raw counts of one acquisition, as the sensor's four channels give them.
#ifndef MONITOR_COUNTS_H
#define MONITOR_COUNTS_H

#include <cstdint>

namespace monitor {

struct Counts {
    std::uint16_t clear = 0, red = 0, green = 0, blue = 0;
};

}  // namespace monitor

#endif
