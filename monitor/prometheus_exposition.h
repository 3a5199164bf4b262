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
    // Every sample's device label: two monitors on one host are two series.
    std::string device_id;
    // The interval's record, or null when no acquisition of it could be kept.
    const Record* record = nullptr;
    PublishTotals totals;
};

// The whole exposition of one interval: each metric with HELP and TYPE, no
// sample timestamps, every number in the shortest form that reads back the
// same. tcs34725_up says whether the interval had a record; without one, the
// record's own metrics are left out (never the last good values), while the
// failures' counter and the last record's time stay. A saturated interval
// has no estimates (never NaN).
std::string prometheus_text(const Exposition& exposition);

}  // namespace monitor

#endif
