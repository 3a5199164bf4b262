// How often the MQTT publisher tries again and speaks: the wait before each
// new attempt to connect, and a limit on a line that would be said again and
// again. Plain arithmetic on given times, built and tested without
// libmosquitto.
#ifndef MONITOR_MQTT_PACING_H
#define MONITOR_MQTT_PACING_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace monitor {

// 1 s after a connection that worked for a while; doubling, up to 60 s, after
// each attempt that came to no connection and after each connection that
// ended soon after the broker accepted it (as one taken over at once by
// another client with the same id), so that such a pair does not take the
// session from each other every second.
class ReconnectDelay {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{60};
    // A connection that lasted this long from its CONNACK worked.
    static constexpr std::chrono::seconds kWorked{10};

    // The wait after an attempt that came to no connection.
    std::chrono::seconds after_failure();
    // The wait after a connection the broker accepted, that lasted `lasted`.
    std::chrono::seconds after_connection(Duration lasted);

private:
    std::chrono::seconds next_ = kFirst;
};

// A line said at once, and the same line again at most once in `every`.
class RepeatLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit RepeatLimit(Clock::duration every) : every_(every) {}

    // Another occurrence of what key names: how many occurrences the line
    // said now stands for (1 the first time; those kept quiet since the last
    // line, and this one), or 0 when it is to be kept quiet.
    std::uint64_t occurred(const std::string& key, Clock::time_point now);

private:
    struct Said {
        Clock::time_point at;
        std::uint64_t quiet = 0;
    };
    Clock::duration every_;
    std::map<std::string, Said> said_;
};

}  // namespace monitor

#endif
