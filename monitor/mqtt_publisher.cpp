#include "monitor/mqtt_publisher.h"

#include "monitor/mqtt_tls_check.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace monitor {

using Clock = std::chrono::steady_clock;

struct MqttPublisher::Impl {
    MqttSettings settings;
    DiscoveryInfo info;
    Reporter report;
    std::string where;  // host:port, for the lines on standard error

    // Shared with the sensor thread: the queue of state messages.
    struct Entry {
        std::uint64_t seq;
        std::string payload;
        int mid = -1;  // >= 0 once handed to libmosquitto on this connection
    };
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;
    std::uint64_t next_seq = 0;
    std::uint64_t dropped = 0;  // not yet reported
    // Taken from a full queue while in flight: dropped only if the broker
    // never acknowledges them (the connection ends first).
    std::set<int> evicted_in_flight;
    bool stop_requested = false;
    bool finished = false;
    bool is_connected = false;

    int wake_fd = -1;
    std::thread thread;

    // The network thread's own state.
    mosquitto* mosq = nullptr;
    bool connack = false;     // the broker accepted this connection
    bool refused = false;     // the broker refused it (said when it answered)
    bool just_connected = false;  // announce() is due
    bool ended = false;       // this connection is over
    std::string end_cause;    // why, when known
    std::string last_error_log;  // libmosquitto's last error line (TLS)
    std::string said_cause;   // the last failure said on standard error
    bool said_connected = false;
    int offline_mid = -1;
    bool offline_acked = false;
    std::optional<Clock::time_point> discovery_due;
    std::mt19937 random{std::random_device{}()};

    Impl(const MqttSettings& s, const DiscoveryInfo& i, Reporter r) : settings(s), info(i), report(std::move(r))
    {
        where = (settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host) + ":" +
                std::to_string(settings.port);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Impl()
    {
        if (wake_fd >= 0) {
            close(wake_fd);
        }
    }

    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    }

