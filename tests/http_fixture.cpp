#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace testhttp {
namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

long remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? left : 0;
}

}  // namespace

std::string Response::header(const std::string& name) const
{
    const auto found = headers.find(lower(name));
    return found == headers.end() ? "" : found->second;
}

Connection::Connection(int port, int receive_buffer, const std::string& host)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return;
    }
    fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    if (receive_buffer > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Connection::~Connection()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Connection::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

std::string Connection::read_raw(std::chrono::milliseconds timeout, std::size_t max)
{
    if (!buffered_.empty()) {
        std::string out = buffered_.substr(0, max);
        buffered_.erase(0, out.size());
        return out;
    }
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return {};
    }
    std::string out(max, '\0');
    const ssize_t n = recv(fd_, out.data(), max, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string Connection::dechunk()
{
    std::string out;
    for (;;) {
        if (chunk_left_ > 0) {
            const std::size_t n = std::min(chunk_left_, raw_.size());
            out += raw_.substr(0, n);
            raw_.erase(0, n);
            chunk_left_ -= n;
            if (chunk_left_ > 0) {
                return out;
            }
            chunk_end_ = true;
        }
        if (chunk_end_) {
            if (raw_.size() < 2) {
                return out;
            }
            raw_.erase(0, 2);
            chunk_end_ = false;
        }
        const std::size_t line_end = raw_.find("\r\n");
        if (line_end == std::string::npos) {
            return out;
        }
        chunk_left_ = std::strtoul(raw_.substr(0, line_end).c_str(), nullptr, 16);
        raw_.erase(0, line_end + 2);
        if (chunk_left_ == 0) {
            chunked_ = false;
            return out;
        }
    }
}

std::string Connection::read_some(std::chrono::milliseconds timeout, std::size_t max)
{
    if (!chunked_) {
        return read_raw(timeout, max);
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::string out = dechunk();
        if (!out.empty()) {
            return out;
        }
        const std::string more = read_raw(std::chrono::milliseconds(remaining_ms(deadline)), max);
        if (more.empty()) {
            return {};
        }
        raw_ += more;
    }
}

bool Connection::closed_within(std::chrono::milliseconds timeout)
{
    buffered_.clear();
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(remaining_ms(deadline))) <= 0) {
            return false;
        }
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

Response Connection::read_response(std::chrono::milliseconds timeout, bool head_only)
{
    Response response;
    const auto deadline = Clock::now() + timeout;
    std::string& in = buffered_;
    bool closed = false;
    auto more = [&]() {
        if (closed) {
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, static_cast<int>(remaining_ms(deadline))) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) {
            return response;
        }
    }
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
        return response;
    }
    response.status = std::atoi(status_line.c_str() + 9);
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            response.headers[lower(line.substr(0, colon))] = value;
        }
    }
    if (head_only || response.status == 304 || response.status == 204) {
        // What comes after the head of a chunked body is read de-chunked.
        chunked_ = head_only && lower(response.header("transfer-encoding")) == "chunked";
        return response;
    }
    if (lower(response.header("transfer-encoding")) == "chunked") {
        for (;;) {
            std::size_t size_end;
            while ((size_end = in.find("\r\n")) == std::string::npos) {
                if (!more()) {
                    return response;
                }
            }
            const std::size_t size = std::strtoul(in.substr(0, size_end).c_str(), nullptr, 16);
            while (in.size() < size_end + 2 + size + 2) {
                if (!more()) {
                    return response;
                }
            }
            response.body += in.substr(size_end + 2, size);
            in.erase(0, size_end + 2 + size + 2);
            if (size == 0) {
                return response;
            }
        }
    }
    if (response.headers.count("content-length")) {
        const std::size_t length = std::strtoul(response.header("content-length").c_str(), nullptr, 10);
        while (in.size() < length) {
            if (!more()) {
                break;
            }
        }
        response.body = in.substr(0, length);
        in.erase(0, response.body.size());
        return response;
    }
    while (more()) {
    }
    response.body = in;
    in.clear();
    return response;
}

Response request(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                 const std::string& host)
{
    Connection connection(port, 0, host);
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : headers) {
        text += h + "\r\n";
    }
    text += "\r\n";
    if (!connection.send(text)) {
        return {};
    }
    return connection.read_response(std::chrono::seconds(10), method == "HEAD");
}

std::vector<Event> take_events(std::string& text)
{
    std::vector<Event> events;
    std::size_t end;
    while ((end = text.find("\n\n")) != std::string::npos) {
        const std::string block = text.substr(0, end);
        text.erase(0, end + 2);
        Event event;
        std::size_t start = 0;
        while (start <= block.size()) {
            const std::size_t line_end = std::min(block.find('\n', start), block.size());
            const std::string line = block.substr(start, line_end - start);
            start = line_end + 1;
            if (line.empty()) {
                continue;
            }
            if (line[0] == ':') {
                event.comment = true;
                continue;
            }
            const auto colon = line.find(':');
            const std::string field = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            if (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            if (field == "id") {
                event.id = value;
            } else if (field == "event") {
                event.event = value;
            } else if (field == "data") {
                event.data += value;
            }
        }
        events.push_back(event);
    }
    return events;
}

Monitor::Monitor(const std::map<std::string, std::string>& env, const std::vector<std::string>& args, int port)
    : port_(port != 0 ? port : testbroker::free_port())
{
    std::vector<std::string> argv{MONITOR_SIM_PATH, "--listen=127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_.file("stdout");
    testbroker::write_file(out, "");
    testutil::ChildOutput output;
    output.file = out;
    child_ = std::make_unique<testutil::ChildProcess>(argv, env, output);
}

Monitor::~Monitor() = default;

bool Monitor::wait_serving(std::chrono::milliseconds timeout)
{
    return testbroker::wait_until([&] { return get(port_, "/metrics").status == 200; }, timeout);
}

std::optional<std::string> Monitor::wait_record(std::optional<std::string> after, std::chrono::milliseconds timeout)
{
    std::string latest;
    const bool seen = testbroker::wait_until(
        [&] {
            const Response r = get(port_, "/api/latest");
            if (r.status != 200) {
                return false;
            }
            latest = r.body;
            return !after || time_of(latest) > time_of(*after);
        },
        timeout);
    if (!seen) {
        return std::nullopt;
    }
    return latest;
}

std::string Monitor::output() const { return testbroker::read_file(dir_.file("stdout")); }

testutil::Outcome Monitor::stop()
{
    testbroker::signal_child(child_->pid(), SIGINT);
    return child_->finish();
}

std::string time_of(const std::string& json)
{
    const std::string key = "\"time\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const auto end = json.find('"', at + key.size());
    return json.substr(at + key.size(), end - at - key.size());
}

}  // namespace testhttp
