#include "monitor/http_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace monitor {
namespace {

constexpr int kBacklog = 64;

bool parse_port(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

// An IPv6 address with an optional zone (fe80::1%eth0 or fe80::1%2).
bool parse_ipv6(const std::string& text, sockaddr_in6& out)
{
    const auto percent = text.find('%');
    const std::string address = text.substr(0, percent);
    if (inet_pton(AF_INET6, address.c_str(), &out.sin6_addr) != 1) {
        return false;
    }
    if (percent == std::string::npos) {
        return true;
    }
    const std::string zone = text.substr(percent + 1);
    if (zone.empty()) {
        return false;
    }
    unsigned index = if_nametoindex(zone.c_str());
    if (index == 0 && zone.find_first_not_of("0123456789") == std::string::npos && zone.size() <= 9) {
        index = static_cast<unsigned>(std::stoul(zone));
    }
    out.sin6_scope_id = index;
    return index != 0;
}

}  // namespace

ListenAddressResult parse_listen_address(const std::string& value, const std::string& name)
{
    ListenAddressResult result;
    result.error = name + ": expected [ADDRESS:]PORT, a PORT from 1 to 65535 and an IPv4 ADDRESS or an IPv6 one in "
                          "brackets, got '" + value + "'";
    ListenAddress listen;
    int port = 0;
    std::string host;
    std::string port_text;
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find("]:");
        if (close == std::string::npos) {
            return result;
        }
        host = value.substr(1, close - 1);
        port_text = value.substr(close + 2);
        sockaddr_in6 v6{};
        if (!parse_ipv6(host, v6) || !parse_port(port_text, port)) {
            return result;
        }
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&listen.address, &v6, sizeof v6);
        listen.length = sizeof v6;
        listen.text = "[" + host + "]:" + std::to_string(port);
    } else {
        const auto colon = value.rfind(':');
        host = colon == std::string::npos ? "127.0.0.1" : value.substr(0, colon);
        port_text = colon == std::string::npos ? value : value.substr(colon + 1);
        sockaddr_in v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1 || !parse_port(port_text, port)) {
            return result;
        }
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&listen.address, &v4, sizeof v4);
        listen.length = sizeof v4;
        listen.text = host + ":" + std::to_string(port);
    }
    result.address = listen;
    result.error.clear();
    return result;
}

ListenSocket::~ListenSocket()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

int ListenSocket::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

ListenResult open_listen_socket(const ListenAddress& address)
{
    ListenResult result;
    auto failed = [&](int err) {
        result.error = "cannot listen on " + address.text + ": " + std::strerror(err);
        return std::move(result);
    };
    ListenSocket socket_fd(socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket_fd.fd() < 0) {
        return failed(errno);
    }
    // A monitor started again at once takes its port back from the old
    // connections still in TIME_WAIT.
    const int on = 1;
    setsockopt(socket_fd.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.address);
        const int only = IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr) ? 0 : 1;
        setsockopt(socket_fd.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(socket_fd.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0 ||
        listen(socket_fd.fd(), kBacklog) != 0) {
        return failed(errno);
    }
    result.socket = std::move(socket_fd);
    return result;
}

}  // namespace monitor
