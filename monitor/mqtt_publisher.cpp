#include "monitor/mqtt_publisher.h"

#include "monitor/mqtt_client_setup.h"
#include "monitor/mqtt_pacing.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace monitor {

using Clock = std::chrono::steady_clock;

namespace {

// Of the stop's time, what the clean close keeps for "offline" after the queue.
constexpr std::chrono::milliseconds kOfflineShare(300);
// A message the broker (or libmosquitto) refuses is said at once, and the
// same refusal again at most this often.
constexpr std::chrono::minutes kRefusalRepeat(10);
// MQTT 5's reason codes from here up are failures; below, successes.
constexpr int kFirstFailureReason = 0x80;
// Another client with the same id reconnects within the longest delay: a
// connection that outlasts twice that means it has gone.
constexpr auto kSharedIdOver = 2 * ReconnectDelay::kLongest;

// Whether a call failed for the connection (its messages wait for the next
// one) rather than for the message itself (which is then not sent again).
bool connection_failure(int rc)
{
    switch (rc) {
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_PROTOCOL:
        return true;
    default:
        return false;
    }
}

// An MQTT 5 reason code in words, with the broker's own reason string if it
// sent one.
std::string reason_text(int reason, const mosquitto_property* properties)
{
    std::string text = mosquitto_reason_string(reason);
    char* extra = nullptr;
    if (properties != nullptr && mosquitto_property_read_string(properties, MQTT_PROP_REASON_STRING, &extra, false) &&
        extra != nullptr) {
        text += std::string(" (") + extra + ")";
        std::free(extra);
    }
    return text;
}

// A refused connection in words. The MQTT 5 codes that MQTT 3.1.1 has too read
// as there, so that a refusal reads the same whichever was spoken.
std::string connack_text(int rc, const mosquitto_property* properties)
{
    switch (rc) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return mosquitto_connack_string(CONNACK_REFUSED_PROTOCOL_VERSION);
    case MQTT_RC_CLIENTID_NOT_VALID: return mosquitto_connack_string(CONNACK_REFUSED_IDENTIFIER_REJECTED);
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY: return mosquitto_connack_string(CONNACK_REFUSED_SERVER_UNAVAILABLE);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return mosquitto_connack_string(CONNACK_REFUSED_BAD_USERNAME_PASSWORD);
    case MQTT_RC_NOT_AUTHORIZED: return mosquitto_connack_string(CONNACK_REFUSED_NOT_AUTHORIZED);
    default:
        return rc < kFirstFailureReason ? mosquitto_connack_string(rc)
                                        : "Connection Refused: " + reason_text(rc, properties) + ".";
    }
}

}  // namespace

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
    Clock::time_point deadline{};  // of the clean close, once stopped

    int wake_fd = -1;
    std::thread thread;

    // The network thread's own state.
    bool mqtt5 = true;  // the protocol of the next connect
    mosquitto* mosq = nullptr;
    // This connection's.
    bool connack = false;         // the broker accepted it
    Clock::time_point connack_at{};
    bool refused = false;         // the broker refused it (said when it answered)
    bool just_connected = false;  // announce() is due
    bool retry_now = false;       // spoken to in the wrong protocol: again at once
    bool ended = false;           // it is over
    int end_rc = MOSQ_ERR_SUCCESS;  // why: libmosquitto's error or the broker's MQTT 5 reason code
    int end_errno = 0;
    std::string end_detail;       // the broker's reason in words (MQTT 5)
    std::string last_error_log;   // libmosquitto's last error line (TLS)
    int offline_mid = -1;
    bool offline_answered = false;
    std::map<int, std::pair<std::string, std::string>> announced;  // mid: what, topic
    // The mid of the state message being handed over, and whether it was
    // written (QoS 0) within that very call.
    const int* handing_mid = nullptr;
    bool written_while_handed = false;
    std::optional<Clock::time_point> discovery_due;
    // What the lines on standard error have said, so that each change of state
    // is said once: the last failure's cause, and whether it was a loss.
    enum class Said { Nothing, Connected, Lost, Failure } said = Said::Nothing;
    std::string said_cause;
    bool taken_over_said = false;
    int closed_soon_in_a_row = 0;  // connections the broker closed soon after accepting them
    // Another client takes the session back and forth: its ends are quiet,
    // and "connected" waits until a connection outlasts kSharedIdOver.
    bool shared_id = false;
    bool taken_over = false;  // this connection's end was one of those
    ReconnectDelay delay;
    RepeatLimit refusals{kRefusalRepeat};
    std::mt19937 random{std::random_device{}()};

    Impl(const MqttSettings& s, const DiscoveryInfo& i, Reporter r) : settings(s), info(i), report(std::move(r))
    {
        where = broker_address(settings);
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

    Clock::time_point stop_deadline()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deadline;
    }

    void set_connected(bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        is_connected = value;
    }

    bool queue_empty()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.empty();
    }

    // A failure is said once, and again only when its cause changes; one of
    // the stop's own attempt is summed up by the stop's line.
    void say_failure(const std::string& line, const std::string& cause)
    {
        if (cause != said_cause && !stopping()) {
            report(line);
            said_cause = cause;
        }
        said = Said::Failure;
    }

    // Within an outage that was said as a loss, a failed attempt is part of it.
    void say_unreachable(const std::string& cause)
    {
        if (said != Said::Lost) {
            say_failure("cannot reach the MQTT broker at " + where + ": " + cause, "unreachable: " + cause);
        }
    }

    void say_connected()
    {
        if (said != Said::Connected) {
            report("connected to the MQTT broker at " + where);
        }
        said = Said::Connected;
        said_cause.clear();
    }

    // A message refused by the broker (by_broker) or by libmosquitto before it
    // went: said at once, the same again at most every kRefusalRepeat.
    void say_refusal(const std::string& what, const std::string& topic, const std::string& reason, bool by_broker)
    {
        const std::uint64_t count = refusals.occurred(what + "\n" + reason, Clock::now());
        if (count == 0) {
            return;
        }
        const std::string which = count == 1 ? "the " + what : std::to_string(count) + " more " + what + "s";
        report(by_broker ? "the MQTT broker at " + where + " refused " + which + " on " + topic + ": " + reason
                         : "cannot send " + which + " on " + topic + " to the MQTT broker at " + where + ": " + reason);
    }

    static void on_connect(mosquitto*, void* self, int rc, int, const mosquitto_property* properties)
    {
        static_cast<Impl*>(self)->connected_cb(rc, properties);
    }
    static void on_disconnect(mosquitto*, void* self, int rc, const mosquitto_property* properties)
    {
        static_cast<Impl*>(self)->disconnected_cb(rc, properties);
    }
    static void on_publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property* properties)
    {
        static_cast<Impl*>(self)->published_cb(mid, reason, properties);
    }
    static void on_subscribe(mosquitto*, void* self, int, int count, const int* granted, const mosquitto_property* p)
    {
        static_cast<Impl*>(self)->subscribed_cb(count, granted, p);
    }
    static void on_message(mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*)
    {
        static_cast<Impl*>(self)->message_cb(m);
    }
    static void on_log(mosquitto*, void* self, int level, const char* text)
    {
        if (level == MOSQ_LOG_ERR) {
            static_cast<Impl*>(self)->last_error_log = text;
        }
    }

    void connected_cb(int rc, const mosquitto_property* properties)
    {
        if (rc != 0) {
            ended = true;
            if (mqtt5 && rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
                // A broker of MQTT 3.1.1 (libmosquitto reads its refusal as this).
                mqtt5 = false;
                retry_now = true;
                report("the MQTT broker at " + where +
                       " does not take MQTT 5: using MQTT 3.1.1, in which the broker gives no reason when it refuses a "
                       "message");
                return;
            }
            const std::string cause = connack_text(rc, properties);
            say_failure("the MQTT broker at " + where + " refused the connection: " + cause, "refused: " + cause);
            refused = true;
            return;
        }
        connack = true;
        connack_at = Clock::now();
        set_connected(true);
        if (!shared_id) {
            say_connected();
        }
        // Published by the loop once this callback has returned: libmosquitto
        // holds its own locks around callbacks.
        just_connected = true;
    }

    // The connection is over; the first cause found is kept.
    void note_end(int rc, int err, const std::string& detail = "")
    {
        ended = true;
        if (end_rc == MOSQ_ERR_SUCCESS && end_detail.empty()) {
            end_rc = rc;
            end_errno = err;
            end_detail = detail;
        }
    }

    void disconnected_cb(int rc, const mosquitto_property* properties)
    {
        const int err = errno;
        // A DISCONNECT from an MQTT 5 broker carries its reason code, which is
        // never one of libmosquitto's own errors.
        note_end(rc, err, rc >= kFirstFailureReason ? reason_text(rc, properties) : "");
    }

    void published_cb(int mid, int reason, const mosquitto_property* properties)
    {
        const bool accepted = reason < kFirstFailureReason;
        const std::string why = accepted ? "" : reason_text(reason, properties);
        if (mid == offline_mid) {
            offline_answered = true;
            if (!accepted) {
                say_refusal("availability message", availability_topic(settings), why, true);
            }
            return;
        }
        if (const auto it = announced.find(mid); it != announced.end()) {
            if (!accepted) {
                say_refusal(it->second.first, it->second.second, why, true);
            }
            announced.erase(it);
            return;
        }
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            evicted_in_flight.erase(mid);
            // Acknowledgements come in order, so the entry is at or near the front.
            auto it = std::find_if(queue.begin(), queue.end(), [mid](const Entry& e) { return e.mid == mid; });
            if (it != queue.end()) {
                queue.erase(it);
                found = true;
            }
        }
        if (!found && handing_mid != nullptr && *handing_mid == mid) {
            // At QoS 0 written, and so published, within its own publish call.
            written_while_handed = true;
        }
        if (!accepted) {
            say_refusal("state message", state_topic(settings), why, true);
        }
    }

    void subscribed_cb(int count, const int* granted, const mosquitto_property* properties)
    {
        if (count >= 1 && granted[0] >= kFirstFailureReason) {
            say_refusal("subscription", settings.discovery_prefix + "/status",
                        reason_text(granted[0], properties) + ": Home Assistant's restarts bring no discovery", true);
        }
    }

    void message_cb(const mosquitto_message* m)
    {
        const std::string payload(static_cast<const char*>(m->payload), m->payloadlen > 0 ? m->payloadlen : 0);
        if (!settings.discovery_prefix.empty() && m->topic == settings.discovery_prefix + "/status" &&
            payload == "online") {
            // Home Assistant restarted: after a random 1 to 5 s, so that a
            // fleet does not answer all at once.
            std::uniform_int_distribution<int> ms(1000, 5000);
            discovery_due = Clock::now() + std::chrono::milliseconds(ms(random));
        }
    }

    // Hands one message to libmosquitto. A failure of the connection ends it
    // (its messages wait for the next); one of the message's own is said.
    int hand_over(const std::string& topic, const std::string& payload, int qos, bool retain, int* mid,
                  const std::string& what)
    {
        const int rc = mosquitto_publish_v5(mosq, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                                            qos, retain, nullptr);
        const int err = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            return rc;
        }
        if (connection_failure(rc)) {
            note_end(rc, err);
        } else {
            say_refusal(what, topic, mosquitto_strerror(rc), false);
        }
        return rc;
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
            const std::string status = settings.discovery_prefix + "/status";
            const int rc = mosquitto_subscribe(mosq, nullptr, status.c_str(), 1);
            if (rc != MOSQ_ERR_SUCCESS) {
                if (connection_failure(rc)) {
                    note_end(rc, errno);
                    return;
                }
                say_refusal("subscription", status, mosquitto_strerror(rc), false);
            }
        }
        publish_discovery();
        const std::string availability = availability_topic(settings);
        int mid = -1;
        if (!ended && hand_over(availability, "online", 1, true, &mid, "availability message") == MOSQ_ERR_SUCCESS) {
            announced[mid] = {"availability message", availability};
        }
    }

    void publish_discovery()
    {
        for (const auto& m : discovery_messages(settings, info)) {
            int mid = -1;
            if (ended || hand_over(m.topic, m.payload, 1, true, &mid, "discovery config") != MOSQ_ERR_SUCCESS) {
                continue;
            }
            announced[mid] = {"discovery config", m.topic};
        }
    }

    // Hands the queue's unsent messages to libmosquitto, a window at a time.
    void send_pending()
    {
        constexpr int kWindow = 100;
        const std::string topic = state_topic(settings);
        while (!ended) {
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
                if (next == nullptr || in_flight >= kWindow) {
                    return;
                }
                payload = next->payload;
                seq = next->seq;
            }
            int mid = -1;
            handing_mid = &mid;
            written_while_handed = false;
            const int rc = hand_over(topic, payload, settings.qos, false, &mid, "state message");
            handing_mid = nullptr;
            if (rc != MOSQ_ERR_SUCCESS && connection_failure(rc)) {
                return;  // the message waits for the next connection
            }
            const bool written = rc == MOSQ_ERR_SUCCESS && written_while_handed;
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::find_if(queue.begin(), queue.end(), [seq](const Entry& e) { return e.seq == seq; });
            if (it != queue.end()) {
                // Refused (said), or written already: done with.
                if (rc != MOSQ_ERR_SUCCESS || written) {
                    queue.erase(it);
                } else {
                    it->mid = mid;
                }
            } else if (rc == MOSQ_ERR_SUCCESS) {
                // Taken from the full queue while being sent, and counted as
                // dropped then: it went out after all.
                if (dropped > 0) {
                    --dropped;
                }
                if (!written) {
                    evicted_in_flight.insert(mid);
                }
            }
        }
    }

    // Waits for the socket or the wake-up, then lets libmosquitto work.
    void pump(int timeout_ms)
    {
        pollfd fds[2] = {{mosquitto_socket(mosq), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (fds[0].fd < 0) {
            note_end(MOSQ_ERR_NO_CONN, 0);
            return;
        }
        if (mosquitto_want_write(mosq)) {
            fds[0].events |= POLLOUT;
        }
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
        }
        // Cleared first, so that an end of file, which libmosquitto may give
        // as an error with errno unset, is told from a real one.
        errno = 0;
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
            note_end(rc, errno);
        }
    }

    bool tls_failure(int rc) const
    {
        return rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE ||
               (settings.tls && last_error_log.find("OpenSSL") != std::string::npos);
    }

    std::string describe(int rc, int err)
    {
        if (tls_failure(rc)) {
            // The verification error itself, where a handshake of our own finds one.
            const std::string refusal = certificate_refusal(settings);
            if (!refusal.empty()) {
                return refusal;
            }
            return "TLS failed" + (last_error_log.empty() ? std::string() : ": " + last_error_log);
        }
        if (rc == MOSQ_ERR_ERRNO) {
            return err != 0 ? std::strerror(err) : "the connection closed";
        }
        return mosquitto_strerror(rc);
    }

    // Why this connection ended, before the broker's CONNACK or after it.
    std::string end_cause()
    {
        if (!end_detail.empty()) {
            return end_detail;
        }
        if (!connack && !tls_failure(end_rc)) {
            // Before any CONNACK: a peer that closes or answers garbage may
            // be no MQTT broker at all.
            switch (end_rc) {
            case MOSQ_ERR_ERRNO:
                if (end_errno != 0) {
                    break;
                }
                // An end of file within a packet, which libmosquitto gives so.
                [[fallthrough]];
            case MOSQ_ERR_SUCCESS:
            case MOSQ_ERR_NO_CONN:
            case MOSQ_ERR_CONN_LOST:
                return "the connection closed before an MQTT answer (is it an MQTT broker?)";
            case MOSQ_ERR_PROTOCOL:
            case MOSQ_ERR_MALFORMED_PACKET:
                return "the answer is not MQTT (is it an MQTT broker?)";
            case MOSQ_ERR_KEEPALIVE:
                return "no answer within the keepalive";
            default:
                break;
            }
        }
        if (end_rc == MOSQ_ERR_KEEPALIVE) {
            return "no answer within the keepalive";
        }
        if (end_rc == MOSQ_ERR_SUCCESS || end_rc == MOSQ_ERR_NO_CONN) {
            return "the connection closed";
        }
        return describe(end_rc, end_errno);
    }

    // A step of the set-up that failed is said as any failure is.
    bool set_up(int rc, const char* what)
    {
        if (rc != MOSQ_ERR_SUCCESS) {
            const std::string cause = std::string(what) + ": " + describe(rc, errno);
            say_failure("cannot set up the connection to the MQTT broker at " + where + ": " + cause,
                        "set-up: " + cause);
        }
        return rc == MOSQ_ERR_SUCCESS;
    }

    bool configure()
    {
        mosq = mosquitto_new(settings.client_id.c_str(), true, this);
        if (mosq == nullptr) {
            return set_up(MOSQ_ERR_ERRNO, "the client");
        }
        if (!set_up(mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311),
                    "the protocol version")) {
            return false;
        }
        mosquitto_connect_v5_callback_set(mosq, on_connect);
        mosquitto_disconnect_v5_callback_set(mosq, on_disconnect);
        mosquitto_publish_v5_callback_set(mosq, on_publish);
        mosquitto_subscribe_v5_callback_set(mosq, on_subscribe);
        mosquitto_message_v5_callback_set(mosq, on_message);
        mosquitto_log_callback_set(mosq, on_log);
        const std::string availability = availability_topic(settings);
        if (!set_up(mosquitto_will_set(mosq, availability.c_str(), 7, "offline", 1, true), "the will")) {
            return false;
        }
        if (!set_up(set_login(mosq, settings), "the user name")) {
            return false;
        }
        if (settings.tls) {
            const int rc = set_tls(mosq, settings);
            if (rc != MOSQ_ERR_SUCCESS) {
                say_failure("cannot set up TLS for the MQTT broker at " + where + ": " + describe(rc, errno), "tls-set");
                return false;
            }
        }
        return true;
    }

    void release()
    {
        if (mosq != nullptr) {
            // No DISCONNECT here: a connection dropped leaves the broker its will.
            mosquitto_destroy(mosq);
            mosq = nullptr;
        }
        announced.clear();
        std::lock_guard<std::mutex> lock(mutex);
        is_connected = false;
        dropped += evicted_in_flight.size();
        evicted_in_flight.clear();
        // What was in flight is sent again on the next connection, in order.
        for (Entry& e : queue) {
            e.mid = -1;
        }
    }

    // Waits for the delay or a stop.
    void wait_or_stop(std::chrono::seconds delay_s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, delay_s, [this] { return stop_requested; });
    }

    // The queue first, within the stop's time less kOfflineShare, then
    // "offline". Only once the broker has acknowledged "offline" does a
    // DISCONNECT (which discards the will) end the connection; otherwise the
    // connection is dropped without it and the broker's will says "offline".
    void close_at_stop()
    {
        const auto until = stop_deadline();
        while (!ended && !queue_empty() && Clock::now() < until - kOfflineShare) {
            send_pending();
            if (!ended) {
                pump(20);
            }
        }
        if (ended) {
            return;
        }
        offline_answered = false;
        if (hand_over(availability_topic(settings), "offline", 1, true, &offline_mid, "availability message") !=
            MOSQ_ERR_SUCCESS) {
            return;
        }
        while (!ended && !offline_answered && Clock::now() < until) {
            pump(20);
        }
        if (ended || !offline_answered) {
            return;
        }
        if (mosquitto_disconnect(mosq) != MOSQ_ERR_SUCCESS) {
            return;
        }
        while (!ended && mosquitto_want_write(mosq) && Clock::now() < until) {
            pump(20);
        }
    }

    enum class Ending { Failed, Lost, Stopped, RetryNow };

    // One connection, from connect to its end or the stop.
    Ending session()
    {
        connack = false;
        refused = false;
        just_connected = false;
        retry_now = false;
        ended = false;
        end_rc = MOSQ_ERR_SUCCESS;
        end_errno = 0;
        end_detail.clear();
        last_error_log.clear();
        offline_mid = -1;
        discovery_due.reset();
        if (!configure()) {
            return Ending::Failed;
        }
        errno = 0;
        const int rc = mosquitto_connect(mosq, settings.host.c_str(), settings.port, settings.keepalive_s);
        if (rc != MOSQ_ERR_SUCCESS) {
            say_unreachable(describe(rc, errno));
            return Ending::Failed;
        }
        while (!ended) {
            if (connack && just_connected) {
                just_connected = false;
                announce();
                continue;
            }
            // A stop during the handshake waits for the broker's answer,
            // within the stop's time, to deliver what waits and say "offline".
            if (stopping()) {
                if (connack) {
                    close_at_stop();
                    return Ending::Stopped;
                }
                if (Clock::now() >= stop_deadline()) {
                    return Ending::Stopped;
                }
            }
            if (connack) {
                send_pending();
                report_dropped();
                if (discovery_due && Clock::now() >= *discovery_due) {
                    discovery_due.reset();
                    publish_discovery();
                }
                if (shared_id && Clock::now() - connack_at >= kSharedIdOver) {
                    shared_id = false;
                    say_connected();
                }
            }
            if (!ended) {
                pump(connack ? 250 : 100);
            }
        }
        if (retry_now) {
            return Ending::RetryNow;
        }
        if (connack) {
            say_lost();
            return Ending::Lost;
        }
        if (!refused) {
            say_unreachable(end_cause());
        }
        return Ending::Failed;
    }

    // A connection the broker accepted is over. One taken over by another
    // client with the same id is said once; while the session goes back and
    // forth, the broker's closes are quiet and the reconnects back off as
    // after failed attempts. MQTT 5 names a take-over, where the broker's
    // DISCONNECT gets out before it closes the connection (Debian's mosquitto
    // 2.0.11 closes first); else two connections in a row that the broker
    // closed soon after accepting them look like it.
    void say_lost()
    {
        const bool closed_by_broker = end_rc == MOSQ_ERR_CONN_LOST && end_detail.empty();
        const bool closed_soon = closed_by_broker && Clock::now() - connack_at < ReconnectDelay::kWorked;
        closed_soon_in_a_row = closed_soon ? closed_soon_in_a_row + 1 : 0;
        taken_over = (mqtt5 && end_rc == MQTT_RC_SESSION_TAKEN_OVER) || closed_soon_in_a_row >= 2 ||
                     (shared_id && closed_by_broker);
        if (taken_over) {
            if (!taken_over_said) {
                const std::string what = end_rc == MQTT_RC_SESSION_TAKEN_OVER
                                             ? " gave the session of client id '" + settings.client_id +
                                                   "' to another client"
                                             : " closed the connection soon after accepting it, twice in a row";
                report("the MQTT broker at " + where + what + ": another monitor may be using the same client id ('" +
                       settings.client_id + "'): give each its own TCS_MQTT_CLIENT_ID or TCS_MQTT_DEVICE_ID");
                taken_over_said = true;
            }
            shared_id = true;
            said = Said::Failure;
            said_cause = "taken over";
            return;
        }
        if (said != Said::Lost) {
            report("lost the connection to the MQTT broker at " + where + ": " + end_cause());
        }
        said = Said::Lost;
        said_cause = "lost";
    }

    void run()
    {
        for (;;) {
            // A stop before the first attempt, or between two, makes one
            // more within its time for the messages that wait.
            if (stopping() && (queue_empty() || Clock::now() >= stop_deadline())) {
                break;
            }
            taken_over = false;
            const Ending ending = session();
            const bool accepted = connack;
            const auto lasted = Clock::now() - connack_at;
            release();
            if (ending == Ending::Stopped) {
                break;
            }
            if (ending == Ending::RetryNow) {
                continue;
            }
            if (!accepted) {
                closed_soon_in_a_row = 0;
            }
            if (stopping()) {
                break;
            }
            // A session taken over waits as a failed attempt does, however long it lasted.
            wait_or_stop(accepted && !taken_over ? delay.after_connection(lasted) : delay.after_failure());
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        changed.notify_all();
    }
};

MqttPublisher::MqttPublisher(const MqttSettings& settings, const DiscoveryInfo& info, Reporter report)
    : impl_(std::make_shared<Impl>(settings, info, std::move(report)))
{
    static std::once_flag once;
    static int init = MOSQ_ERR_SUCCESS;
    std::call_once(once, [] { init = mosquitto_lib_init(); });
    if (init != MOSQ_ERR_SUCCESS) {
        impl_->report(std::string("cannot start libmosquitto: ") + mosquitto_strerror(init));
    }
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
    // Every record made before the stop was delivered, or is said here.
    std::uint64_t left = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        left = impl_->queue.size() + impl_->dropped + impl_->evicted_in_flight.size();
        impl_->dropped = 0;
    }
    if (left > 0) {
        impl_->report("stopped with " + std::to_string(left) + (left == 1 ? " state message" : " state messages") +
                      " not delivered to the MQTT broker at " + impl_->where);
    }
}

}  // namespace monitor
