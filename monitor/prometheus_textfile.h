// The metrics as a file for node_exporter's textfile collector.
#ifndef MONITOR_PROMETHEUS_TEXTFILE_H
#define MONITOR_PROMETHEUS_TEXTFILE_H

#include <string>

namespace monitor {

// Replaces path atomically: a new temporary file in the same directory,
// renamed over it. The temporary file has a name no one can guess that does
// not end in .prom (the collector never reads it), is made anew (never a
// file, link or FIFO someone left there) and has mode 0644 whatever the
// umask, so that the node exporter's user reads it. An empty string, or what
// failed ("cannot write PATH: reason").
std::string write_prometheus_textfile(const std::string& path, const std::string& text);

// Removes path; an empty string when it is gone (or was never there), else
// what failed.
std::string remove_prometheus_textfile(const std::string& path);

}  // namespace monitor

#endif
