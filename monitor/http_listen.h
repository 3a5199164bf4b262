// The web server's address as a user gives it ([ADDRESS:]PORT, in
// TCS_HTTP_LISTEN or --listen), and the listening socket made of it before
// any device is touched, so that a port already taken ends the monitor at once.
#ifndef MONITOR_HTTP_LISTEN_H
#define MONITOR_HTTP_LISTEN_H

#include <sys/socket.h>

#include <optional>
#include <string>

namespace monitor {

// The port the package's settings file and its drop-in name: outside the
// range 9100-9999 that Prometheus' list of exporters' ports has filled, and
// below the ports Linux hands out for outgoing connections (32768 on).
constexpr int kDefaultHttpPort = 14725;

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    // As a URL's authority names it: 127.0.0.1:14725, [::]:14725.
    std::string text;
};

struct ListenAddressResult {
    std::optional<ListenAddress> address;
    std::string error;  // "NAME: expected ..., got '...'" when address is empty
};

// A bare PORT is the IPv4 loopback address's; ADDRESS is an IPv4 address or
// an IPv6 address in brackets (with a zone for a link-local one, [fe80::1%eth0]).
// name is what the error blames: TCS_HTTP_LISTEN or --listen.
ListenAddressResult parse_listen_address(const std::string& value, const std::string& name);

// A bound, listening, non-blocking socket; closed with this object unless
// released to its new owner.
class ListenSocket {
public:
    ListenSocket() = default;
    explicit ListenSocket(int fd) : fd_(fd) {}
    ~ListenSocket();
    ListenSocket(ListenSocket&& other) noexcept : fd_(other.release()) {}
    ListenSocket& operator=(ListenSocket&& other) noexcept;
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;

    int fd() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

struct ListenResult {
    ListenSocket socket;
    std::string error;  // "cannot listen on ADDRESS: reason" when the socket is not open
};

// [::] takes IPv4 connections too, whatever the system's default.
ListenResult open_listen_socket(const ListenAddress& address);

}  // namespace monitor

#endif
