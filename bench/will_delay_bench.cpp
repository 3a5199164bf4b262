// How long after a monitor's last packet Debian's mosquitto publishes its will
// when the monitor hangs (SIGSTOP): for each keepalive, from the last byte the
// monitor sent (seen by a proxy in front of the broker) to the will's arrival
// at a subscriber. MQTT asks the broker to act after 1.5 keepalives; this is
// what the broker does.
//
// usage: will_delay_bench [RUNS [KEEPALIVE...]]   (default 3 runs of 5 10 20 60 s)
#include "broker_fixture.h"
#include "median.h"
#include "process.h"
#include "tcp_proxy.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    using namespace std::chrono;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<int> keepalives;
    for (int i = 2; i < argc; ++i) {
        keepalives.push_back(std::atoi(argv[i]));
    }
    if (keepalives.empty()) {
        keepalives = {5, 10, 20, 60};
    }
    std::printf("keepalive  will after the last packet (s), each run       median  in keepalives\n");
    for (const int keepalive : keepalives) {
        std::vector<double> delays;
        std::string each;
        for (int run = 0; run < runs; ++run) {
            testbroker::Broker broker;
            testnet::TcpProxy proxy(broker.port());
            const std::string topic = "tcs34725/will-bench/availability";
            testbroker::Subscriber sub(broker, topic);
            testutil::ChildProcess monitor({MONITOR_SIM_PATH}, {{"TCS_MQTT_URL", proxy.url()},
                                                                {"TCS_MQTT_DEVICE_ID", "will-bench"},
                                                                {"TCS_MQTT_KEEPALIVE", std::to_string(keepalive)},
                                                                {"TCS_HA_DISCOVERY", "off"},
                                                                {"TCS_PUBLISH_INTERVAL", "1"}});
            if (!testbroker::wait_until([&] { return sub.count(topic) >= 1; }, seconds(20))) {
                std::fprintf(stderr, "will_delay_bench: the monitor never said online\n");
                return 1;
            }
            // A little into its run, at a phase of the broker's clock that
            // changes from run to run.
            std::this_thread::sleep_for(milliseconds(1000 + 530 * run));
            testbroker::signal_child(monitor.pid(), SIGSTOP);
            if (!testbroker::wait_until([&] { return sub.count(topic) >= 2; }, seconds(3 * keepalive + 30))) {
                std::fprintf(stderr, "will_delay_bench: no will within %d s\n", 3 * keepalive + 30);
                return 1;
            }
            const double delay = duration<double>(steady_clock::now() - proxy.last_from_client()).count();
            delays.push_back(delay);
            char text[32];
            std::snprintf(text, sizeof text, " %.1f", delay);
            each += text;
            testbroker::signal_child(monitor.pid(), SIGKILL);
        }
        std::printf("%5d s    %-44s %6.1f  %.2f\n", keepalive, each.c_str(), median(delays),
                    median(delays) / keepalive);
        std::fflush(stdout);
    }
    return 0;
}
