// What the web server says, apart from how it says it: the query parameters
// of /api/records and /api/events, the JSON errors, the event stream's
// events and the server's own metrics. No library: tested on any machine.
#ifndef MONITOR_HTTP_API_H
#define MONITOR_HTTP_API_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/record.h"

namespace monitor {

// A query parameter as the server decoded it; "?since" alone has no value.
struct QueryParameter {
    std::string name;
    std::optional<std::string> value;
};

struct RecordsQuery {
    std::optional<std::int64_t> after_ms;  // since=: the records after this time
    std::size_t limit = 0;                 // limit=: at most this many; 0: no limit
};

struct RecordsQueryResult {
    std::optional<RecordsQuery> query;
    std::string error;  // a JSON error naming the parameter, for a 400
};

// /api/records takes since= and limit=, /api/events since= alone (and its
// Last-Event-ID). Anything else, a parameter given twice or a value that is
// not one is an error naming it. A '+' of an offset may come decoded as a
// space, as forms write it.
RecordsQueryResult parse_records_query(const std::vector<QueryParameter>& parameters, bool takes_limit,
                                       std::size_t most);

// {"error":"message"} with "parameter":"name" when one is to blame, on one line.
std::string json_error(const std::string& message, const std::string& parameter = "");

// One event of the stream, each ending in its blank line: a record (id its
// time, as Last-Event-ID gives it back), the monitor's own description first,
// and the keep-alive comment.
std::string record_event(const Record& record);
struct MonitorDescription {
    std::string device_id;
    std::string version;
    double interval_s = 10;
    std::int64_t started_ms = 0;  // on the records' clock: a restart changes it
};
std::string monitor_event(const MonitorDescription& monitor, int retry_ms);
extern const char* const kKeepAliveComment;

// The server's own metrics, after the sensor's.
struct ServerCounts {
    // The status codes the server answers with, and how often it did.
    static constexpr std::array<unsigned, 9> kCodes = {200, 304, 400, 404, 405, 414, 431, 500, 503};
    std::array<std::uint64_t, kCodes.size()> requests{};
    std::uint64_t connections_refused = 0;
    std::uint64_t connections_open = 0;
    std::uint64_t streams_open = 0;
    std::uint64_t streams_dropped = 0;
};
std::string server_metrics_text(const ServerCounts& counts);

}  // namespace monitor

#endif
