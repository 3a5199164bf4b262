// A TCP proxy on a free loopback port in front of another loopback port, for
// the tests where the network is the fault: it passes the bytes, stalls them
// (holding every byte and every close, as a partition does, until it passes
// again), slows them, cuts every connection at once, answers in the far
// end's place, or refuses MQTT 5 as a broker of MQTT 3.1.1 does.
#ifndef TESTS_TCP_PROXY_H
#define TESTS_TCP_PROXY_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

class TcpProxy {
public:
    using Clock = std::chrono::steady_clock;

    // Throws when it cannot listen.
    explicit TcpProxy(int target_port);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int port() const { return port_; }
    std::string url() const;  // mqtt://127.0.0.1:PORT

    // Each returns once the proxy works that way.
    void pass();
    void stall();
    // At most this many bytes a second each way, on each connection.
    void slow(std::size_t bytes_per_second);
    // Closes every connection now, at both ends.
    void cut();
    // A connection from now on gets these bytes and is closed ("" closes it
    // at once), never reaching the far end; nullopt: passed on again.
    void answer_with(std::optional<std::string> reply);
    // A CONNECT of MQTT 5 from now on is answered with a CONNACK of MQTT 3.1.1
    // that refuses the protocol version, and closed; other clients pass.
    void refuse_mqtt5(bool on);

    // When each connection came, in order.
    std::vector<Clock::time_point> accepted() const;
    // When the last byte from a client arrived (the epoch before any).
    Clock::time_point last_from_client() const;
    std::uint64_t bytes_from_clients() const;
    std::uint64_t bytes_to_clients() const;

private:
    struct Settings {
        enum class Mode { Pass, Stall, Slow } mode = Mode::Pass;
        std::size_t bytes_per_second = 0;
        std::optional<std::string> reply;
        bool refuse_mqtt5 = false;
        std::uint64_t cuts = 0;
    };
    void change(const std::function<void(Settings&)>& edit);
    void run();

    int target_port_ = 0;
    int port_ = 0;
    int listen_fd_ = -1;
    int wake_fd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable applied_;
    Settings settings_;
    std::uint64_t requested_ = 0, done_ = 0;  // changes asked for, and applied
    bool quit_ = false;
    std::vector<Clock::time_point> accepted_;
    Clock::time_point last_from_client_{};
    std::uint64_t from_clients_ = 0, to_clients_ = 0;

    std::thread thread_;
};

}  // namespace testnet

#endif
