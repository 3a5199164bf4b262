// The latest publishing interval's values as a file for node_exporter's
// textfile collector, in Prometheus' text format.
#ifndef MONITOR_PROMETHEUS_TEXTFILE_H
#define MONITOR_PROMETHEUS_TEXTFILE_H

#include "monitor/record.h"

#include <cstdint>
#include <string>

namespace monitor {

// The file's text: each metric with HELP and TYPE, no sample timestamps; a
// saturated interval has no estimates (never NaN).
std::string prometheus_text(const Record& record, std::uint64_t bus_failures_total);

// Replaces path atomically: a temporary file in the same directory, renamed
// over it. An empty string, or what failed.
std::string write_prometheus_textfile(const std::string& path, const Record& record,
                                      std::uint64_t bus_failures_total);

}  // namespace monitor

#endif
