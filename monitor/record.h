// One record: what the monitor keeps of the acquisitions of an interval. The
// record formats (JSON Lines, CSV), the MQTT state message and the Prometheus
// text file all carry these fields under these names.
#ifndef MONITOR_RECORD_H
#define MONITOR_RECORD_H

#include <cstdint>
#include <optional>
#include <string>

namespace monitor {

struct Record {
    // Wall-clock time at the end of the interval, in milliseconds since the
    // Unix epoch (UTC).
    std::int64_t time_ms = 0;
    // Mean raw counts over the interval's acquisitions that worked.
    double clear = 0, red = 0, green = 0, blue = 0;
    unsigned samples = 0;
    // The driver's estimates from the mean counts; empty when saturated.
    std::optional<double> illuminance_lx;
    std::optional<double> cct_k;
    // Some acquisition of the interval had a channel at full scale.
    bool saturated = false;
    unsigned gain = 60;            // 1, 4, 16 or 60
    double integration_ms = 153.6;
    bool interrupt = false;        // the line at the interval's last acquisition
    std::uint32_t rgb888 = 0;      // as the demonstration line computes it
};

}  // namespace monitor

#endif
