#include "monitor/mqtt_withdraw.h"

#include <mosquitto.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "monitor/mqtt_client_setup.h"
#include "monitor/mqtt_discovery.h"

namespace monitor {
namespace {

// One withdraw, run on a thread of its own so that a connect or a handshake
// that the network never answers still ends within the budget: the caller
// stops waiting and the process ends without it.
struct Withdraw {
    MqttSettings settings;
    std::vector<std::string> topics;

    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::string error;  // empty: every topic acknowledged

    // The network thread's own.
    mosquitto* mosq = nullptr;
    int connack = -1;  // the broker's answer to the connect
    std::set<int> unacknowledged;
    std::string tls_log;  // libmosquitto's last error line

    static void on_connect(mosquitto*, void* self, int rc) { static_cast<Withdraw*>(self)->connack = rc; }
    static void on_publish(mosquitto*, void* self, int mid) { static_cast<Withdraw*>(self)->unacknowledged.erase(mid); }
    static void on_log(mosquitto*, void* self, int level, const char* text)
    {
        if (level == MOSQ_LOG_ERR) {
            static_cast<Withdraw*>(self)->tls_log = text;
        }
    }

    std::string describe(int rc) const
    {
        if (rc == MOSQ_ERR_ERRNO) {
            return std::strerror(errno);
        }
        if (settings.tls && (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE || !tls_log.empty())) {
            const std::string refusal = certificate_refusal(settings);
            if (!refusal.empty()) {
                return refusal;
            }
        }
        return mosquitto_strerror(rc);
    }

    // Runs libmosquitto's loop until done() or a failure; "" or what failed.
    template <typename Done>
    std::string loop_until(Done done)
    {
        while (!done()) {
            const int rc = mosquitto_loop(mosq, 100, 1);
            // A refusal ends the connection in the call that brings it.
            if (rc != MOSQ_ERR_SUCCESS && !done()) {
                return rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN ? "the broker closed the connection"
                                                                          : describe(rc);
            }
        }
        return "";
    }

    std::string attempt()
    {
        int rc = mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (rc != MOSQ_ERR_SUCCESS) {
            return "cannot set the protocol version: " + describe(rc);
        }
        mosquitto_connect_callback_set(mosq, on_connect);
        mosquitto_publish_callback_set(mosq, on_publish);
        mosquitto_log_callback_set(mosq, on_log);
        rc = set_login(mosq, settings);
        if (rc != MOSQ_ERR_SUCCESS) {
            return "cannot set the user name: " + describe(rc);
        }
        if (settings.tls) {
            rc = set_tls(mosq, settings);
            if (rc != MOSQ_ERR_SUCCESS) {
                return "cannot set up TLS: " + describe(rc);
            }
        }
        errno = 0;
        rc = mosquitto_connect(mosq, settings.host.c_str(), settings.port, settings.keepalive_s);
        if (rc != MOSQ_ERR_SUCCESS) {
            return describe(rc);
        }
        std::string failed = loop_until([this] { return connack >= 0; });
        if (!failed.empty()) {
            return failed;
        }
        if (connack != 0) {
            return std::string("the broker refused the connection: ") + mosquitto_connack_string(connack);
        }
        for (const std::string& topic : topics) {
            int mid = 0;
            rc = mosquitto_publish(mosq, &mid, topic.c_str(), 0, nullptr, 1, true);
            if (rc != MOSQ_ERR_SUCCESS) {
                return describe(rc);
            }
            unacknowledged.insert(mid);
        }
        failed = loop_until([this] { return unacknowledged.empty(); });
        if (!failed.empty()) {
            return failed;
        }
        mosquitto_disconnect(mosq);
        // The DISCONNECT out; the broker's close ends the loop.
        loop_until([this] { return !mosquitto_want_write(mosq); });
        return "";
    }

    void run()
    {
        std::string outcome;
        mosq = mosquitto_new((settings.client_id + "-withdraw").c_str(), true, this);
        if (mosq == nullptr) {
            outcome = std::strerror(errno);
        } else {
            outcome = attempt();
            mosquitto_destroy(mosq);
        }
        std::lock_guard<std::mutex> lock(mutex);
        error = outcome;
        finished = true;
        changed.notify_all();
    }
};

}  // namespace

Withdrawn withdraw_device(const MqttSettings& settings, std::chrono::milliseconds budget)
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    auto w = std::make_shared<Withdraw>();
    w->settings = settings;
    w->topics = withdrawn_topics(settings);
    std::thread thread([w] { w->run(); });
    std::unique_lock<std::mutex> lock(w->mutex);
    const bool finished = w->changed.wait_for(lock, budget, [&] { return w->finished; });
    const std::string error = finished ? w->error : "no answer within " + std::to_string(budget.count() / 1000) + " s";
    lock.unlock();
    if (finished) {
        thread.join();
    } else {
        thread.detach();
    }
    Withdrawn result;
    const std::string what = "device " + settings.device_id + " from the MQTT broker at " + broker_address(settings);
    if (!error.empty()) {
        result.status = 1;
        result.message = "cannot withdraw " + what + ": " + error;
    } else {
        result.message = "withdrew " + what + ": emptied " + std::to_string(w->topics.size()) + " retained topics";
    }
    return result;
}

}  // namespace monitor
