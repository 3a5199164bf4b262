// The metrics as a file for node_exporter's textfile collector.
#ifndef MONITOR_PROMETHEUS_TEXTFILE_H
#define MONITOR_PROMETHEUS_TEXTFILE_H

#include <string>

namespace monitor {

// Replaces path atomically: a temporary file in the same directory, renamed
// over it. An empty string, or what failed.
std::string write_prometheus_textfile(const std::string& path, const std::string& text);

}  // namespace monitor

#endif
