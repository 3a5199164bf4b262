// A fleet of simulated monitors on one mosquitto broker at QoS 1: the state
// messages per second the broker takes from them with none lost, and the
// delay from a record's time to its receipt by a subscriber (median, 99th
// percentile).
//
// usage: fleet_bench [MONITORS [SECONDS]]   (default 100 monitors for 20 s)
#include "broker_fixture.h"
#include "median.h"
#include "monitor_output.h"
#include "process.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

// "2026-12-21T21:52:59.000Z" as seconds since the epoch.
double iso_seconds(const std::string& text)
{
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7) {
        return -1;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int monitors = argc > 1 ? std::atoi(argv[1]) : 100;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    testbroker::Broker broker;
    // Receipt time (ns), topic, payload.
    const std::string received = broker.dir().file("received.txt");
    testbroker::Spawned sub({"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-q",
                             "1", "-F", "%U %t %p", "-t", "tcs34725/+/state"},
                            received);
    testbroker::wait_until([&] { return broker.connection_attempts() >= 1; }, std::chrono::seconds(10));

    std::vector<std::unique_ptr<testutil::ChildProcess>> fleet;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < monitors; ++i) {
        testutil::ChildOutput output;
        output.file = broker.dir().file("records-" + std::to_string(i) + ".jsonl");
        testbroker::write_file(output.file, "");
        // Real time, a record at each 0.2 s boundary: 5 a second from each.
        fleet.push_back(std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{MONITOR_SIM_PATH, "--format", "jsonl", "--interval", "0.2"},
            std::map<std::string, std::string>{{"TCS_MQTT_URL", broker.url()},
                                               {"TCS_MQTT_DEVICE_ID", "fleet-" + std::to_string(i)},
                                               {"TCS_HA_DISCOVERY", "off"},
                                               {"TCS_PUBLISH_INTERVAL", "0.2"}},
            output));
        if (fleet.back()->pid() <= 0) {
            std::fprintf(stderr, "fleet_bench: cannot start monitor %d\n", i);
            return 1;
        }
    }
    // The run's own length, not a wait for an outcome.
    const auto until = start + std::chrono::seconds(seconds);
    testbroker::wait_until([&] { return std::chrono::steady_clock::now() >= until; },
                           std::chrono::seconds(seconds + 1));
    for (auto& m : fleet) {
        testbroker::signal_child(m->pid(), SIGINT);
    }
    for (auto& m : fleet) {
        m->finish();
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Every record printed, by device, against what the subscriber got.
    std::map<std::string, std::set<std::string>> printed;
    std::size_t printed_total = 0;
    for (int i = 0; i < monitors; ++i) {
        for (const auto& line : testutil::split_lines(testbroker::read_file(broker.dir().file("records-" + std::to_string(i) +
                                                                                 ".jsonl")))) {
            printed["tcs34725/fleet-" + std::to_string(i) + "/state"].insert(line);
            ++printed_total;
        }
    }
    // Until the last message is in, or a quiet second.
    std::size_t seen_lines = 0;
    testbroker::wait_until(
        [&] {
            const std::size_t n = testutil::split_lines(testbroker::read_file(received)).size();
            const bool done = n >= printed_total;
            seen_lines = n;
            return done;
        },
        std::chrono::seconds(10));
    sub.end();
    std::vector<double> delays;
    std::map<std::string, std::set<std::string>> got;
    std::size_t messages = 0;
    for (const auto& line : testutil::split_lines(testbroker::read_file(received))) {
        const auto a = line.find(' '), b = line.find(' ', a + 1);
        const double at = std::stod(line.substr(0, a));
        const std::string topic = line.substr(a + 1, b - a - 1), payload = line.substr(b + 1);
        ++messages;
        if (!got[topic].insert(payload).second) {
            continue;
        }
        const auto t = payload.find("\"time\":\"");
        const double record_time = iso_seconds(payload.substr(t + 8, 24));
        if (record_time > 0) {
            delays.push_back((at - record_time) * 1000.0);
        }
    }
    std::size_t lost = 0;
    for (const auto& [topic, records] : printed) {
        for (const auto& r : records) {
            lost += got[topic].count(r) == 0;
        }
    }
    std::sort(delays.begin(), delays.end());
    const double p99 = delays.empty() ? 0 : delays[static_cast<std::size_t>(0.99 * (delays.size() - 1))];
    std::printf("%d monitors, %.1f s: %zu records printed, %zu messages received (%.0f per second), %zu lost\n",
                monitors, took, printed_total, messages, messages / took, lost);
    std::printf("delay from the record's time to its receipt: median %.1f ms, 99th percentile %.1f ms\n",
                median(delays), p99);
    (void)seen_lines;
    return lost == 0 ? 0 : 1;
}
