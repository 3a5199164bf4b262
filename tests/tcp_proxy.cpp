#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <stdexcept>

namespace testnet {
namespace {

// What one direction holds at most before it stops reading.
constexpr std::size_t kBufferLimit = 64 * 1024;

// MQTT's CONNECT packet type, and a CONNACK of MQTT 3.1.1 with return code 1
// (unacceptable protocol version).
constexpr unsigned char kConnect = 0x10;
constexpr unsigned char kMqtt5 = 5;
const std::string kRefuseProtocol("\x20\x02\x00\x01", 4);

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// One way of a connection: what was read and waits to be written, and
// whether the reading end has closed.
struct Way {
    std::string buffer;
    bool eof = false;      // the reading end closed, or failed
    bool discard = false;  // the writing end is gone: what is read is dropped
    bool shut = false;     // the writing end was told of the close, or is gone
    double tokens = 0;     // for slow: bytes it may still read
};

struct Link {
    int client = -1, server = -1;
    Way up, down;  // client to server, server to client
    bool inspecting = false;  // the client's first bytes are held until its protocol is known
    bool closing = false;     // answered in the far end's place: closed once the answer is out

    ~Link()
    {
        for (int fd : {client, server}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

// For a CONNECT in buffer: its protocol level, or 0 when it is not a CONNECT,
// or nullopt while more bytes are needed.
std::optional<int> connect_level(const std::string& buffer)
{
    if (buffer.empty()) {
        return std::nullopt;
    }
    if (static_cast<unsigned char>(buffer[0]) != kConnect) {
        return 0;
    }
    std::size_t at = 1;
    for (; at < buffer.size() && at < 5; ++at) {
        if ((static_cast<unsigned char>(buffer[at]) & 0x80) == 0) {
            break;
        }
    }
    // The remaining length, the protocol name's length and name, the level.
    if (at >= buffer.size()) {
        return std::nullopt;
    }
    const std::size_t name_at = at + 1;
    if (buffer.size() < name_at + 2) {
        return std::nullopt;
    }
    const std::size_t name_length = (static_cast<unsigned char>(buffer[name_at]) << 8) |
                                    static_cast<unsigned char>(buffer[name_at + 1]);
    const std::size_t level_at = name_at + 2 + name_length;
    if (buffer.size() <= level_at) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(buffer[level_at]);
}

}  // namespace

TcpProxy::TcpProxy(int target_port) : target_port_(target_port)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string reason = std::strerror(errno);
        if (listen_fd_ >= 0) {
            close(listen_fd_);
        }
        throw std::runtime_error("the proxy cannot listen: " + reason);
    }
    port_ = ntohs(address.sin_port);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    thread_.join();
    close(wake_fd_);
    close(listen_fd_);
}

std::string TcpProxy::url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

void TcpProxy::change(const std::function<void(Settings&)>& edit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    edit(settings_);
    const std::uint64_t mine = ++requested_;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
    applied_.wait(lock, [&] { return done_ >= mine; });
}

void TcpProxy::pass()
{
    change([](Settings& s) { s.mode = Settings::Mode::Pass; });
}

void TcpProxy::stall()
{
    change([](Settings& s) { s.mode = Settings::Mode::Stall; });
}

void TcpProxy::slow(std::size_t bytes_per_second)
{
    change([&](Settings& s) {
        s.mode = Settings::Mode::Slow;
        s.bytes_per_second = bytes_per_second;
    });
}

void TcpProxy::cut()
{
    change([](Settings& s) { ++s.cuts; });
}

void TcpProxy::answer_with(std::optional<std::string> reply)
{
    change([&](Settings& s) { s.reply = std::move(reply); });
}

void TcpProxy::refuse_mqtt5(bool on)
{
    change([&](Settings& s) { s.refuse_mqtt5 = on; });
}

std::vector<TcpProxy::Clock::time_point> TcpProxy::accepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

TcpProxy::Clock::time_point TcpProxy::last_from_client() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_from_client_;
}

std::uint64_t TcpProxy::bytes_from_clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return from_clients_;
}

std::uint64_t TcpProxy::bytes_to_clients() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return to_clients_;
}

