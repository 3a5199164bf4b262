// The monitor's metrics in Prometheus' text format (0.0.4): what the text
// file for node_exporter's textfile collector holds, and what the web
// server's /metrics serves.
#ifndef MONITOR_PROMETHEUS_EXPOSITION_H
#define MONITOR_PROMETHEUS_EXPOSITION_H

#include <string>

#include "monitor/publisher.h"
#include "monitor/record.h"

namespace monitor {

// What one exposition shows: the latest publishing interval.
struct Exposition {
    std::string device_id;
    // The interval's record, or null when no acquisition of it could be kept.
    const Record* record = nullptr;
    PublishTotals totals;
};

// Each metric with HELP and TYPE, no sample timestamps; a saturated interval
// has no estimates (never NaN).
std::string prometheus_text(const Exposition& exposition);

}  // namespace monitor

#endif
