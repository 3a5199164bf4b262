// The web server's tests' side of HTTP: requests on plain sockets (so that
// a test can send what no client library would, and read as slowly as it
// likes), and the simulated monitor serving on a free loopback port.
#ifndef TESTS_HTTP_FIXTURE_H
#define TESTS_HTTP_FIXTURE_H

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "process.h"

namespace testhttp {

struct Response {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // de-chunked
    std::string header(const std::string& name) const;
};

// A connection of its own to 127.0.0.1:port, closed with this object.
class Connection {
public:
    // receive_buffer > 0: the socket's receive buffer, for a reader that
    // lets the server's data pile up. host: an IPv4 or IPv6 address.
    explicit Connection(int port, int receive_buffer = 0, const std::string& host = "127.0.0.1");
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // One response (the head, then its body by length or chunks, or up to
    // the close; none for a HEAD), within timeout.
    Response read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10), bool head = false);
    // What arrives within timeout, at most max bytes; empty at the end.
    // After the head of a chunked response, its body's bytes, de-chunked.
    std::string read_some(std::chrono::milliseconds timeout, std::size_t max = 65536);
    // Whether the server has closed it: reads (and drops) what is left until
    // the end, within timeout.
    bool closed_within(std::chrono::milliseconds timeout);

private:
    std::string read_raw(std::chrono::milliseconds timeout, std::size_t max);
    // What of raw_ makes whole pieces of chunks.
    std::string dechunk();

    int fd_ = -1;
    std::string buffered_;
    bool chunked_ = false;
    std::string raw_;
    std::size_t chunk_left_ = 0;  // data bytes left in the current chunk
    bool chunk_end_ = false;      // its CR LF still to come
};

// One request on a connection of its own, "Connection: close".
Response request(int port, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers = {}, const std::string& host = "127.0.0.1");
inline Response get(int port, const std::string& target, const std::vector<std::string>& headers = {})
{
    return request(port, "GET", target, headers);
}

// Server-sent events as a client reads them.
struct Event {
    std::string id, event, data;
    bool comment = false;  // a line that begins with ':'
};
// The whole events in text (up to its last blank line); what is left stays
// in text for more to come.
std::vector<Event> take_events(std::string& text);

// tcs34725-monitor-sim serving on a free loopback port (--listen), its
// standard output into a file.
class Monitor {
public:
    Monitor(const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {}, int port = 0);
    ~Monitor();
    int port() const { return port_; }
    int pid() const { return child_->pid(); }
    // Until the server answers; false when it does not within timeout.
    bool wait_serving(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Until /api/latest has a record later than after (any record when empty).
    std::optional<std::string> wait_record(std::optional<std::string> after = std::nullopt,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string output() const;
    // SIGINT, and what it wrote.
    testutil::Outcome stop();

private:
    testbroker::TempDir dir_;
    int port_;
    std::unique_ptr<testutil::ChildProcess> child_;
};

// A record's "time" field, from its JSON text.
std::string time_of(const std::string& json);

}  // namespace testhttp

#endif