    bool stopping()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stop_requested;
    }

    void set_connected(bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        is_connected = value;
    }

    // A failure is said once, and again only when its cause changes.
    void say_failure(const std::string& line, const std::string& cause)
    {
        if (cause != said_cause) {
            report(line);
            said_cause = cause;
        }
        said_connected = false;
    }

    static void on_connect(mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->connected_cb(rc); }
    static void on_disconnect(mosquitto*, void* self, int rc) { static_cast<Impl*>(self)->disconnected_cb(rc); }
    static void on_publish(mosquitto*, void* self, int mid) { static_cast<Impl*>(self)->published_cb(mid); }
    static void on_message(mosquitto*, void* self, const mosquitto_message* m)
    {
        static_cast<Impl*>(self)->message_cb(m);
    }
    static void on_log(mosquitto*, void* self, int level, const char* text)
    {
        if (level == MOSQ_LOG_ERR) {
            static_cast<Impl*>(self)->last_error_log = text;
        }
    }

    void connected_cb(int rc)
    {
        if (rc != 0) {
            const std::string cause = mosquitto_connack_string(rc);
            say_failure("the MQTT broker at " + where + " refused the connection: " + cause, "refused: " + cause);
            refused = true;
            ended = true;
            end_cause = cause;
            return;
        }
        connack = true;
        said_cause.clear();
        set_connected(true);
        if (!said_connected) {
            report("connected to the MQTT broker at " + where);
            said_connected = true;
        }
        // Published by the loop once this callback has returned: libmosquitto
        // holds its own locks around callbacks.
        just_connected = true;
    }

    // The state messages dropped for want of room, said once a run of them
    // is over: when the broker is back, or the queue has room again.
    void report_dropped()
    {
        std::uint64_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (dropped == 0 || queue.size() >= kQueueLimit / 2) {
                return;
            }
            count = dropped;
            dropped = 0;
        }
        report("the MQTT broker took the state messages too slowly or was away too long: dropped the " +
               std::to_string(count) + " oldest (at most " + std::to_string(kQueueLimit) + " wait)");
    }

    // What each connect sends first: the discovery, then "online".
    void announce()
    {
        if (!settings.discovery_prefix.empty()) {
            mosquitto_subscribe(mosq, nullptr, (settings.discovery_prefix + "/status").c_str(), 1);
        }
        publish_discovery();
        mosquitto_publish(mosq, nullptr, availability_topic(settings).c_str(), 6, "online", 1, true);
    }

    void disconnected_cb(int rc)
    {
        ended = true;
        if (end_cause.empty()) {
            end_cause = rc == MOSQ_ERR_KEEPALIVE ? "no answer within the keepalive" : mosquitto_strerror(rc);
        }
    }

    void published_cb(int mid)
    {
        if (mid == offline_mid) {
            offline_acked = true;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        evicted_in_flight.erase(mid);
        // Acknowledgements come in order, so the entry is at or near the front.
        auto it = std::find_if(queue.begin(), queue.end(), [mid](const Entry& e) { return e.mid == mid; });
        if (it != queue.end()) {
            queue.erase(it);
        }
    }

    void message_cb(const mosquitto_message* m)
    {
        const std::string payload(static_cast<const char*>(m->payload), m->payloadlen > 0 ? m->payloadlen : 0);
        if (payload == "online" && !settings.discovery_prefix.empty()) {
            // Home Assistant restarted: after a random 1 to 5 s, so that a
            // fleet does not answer all at once.
            std::uniform_int_distribution<int> ms(1000, 5000);
            discovery_due = Clock::now() + std::chrono::milliseconds(ms(random));
        }
    }

    void publish_discovery()
    {
        for (const auto& m : discovery_messages(settings, info)) {
            mosquitto_publish(mosq, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()), m.payload.data(), 1,
                              true);
        }
    }

    // Hands the queue's unsent messages to libmosquitto, a window at a time.
    void send_pending()
    {
        constexpr int kWindow = 100;
        for (;;) {
            std::string payload;
            std::uint64_t seq = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                int in_flight = 0;
                const Entry* next = nullptr;
                for (const Entry& e : queue) {
                    if (e.mid >= 0) {
                        ++in_flight;
                    } else {
                        next = &e;
                        break;
                    }
                }
                if (next == nullptr || (settings.qos == 1 && in_flight >= kWindow)) {
                    return;
                }
                payload = next->payload;
                seq = next->seq;
            }
            int mid = -1;
            const std::string topic = state_topic(settings);
            const int rc = mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                             payload.data(), settings.qos, false);
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::find_if(queue.begin(), queue.end(), [seq](const Entry& e) { return e.seq == seq; });
            if (rc != MOSQ_ERR_SUCCESS) {
                return;  // the connection is going; the message waits for the next
            }
            if (it != queue.end()) {
                if (settings.qos == 0) {
                    queue.erase(it);
                } else {
                    it->mid = mid;
                }
            } else {
                // Taken from the full queue while being sent, and counted as
                // dropped then: it went out after all.
                if (dropped > 0) {
                    --dropped;
                }
                if (settings.qos == 1) {
                    evicted_in_flight.insert(mid);
                }
            }
        }
    }

    bool queue_empty()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.empty();
    }

    // Waits for the socket or the wake-up, then lets libmosquitto work.
    void pump(int timeout_ms)
    {
        pollfd fds[2] = {{mosquitto_socket(mosq), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (mosquitto_want_write(mosq)) {
            fds[0].events |= POLLOUT;
        }
        if (fds[0].fd < 0) {
            ended = true;
            return;
        }
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
        }
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            rc = mosquitto_loop_read(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT)) {
            rc = mosquitto_loop_write(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_loop_misc(mosq);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            ended = true;
            if (end_cause.empty()) {
                end_cause = describe(rc);
            }
        }
    }

    std::string describe(int rc)
    {
        if (rc == MOSQ_ERR_ERRNO) {
            return std::strerror(errno);
        }
        if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE ||
            (settings.tls && last_error_log.find("OpenSSL") != std::string::npos)) {
            // The verification error itself, where a handshake of our own finds one.
            const std::string verify = tls_verify_error(settings.host, settings.port, settings.ca_file,
                                                        settings.ca_file.empty() ? "/etc/ssl/certs" : "");
            if (!verify.empty()) {
                return "the broker's certificate did not verify: " + verify;
            }
            return "TLS failed" + (last_error_log.empty() ? std::string() : ": " + last_error_log);
        }
        return mosquitto_strerror(rc);
    }

    bool configure()
    {
        mosq = mosquitto_new(settings.client_id.c_str(), true, this);
        if (mosq == nullptr) {
            return false;
        }
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_connect_callback_set(mosq, on_connect);
        mosquitto_disconnect_callback_set(mosq, on_disconnect);
        mosquitto_publish_callback_set(mosq, on_publish);
        mosquitto_message_callback_set(mosq, on_message);
        mosquitto_log_callback_set(mosq, on_log);
        const std::string availability = availability_topic(settings);
        mosquitto_will_set(mosq, availability.c_str(), 7, "offline", 1, true);
        if (!settings.username.empty()) {
            mosquitto_username_pw_set(mosq, settings.username.c_str(),
                                      settings.has_password ? settings.password.c_str() : nullptr);
        }
        if (settings.tls) {
            const char* ca = settings.ca_file.empty() ? nullptr : settings.ca_file.c_str();
            const char* ca_dir = ca == nullptr ? "/etc/ssl/certs" : nullptr;
            const int rc = mosquitto_tls_set(mosq, ca, ca_dir, settings.cert_file.empty() ? nullptr : settings.cert_file.c_str(),
                                             settings.key_file.empty() ? nullptr : settings.key_file.c_str(), nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                say_failure("cannot set up TLS for the MQTT broker at " + where + ": " + describe(rc), "tls-set");
                return false;
            }
        }
        return true;
    }

    void release()
    {
        if (mosq != nullptr) {
            mosquitto_destroy(mosq);
            mosq = nullptr;
        }
        std::lock_guard<std::mutex> lock(mutex);
        is_connected = false;
        dropped += evicted_in_flight.size();
        evicted_in_flight.clear();
        // What was in flight is sent again on the next connection, in order.
        for (Entry& e : queue) {
            e.mid = -1;
        }
    }

    // Waits for the delay or a stop; true when stopped.
    bool wait_or_stop(std::chrono::seconds delay)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, delay, [this] { return stop_requested; });
    }

    void close_cleanly(Clock::time_point deadline)
    {
        const std::string availability = availability_topic(settings);
        offline_acked = false;
        if (mosquitto_publish(mosq, &offline_mid, availability.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
            return;
        }
        while (!offline_acked && !ended && Clock::now() < deadline) {
            pump(20);
        }
        mosquitto_disconnect(mosq);
        while (!ended && mosquitto_want_write(mosq) && Clock::now() < deadline) {
            pump(20);
        }
    }

    void run()
    {
        std::chrono::seconds delay(1);
        while (!stopping()) {
            connack = false;
            refused = false;
            just_connected = false;
            ended = false;
            end_cause.clear();
            last_error_log.clear();
            offline_mid = -1;
            discovery_due.reset();
            if (configure()) {
                errno = 0;
                const int rc = mosquitto_connect(mosq, settings.host.c_str(), settings.port, settings.keepalive_s);
                if (rc != MOSQ_ERR_SUCCESS) {
                    const std::string cause = describe(rc);
                    say_failure("cannot reach the MQTT broker at " + where + ": " + cause, "unreachable: " + cause);
                } else {
                    bool stopped = false;
                    while (!ended) {
                        if (connack && just_connected) {
                            just_connected = false;
                            announce();
                        }
                        // A stop during the handshake waits for the broker's
                        // answer, within the stop's budget, to say "offline".
                        if (stopping() && (connack || Clock::now() >= stop_deadline())) {
                            stopped = true;
                            break;
                        }
                        if (connack) {
                            send_pending();
                            report_dropped();
                            if (discovery_due && Clock::now() >= *discovery_due) {
                                discovery_due.reset();
                                publish_discovery();
                            }
                        }
                        pump(connack ? 250 : 100);
                    }
                    if (stopped) {
                        if (connack) {
                            // The queue first, within the budget, then "offline".
                            const auto deadline = stop_deadline();
                            while (!ended && !queue_empty() && Clock::now() < deadline) {
                                send_pending();
                                pump(20);
                            }
                            close_cleanly(deadline);
                        }
                        release();
                        break;
                    }
                    if (connack) {
                        delay = std::chrono::seconds(1);
                        report("lost the connection to the MQTT broker at " + where + ": " + end_cause);
                        said_cause = "lost";
                        said_connected = false;
                    } else if (!refused) {
                        const std::string cause = end_cause.empty() ? "the connection closed" : end_cause;
                        say_failure("cannot reach the MQTT broker at " + where + ": " + cause, "unreachable: " + cause);
                    }
                }
            }
            release();
            if (wait_or_stop(delay)) {
                break;
            }
            delay = std::min(delay * 2, std::chrono::seconds(60));
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    }

    Clock::time_point deadline{};
    Clock::time_point stop_deadline()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deadline;
    }
};

