#include "monitor/http_api.h"

#include <algorithm>
#include <cstdio>

#include "monitor/json_text.h"
#include "monitor/record_format.h"
#include "monitor/rfc3339.h"

namespace monitor {
namespace {

// A client's text, shown back in an error: printable ASCII, at most 64
// characters, so that the JSON stays valid whatever was sent.
std::string shown(const std::string& text)
{
    std::string out;
    for (char c : text.substr(0, 64)) {
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    if (text.size() > 64) {
        out += "...";
    }
    return out;
}

}  // namespace

const char* const kKeepAliveComment = ": keep-alive\n\n";

std::string json_error(const std::string& message, const std::string& parameter)
{
    std::string out = "{\"error\":" + json_string(message);
    if (!parameter.empty()) {
        out += ",\"parameter\":" + json_string(parameter);
    }
    return out + "}\n";
}

RecordsQueryResult parse_records_query(const std::vector<QueryParameter>& parameters, bool takes_limit,
                                       std::size_t most)
{
    RecordsQueryResult result;
    RecordsQuery query;
    bool since_seen = false;
    bool limit_seen = false;
    for (const auto& p : parameters) {
        const std::string value = p.value.value_or("");
        if (p.name == "since") {
            if (since_seen) {
                result.error = json_error("since: given more than once", "since");
                return result;
            }
            since_seen = true;
            std::string time = value;
            std::replace(time.begin(), time.end(), ' ', '+');
            query.after_ms = parse_rfc3339_ms(time);
            if (!query.after_ms) {
                result.error = json_error("since: expected an RFC 3339 time such as 2026-12-21T19:00:00Z, got '" +
                                              shown(value) + "'",
                                          "since");
                return result;
            }
        } else if (p.name == "limit" && takes_limit) {
            if (limit_seen) {
                result.error = json_error("limit: given more than once", "limit");
                return result;
            }
            limit_seen = true;
            const bool digits = !value.empty() && value.size() <= 9 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const std::size_t n = digits ? std::stoul(value) : 0;
            if (n < 1 || n > most) {
                result.error = json_error("limit: expected a whole number from 1 to " + std::to_string(most) +
                                              ", got '" + shown(value) + "'",
                                          "limit");
                return result;
            }
            query.limit = n;
        } else {
            const std::string takes = takes_limit ? "since and limit" : "since";
            result.error = json_error("unknown parameter '" + shown(p.name) + "': this takes " + takes, shown(p.name));
            return result;
        }
    }
    result.query = query;
    return result;
}

std::string record_event(const Record& record)
{
    return "id: " + format_time(record.time_ms) + "\nevent: record\ndata: " + to_json(record) + "\n\n";
}

std::string monitor_event(const MonitorDescription& monitor, int retry_ms)
{
    char interval[32];
    std::snprintf(interval, sizeof interval, "%g", monitor.interval_s);
    return "retry: " + std::to_string(retry_ms) + "\nevent: monitor\ndata: {\"device\":" +
           json_string(monitor.device_id) + ",\"version\":" + json_string(monitor.version) +
           ",\"interval_s\":" + interval + ",\"started\":" + json_string(format_time(monitor.started_ms)) + "}\n\n";
}

std::string server_metrics_text(const ServerCounts& c)
{
    std::string out;
    auto family = [&](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto sample = [&](const std::string& name, std::uint64_t value) { out += name + " " + std::to_string(value) + "\n"; };
    family("tcs34725_http_requests_total", "counter", "HTTP requests the monitor's web server answered, by status code.");
    for (std::size_t i = 0; i < ServerCounts::kCodes.size(); ++i) {
        sample("tcs34725_http_requests_total{code=\"" + std::to_string(ServerCounts::kCodes[i]) + "\"}", c.requests[i]);
    }
    family("tcs34725_http_connections_refused_total", "counter",
           "Connections refused (503) because the web server had as many open as it takes.");
    sample("tcs34725_http_connections_refused_total", c.connections_refused);
    family("tcs34725_http_connections", "gauge", "Connections open to the web server.");
    sample("tcs34725_http_connections", c.connections_open);
    family("tcs34725_http_event_streams", "gauge", "Event streams (/api/events) open.");
    sample("tcs34725_http_event_streams", c.streams_open);
    family("tcs34725_http_event_streams_dropped_total", "counter",
           "Event streams closed because their client had stopped reading.");
    sample("tcs34725_http_event_streams_dropped_total", c.streams_dropped);
    return out;
}

}  // namespace monitor