void TcpProxy::run()
{
    std::list<Link> links;
    Settings now;
    std::uint64_t cuts_done = 0;
    auto last_tick = Clock::now();
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (quit_) {
                return;
            }
            now = settings_;
            seen = requested_;
        }
        if (now.cuts != cuts_done) {
            cuts_done = now.cuts;
            links.clear();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_ != seen) {
                done_ = seen;
                applied_.notify_all();
            }
        }
        const bool moving = now.mode != Settings::Mode::Stall;
        const bool slow = now.mode == Settings::Mode::Slow;
        const auto tick = Clock::now();
        const double elapsed = std::chrono::duration<double>(tick - last_tick).count();
        last_tick = tick;
        for (Link& link : links) {
            for (Way* way : {&link.up, &link.down}) {
                way->tokens = slow ? std::min<double>(way->tokens + elapsed * now.bytes_per_second,
                                                      static_cast<double>(std::max<std::size_t>(now.bytes_per_second / 10, 1)))
                                   : 0;
            }
        }

        // The listener, the wake-up, then each link's two ends.
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        auto wants_read = [&](const Way& way) {
            return moving && !way.eof && way.buffer.size() < kBufferLimit && (!slow || way.tokens >= 1);
        };
        for (Link& link : links) {
            short client_events = 0, server_events = 0;
            if (wants_read(link.up) && !link.closing) {
                client_events |= POLLIN;
            }
            if (moving && !link.down.buffer.empty()) {
                client_events |= POLLOUT;
            }
            if (link.server >= 0 && wants_read(link.down)) {
                server_events |= POLLIN;
            }
            if (link.server >= 0 && moving && !link.up.buffer.empty() && !link.inspecting) {
                server_events |= POLLOUT;
            }
            // Stalled, not even a hang-up is looked at.
            fds.push_back({moving ? link.client : -1, client_events, 0});
            fds.push_back({moving ? link.server : -1, server_events, 0});
        }
        if (poll(fds.data(), fds.size(), slow ? 10 : 100) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
        }

        std::size_t at = 2;
        for (auto it = links.begin(); it != links.end(); at += 2) {
            Link& link = *it;
            const short client_events = fds[at].revents, server_events = fds[at + 1].revents;
            // Reads from one end into a way, writes a way out to the other.
            auto take = [&](int fd, Way& way, bool from_client) {
                char chunk[16 * 1024];
                std::size_t want = std::min(sizeof chunk, kBufferLimit - way.buffer.size());
                if (slow) {
                    want = std::min(want, static_cast<std::size_t>(way.tokens));
                }
                const ssize_t n = recv(fd, chunk, want, 0);
                if (n > 0) {
                    if (!way.discard) {
                        way.buffer.append(chunk, static_cast<std::size_t>(n));
                    }
                    way.tokens -= static_cast<double>(n);
                    if (from_client) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        last_from_client_ = Clock::now();
                        from_clients_ += static_cast<std::uint64_t>(n);
                    }
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    way.eof = true;
                }
            };
            auto give = [&](int fd, Way& way, bool to_client) {
                const ssize_t n = send(fd, way.buffer.data(), way.buffer.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    way.buffer.erase(0, static_cast<std::size_t>(n));
                    if (to_client) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        to_clients_ += static_cast<std::uint64_t>(n);
                    }
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // That end is gone: what was for it is dropped, and the
                    // other way still delivers what it holds, and its close.
                    way.buffer.clear();
                    way.discard = true;
                    way.shut = true;
                }
            };
            if (client_events & (POLLIN | POLLHUP | POLLERR)) {
                take(link.client, link.up, true);
            }
            if (link.server >= 0 && (server_events & (POLLIN | POLLHUP | POLLERR))) {
                take(link.server, link.down, false);
            }
            if (link.inspecting) {
                const auto level = connect_level(link.up.buffer);
                if (level && *level == kMqtt5) {
                    link.down.buffer = kRefuseProtocol;
                    link.closing = true;
                    close(link.server);
                    link.server = -1;
                }
                if (level || link.up.eof) {
                    link.inspecting = false;
                }
            }
            if (link.server >= 0 && (server_events & POLLOUT)) {
                give(link.server, link.up, false);
            }
            if (client_events & POLLOUT) {
                give(link.client, link.down, true);
            }
            // A close is passed on once what came before it is out.
            if (link.server >= 0 && link.up.eof && link.up.buffer.empty() && !link.up.shut && moving) {
                shutdown(link.server, SHUT_WR);
                link.up.shut = true;
            }
            if (link.down.eof && link.down.buffer.empty() && !link.down.shut && moving) {
                shutdown(link.client, SHUT_WR);
                link.down.shut = true;
            }
            const bool answered = link.closing && link.down.buffer.empty();
            // Over once each way has read to its end and passed that on: a
            // close with bytes unread would reset what the other end has
            // still to read.
            if (answered || (link.up.eof && link.up.shut && link.down.eof && link.down.shut)) {
                it = links.erase(it);
            } else {
                ++it;
            }
        }

        if (fds[0].revents & POLLIN) {
            for (int fd; (fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    accepted_.push_back(Clock::now());
                }
                Link& link = links.emplace_back();
                link.client = fd;
                if (now.reply) {
                    link.down.buffer = *now.reply;
                    link.closing = true;
                    continue;
                }
                link.server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = loopback(target_port_);
                if (link.server < 0 || connect(link.server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
                    links.pop_back();
                    continue;
                }
                fcntl(link.server, F_SETFL, fcntl(link.server, F_GETFL) | O_NONBLOCK);
                link.inspecting = now.refuse_mqtt5;
            }
        }
    }
}

}  // namespace testnet