MqttPublisher::MqttPublisher(const MqttSettings& settings, const DiscoveryInfo& info, Reporter report)
    : impl_(std::make_shared<Impl>(settings, info, std::move(report)))
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttPublisher::~MqttPublisher() { stop(); }

void MqttPublisher::start()
{
    std::shared_ptr<Impl> impl = impl_;
    impl->thread = std::thread([impl] { impl->run(); });
}

void MqttPublisher::publish_state(const std::string& json)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->queue.size() >= kQueueLimit) {
            const int mid = impl_->queue.front().mid;
            impl_->queue.pop_front();
            if (mid >= 0) {
                impl_->evicted_in_flight.insert(mid);
            } else {
                ++impl_->dropped;
            }
        }
        impl_->queue.push_back({impl_->next_seq++, json});
    }
    impl_->wake();
}

bool MqttPublisher::connected() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->is_connected;
}

void MqttPublisher::stop(std::chrono::milliseconds budget)
{
    if (!impl_->thread.joinable()) {
        return;
    }
    const auto give_up = Clock::now() + budget;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The clean close keeps a little of the budget for the thread's end.
        impl_->deadline = give_up - std::chrono::milliseconds(300);
        impl_->stop_requested = true;
        impl_->changed.notify_all();
    }
    impl_->wake();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(impl_->mutex);
        finished = impl_->changed.wait_until(lock, give_up, [this] { return impl_->finished; });
    }
    if (finished) {
        impl_->thread.join();
    } else {
        // Still inside a connect that the network does not answer: the
        // process ends without it; the thread keeps its own reference.
        impl_->thread.detach();
    }
}

}  // namespace monitor
