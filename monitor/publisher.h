// One destination of the publishing interval's records beyond standard
// output (MQTT, the Prometheus text file, the web server): each is one entry
// of the list in publishing.cpp, fed the same acquisitions and records.
#ifndef MONITOR_PUBLISHER_H
#define MONITOR_PUBLISHER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/interval.h"
#include "monitor/publish_settings.h"
#include "monitor/record.h"

namespace monitor {

// One line for standard error, without the program's name.
using Reporter = std::function<void(const std::string& line)>;

// What the monitor has counted since its start, for every publisher.
struct PublishTotals {
    // Acquisitions with a failed transfer (the counts' own reads, or the
    // read-back of the configuration after them).
    std::uint64_t bus_failures = 0;
    // Acquisitions that a record may hold, whatever their outcome.
    std::uint64_t acquisitions = 0;
    // The time of the latest record (Record::time_ms), none before the
    // first: an interval without one leaves it, so that its age shows.
    std::optional<std::int64_t> last_record_ms;
};

// What a publisher's creation gives: the publisher, or why there is none.
struct Made;

class Publisher {
public:
    virtual ~Publisher() = default;
    // Once the monitor's stop signals are handled, before the sensor is set
    // up: threads and connections start here, so that a stop always ends them.
    virtual void begin() {}
    // After each acquisition of the sensor loop that a record may hold.
    virtual void acquired(const Acquisition&, const PublishTotals&) {}
    // At the end of each publishing interval: its record, or none when no
    // acquisition of it could be kept (the interval says why).
    virtual void interval(const Interval& interval, const Record* record, const PublishTotals& totals) = 0;
    // Its part of systemd's status line (", MQTT connected"), or nothing.
    virtual std::string status() const { return {}; }
    // At a stop, within the stop's 2 s.
    virtual void stop() {}
};

struct Made {
    std::unique_ptr<Publisher> publisher;  // empty when not wanted, or on error
    int status = 0;                        // 0, or the exit status of the error
    std::string error;                     // "VARIABLE: ..." for status 2, else what failed
};

// The project's version and the records' interval, for the publishers that
// describe themselves (discovery, the web page).
struct PublisherInfo {
    std::string version;
    double interval_s = 10;
};

}  // namespace monitor

#endif
