// The Prometheus text file as one of the publishers: the file rewritten at
// the end of every publishing interval, with or without a record, by a
// writer thread of its own (a hung file system never delays the sensor
// loop), and removed at a clean stop.
#ifndef MONITOR_TEXTFILE_PUBLISHER_H
#define MONITOR_TEXTFILE_PUBLISHER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "monitor/publisher.h"

namespace monitor {

// What the writer thread does with the file; each returns an empty string,
// or what failed. By default prometheus_textfile.h's.
struct TextfileWriter {
    std::function<std::string(const std::string& path, const std::string& text)> write;
    std::function<std::string(const std::string& path)> remove;
};

// How long a stop waits for a write under way before leaving the thread to
// the process's end (the file stays then, as after a crash).
constexpr std::chrono::milliseconds kTextfileStopWait{200};

Made make_textfile_publisher(const PublishSettings& settings, const Reporter& say);

// The publisher itself: interval() hands the exposition to the writer
// thread, where a newer one replaces one not yet written; stop() removes the
// file after the write under way, waiting at most stop_wait.
std::unique_ptr<Publisher> textfile_publisher(const std::string& path, const std::string& device_id,
                                              const Reporter& say, TextfileWriter writer = {},
                                              std::chrono::milliseconds stop_wait = kTextfileStopWait);

}  // namespace monitor

#endif
