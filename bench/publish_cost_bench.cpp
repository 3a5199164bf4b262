// The cost of publishing: CPU time and peak RSS of the simulated monitor with
// MQTT at the default interval (to Debian's mosquitto on a loopback port)
// against the same monitor without, each run to the same board time.
//
// usage: publish_cost_bench [SECONDS [RUNS [MONITOR-WITHOUT]]]
//   default 20 s of real time, 3 runs; MONITOR-WITHOUT: the simulated monitor
//   of another build (e.g. one configured with -DTCS34725_MQTT=OFF) for the
//   run without MQTT, else this build's monitor with MQTT unset.
#include "broker_fixture.h"
#include "median.h"
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string without = argc > 3 ? argv[3] : MONITOR_SIM_PATH;
    // Ten times real speed: 65 acquisitions a second, a state message every
    // real second at the default interval of 10 s (board time).
    const std::string scale = "10";
    const std::string stop_ms = std::to_string(seconds * 10 * 1000);
    testbroker::Broker broker;
    struct Variant {
        const char* name;
        std::map<std::string, std::string> env;
    } variants[] = {
        {"without MQTT", {}},
        {"with MQTT, interval 10 s", {{"TCS_MQTT_URL", broker.url()}, {"TCS_MQTT_DEVICE_ID", "bench"}}},
    };
    double cpu[2] = {0, 0}, rss[2] = {0, 0};
    for (int v = 0; v < 2; ++v) {
        std::vector<double> cpus, rsss;
        for (int r = 0; r < runs; ++r) {
            auto env = variants[v].env;
            env["TCS_SIM_TIME_SCALE"] = scale;
            env["TCS_SIM_SIGINT_AT_MS"] = stop_ms;
            const auto outcome = testutil::run_process({v == 0 ? without : std::string(MONITOR_SIM_PATH)}, env);
            if (!outcome.exited || outcome.status != 0) {
                std::fprintf(stderr, "publish_cost_bench: the monitor failed: %s\n", outcome.err.c_str());
                return 1;
            }
            cpus.push_back(outcome.cpu_seconds);
            rsss.push_back(static_cast<double>(outcome.max_rss_kib));
        }
        cpu[v] = median(cpus);
        rss[v] = median(rsss);
        std::printf("%-26s CPU %.3f s in %d s (%.2f %%), peak RSS %.0f KiB (medians of %d runs)\n", variants[v].name,
                    cpu[v], seconds, 100.0 * cpu[v] / seconds, rss[v], runs);
    }
    std::printf("with/without: CPU %.2fx, peak RSS %.2fx (goal: within 1.2x)\n", cpu[1] / cpu[0], rss[1] / rss[0]);
    return 0;
}
