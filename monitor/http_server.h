// The web server inside the monitor (GNU libmicrohttpd, its own thread with
// epoll): the live page, /metrics for Prometheus, and the records as JSON and
// as an event stream. The sensor loop hands each interval over under a short
// lock and never waits on a client. Built only with libmicrohttpd, into the
// HTTP module (http_module.h).
#ifndef MONITOR_HTTP_SERVER_H
#define MONITOR_HTTP_SERVER_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "monitor/http_api.h"
#include "monitor/http_listen.h"
#include "monitor/publisher.h"
#include "monitor/record.h"

namespace monitor {

struct HttpServerInfo {
    MonitorDescription monitor;  // the device id, version, interval, start
    std::string address;         // as a URL names it: 127.0.0.1:14725
};

class HttpServer {
public:
    // At most this many connections; one more is answered 503 and closed.
    static constexpr unsigned kMostConnections = 32;
    // A connection that sends nothing, or takes nothing, for this long is closed.
    static constexpr unsigned kIdleSeconds = 10;
    // The request line's target and the whole request head, beyond which
    // the answer is 414 and 431.
    static constexpr std::size_t kMostTarget = 4096;
    static constexpr std::size_t kMostHead = 8192;
    // An event stream's comment when it has had nothing else for this long.
    static constexpr std::chrono::seconds kKeepAlive{15};

    HttpServer(HttpServerInfo info, ListenSocket socket);
    // Stops as stop() does, if not done yet.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts serving on the socket: "" or what failed.
    std::string start();
    // From the sensor loop, at the end of each publishing interval: its
    // record (null when the interval has none) and the totals.
    void publish(const Record* record, const PublishTotals& totals);
    // Closes every connection and ends the threads.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace monitor

#endif
