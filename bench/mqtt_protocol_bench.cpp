// MQTT 5 against MQTT 3.1.1 for the monitor's traffic: the bytes each way per
// state message and the monitor's CPU time, over a proxy in front of Debian's
// mosquitto (for 3.1.1 the proxy refuses MQTT 5 as an older broker does, so
// the monitor falls back), and how long the fallback's extra connect takes.
//
// usage: mqtt_protocol_bench [SECONDS [RUNS]]   (default 10 s of real time, 3 runs)
#include "broker_fixture.h"
#include "median.h"
#include "process.h"
#include "tcp_proxy.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace std::chrono;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("protocol   up B/message  down B/message  CPU s  connects  first to last connect (ms)\n");
    for (const bool mqtt5 : {true, false}) {
        std::vector<double> up, down, cpu, fallback;
        double connects = 0;
        for (int run = 0; run < runs; ++run) {
            testbroker::Broker broker;
            testnet::TcpProxy proxy(broker.port());
            proxy.refuse_mqtt5(!mqtt5);
            testbroker::Subscriber sub(broker, "tcs34725/protocol/state");
            // Ten times real speed with a record each second of board time:
            // ten state messages a real second, discovery off.
            const auto outcome = testutil::run_process(
                {MONITOR_SIM_PATH}, {{"TCS_MQTT_URL", proxy.url()},
                                     {"TCS_MQTT_DEVICE_ID", "protocol"},
                                     {"TCS_HA_DISCOVERY", "off"},
                                     {"TCS_PUBLISH_INTERVAL", "1"},
                                     {"TCS_SIM_TIME_SCALE", "10"},
                                     {"TCS_SIM_SIGINT_AT_MS", std::to_string(seconds * 10 * 1000)}});
            if (!outcome.exited || outcome.status != 0) {
                std::fprintf(stderr, "mqtt_protocol_bench: the monitor failed: %s\n", outcome.err.c_str());
                return 1;
            }
            testbroker::wait_until([&] { return sub.count("tcs34725/protocol/state") >= seconds * 10 - 2; },
                                   std::chrono::seconds(10));
            const double messages = sub.count("tcs34725/protocol/state");
            if (messages == 0) {
                std::fprintf(stderr, "mqtt_protocol_bench: no state message arrived\n");
                return 1;
            }
            up.push_back(proxy.bytes_from_clients() / messages);
            down.push_back(proxy.bytes_to_clients() / messages);
            cpu.push_back(outcome.cpu_seconds);
            const auto at = proxy.accepted();
            connects += static_cast<double>(at.size()) / runs;
            fallback.push_back(duration<double, std::milli>(at.back() - at.front()).count());
        }
        std::printf("%-9s  %12.1f  %14.1f  %5.3f  %8.1f  %.1f\n", mqtt5 ? "MQTT 5" : "MQTT 3.1.1", median(up),
                    median(down), median(cpu), connects, median(fallback));
    }
    return 0;
}
