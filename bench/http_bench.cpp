// The web server's cost to the monitor, on the simulated board at real speed:
//
// 1. Load: 1000 requests a second for 10 s (each on a connection of its own,
//    spread over the page, /metrics and the API) while the monitor prints
//    its lines: the line period against the integration time (target: within
//    1 %), and how the requests fared.
// 2. Cost: the monitor with the server, a scrape a second and ten event
//    streams open, against the monitor without a server, over the same time:
//    CPU time (target: at most 1.1 times) and peak RSS.
//
//   http_bench [SECONDS [RUNS [SCALE]]]
//     the cost's runs: default 60 s, 3 of each, the board at real speed
//     (SCALE 10: ten times as fast, as bench/publish_cost_bench runs it)
//
// The page's first load in a browser: bench/web_page_bench.
#include "http_fixture.h"
#include "median.h"
#include "monitor_output.h"
#include "process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kIntegrationMs = 153.6;

struct Load {
    std::atomic<int> sent{0}, answered{0}, failed{0};
    std::mutex mutex;
    std::vector<double> latencies_ms;
};

// threads x rate requests a second for duration, each paced to its own clock.
void make_load(int port, Load& load, int threads, int per_thread_rate, std::chrono::seconds duration)
{
    const char* const targets[] = {"/metrics", "/api/latest", "/", "/api/records?limit=10", "/app.js"};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const auto step = std::chrono::microseconds(1000000 / per_thread_rate);
            const int total = per_thread_rate * static_cast<int>(duration.count());
            std::vector<double> mine;
            for (int i = 0; i < total; ++i) {
                std::this_thread::sleep_until(start + step * i + std::chrono::microseconds(t * 1000000 / (threads * per_thread_rate)));
                const auto before = Clock::now();
                const testhttp::Response r = testhttp::get(port, targets[(i + t) % 5]);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                ++load.sent;
                if (r.status == 200 || r.status == 404) {
                    ++load.answered;
                } else {
                    ++load.failed;
                }
            }
            std::lock_guard<std::mutex> lock(load.mutex);
            load.latencies_ms.insert(load.latencies_ms.end(), mine.begin(), mine.end());
        });
    }
    for (auto& w : workers) {
        w.join();
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The mean line period of the stamps within [from, to].
double period_ms(const std::vector<Clock::time_point>& stamps, Clock::time_point from, Clock::time_point to,
                 std::size_t& lines)
{
    std::vector<Clock::time_point> within;
    for (const auto& s : stamps) {
        if (s >= from && s <= to) {
            within.push_back(s);
        }
    }
    lines = within.size();
    if (within.size() < 3) {
        return 0;
    }
    return std::chrono::duration<double, std::milli>(within.back() - within.front()).count() / (within.size() - 1);
}

bool line_period_under_load()
{
    const int port = testbroker::free_port();
    // 1 s to settle, 10 s without load, 10 s of load, 2 s after.
    testutil::ChildProcess monitor({MONITOR_SIM_PATH, "--listen=127.0.0.1:" + std::to_string(port)},
                                   {{"TCS_SIM_SIGINT_AT_MS", "24000"}});
    std::vector<Clock::time_point> stamps;
    Load load;
    Clock::time_point quiet_start, load_start, load_end;
    std::thread loader([&] {
        testbroker::wait_until([&] { return testhttp::get(port, "/metrics").status == 200; }, 10s);
        std::this_thread::sleep_for(1s);
        quiet_start = Clock::now();
        std::this_thread::sleep_for(10s);
        load_start = Clock::now();
        make_load(port, load, 4, 250, 10s);
        load_end = Clock::now();
    });
    const auto outcome = monitor.finish([&](int, const std::string& out) {
        const std::size_t done = testutil::count_measurement_lines(out);
        while (stamps.size() < done) {
            stamps.push_back(Clock::now());
        }
    });
    loader.join();
    std::size_t quiet_lines = 0, loaded_lines = 0;
    const double quiet = period_ms(stamps, quiet_start, load_start, quiet_lines);
    const double loaded = period_ms(stamps, load_start, load_end, loaded_lines);
    if (!outcome.exited || quiet == 0 || loaded == 0) {
        std::fprintf(stderr, "http_bench: the monitor stopped early: %s\n", outcome.err.c_str());
        return false;
    }
    const double seconds = std::chrono::duration<double>(load_end - load_start).count();
    std::printf("load: %d requests in %.2f s (%.0f a second), %d answered, %d failed; latency median %.2f ms, "
                "99th percentile %.2f ms\n",
                load.sent.load(), seconds, load.sent.load() / seconds, load.answered.load(), load.failed.load(),
                percentile(load.latencies_ms, 0.5), percentile(load.latencies_ms, 0.99));
    const double ratio = loaded / kIntegrationMs;
    std::printf("line period: %.3f ms without load (%zu lines), %.3f ms under it (%zu lines); integration %.1f ms; "
                "under load / integration %.4f (target <= 1.01), under load / without %.4f\n",
                quiet, quiet_lines, loaded, loaded_lines, kIntegrationMs, ratio, loaded / quiet);
    std::printf("monitor CPU over the whole run: %.3f s, peak RSS %ld KiB\n", outcome.cpu_seconds, outcome.max_rss_kib);
    return ratio <= 1.01 && load.failed.load() == 0;
}

struct Cost {
    double cpu_s = 0;
    long rss_kib = 0;
    int scrapes = 0;
    int records_streamed = 0;
};

enum class Variant { Without, TextFile, ServerAlone, ServerWithClients };

// The monitor for seconds of real time, its board scale times as fast, at
// the default interval (10 s of board time), as the variant has it: with
// the server and its clients (a scrape a second of real time on a
// connection kept open, as Prometheus keeps it, and ten event streams), or
// without.
Cost run_for(int seconds, int scale, Variant variant, const std::string& scratch)
{
    const int port = testbroker::free_port();
    std::vector<std::string> argv{MONITOR_SIM_PATH};
    std::map<std::string, std::string> env{{"TCS_SIM_SIGINT_AT_MS", std::to_string(seconds * scale * 1000)},
                                           {"TCS_SIM_TIME_SCALE", std::to_string(scale)}};
    if (variant == Variant::ServerAlone || variant == Variant::ServerWithClients) {
        argv.push_back("--listen=127.0.0.1:" + std::to_string(port));
    }
    if (variant == Variant::TextFile) {
        env["TCS_PROMETHEUS_TEXTFILE"] = scratch + "/tcs34725.prom";
    }
    testutil::ChildOutput output;
    output.file = "/dev/null";
    testutil::ChildProcess monitor(argv, env, output);
    Cost cost;
    std::thread clients;
    if (variant == Variant::ServerWithClients) {
        clients = std::thread([&] {
            testbroker::wait_until([&] { return testhttp::get(port, "/metrics").status == 200; }, 10s);
            std::vector<std::unique_ptr<testhttp::Connection>> streams;
            for (int i = 0; i < 10; ++i) {
                streams.push_back(std::make_unique<testhttp::Connection>(port));
                streams.back()->send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
                streams.back()->read_response(2s, true);
            }
            std::vector<std::string> texts(streams.size());
            auto scraper = std::make_unique<testhttp::Connection>(port);
            const auto start = Clock::now();
            for (int i = 1;; ++i) {
                if (!scraper->send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") ||
                    scraper->read_response(2s).status != 200) {
                    break;  // the monitor has stopped
                }
                ++cost.scrapes;
                for (std::size_t k = 0; k < streams.size(); ++k) {
                    texts[k] += streams[k]->read_some(0ms);
                    for (const auto& e : testhttp::take_events(texts[k])) {
                        cost.records_streamed += e.event == "record";
                    }
                }
                std::this_thread::sleep_until(start + std::chrono::seconds(i));
            }
        });
    }
    const auto outcome = monitor.finish();
    if (clients.joinable()) {
        clients.join();
    }
    cost.cpu_s = outcome.cpu_seconds;
    cost.rss_kib = outcome.max_rss_kib;
    return cost;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int scale = argc > 3 ? std::atoi(argv[3]) : 1;
    const bool load_ok = line_period_under_load();

    testbroker::TempDir scratch;
    const struct {
        Variant variant;
        const char* name;
    } variants[] = {
        {Variant::Without, "without a server"},
        {Variant::TextFile, "records on, no server (the text file)"},
        {Variant::ServerAlone, "the server, no client"},
        {Variant::ServerWithClients, "the server, a scrape a second, 10 event streams"},
    };
    double cpu[4] = {}, rss[4] = {};
    std::vector<std::vector<double>> cpus(4), rsss(4);
    int scrapes = 0, streamed = 0;
    // Runs of each variant in turn, so that the machine's other work falls
    // on all of them alike.
    for (int run = 0; run < runs; ++run) {
        for (int v = 0; v < 4; ++v) {
            const Cost cost = run_for(seconds, scale, variants[v].variant, scratch.path());
            cpus[v].push_back(cost.cpu_s);
            rsss[v].push_back(static_cast<double>(cost.rss_kib));
            scrapes += cost.scrapes;
            streamed += cost.records_streamed;
        }
    }
    std::printf("cost over %d s of real time, the board %d times as fast, medians of %d runs:\n", seconds, scale,
                runs);
    for (int v = 0; v < 4; ++v) {
        cpu[v] = median(cpus[v]);
        rss[v] = median(rsss[v]);
        std::printf("  %-50s CPU %.4f s (%.3f %% of a core), peak RSS %.0f KiB\n", variants[v].name, cpu[v],
                    100.0 * cpu[v] / seconds, rss[v]);
    }
    std::printf("  (%d scrapes, %d records streamed in all)\n", scrapes, streamed);
    const double ratio = cpu[3] / cpu[0];
    std::printf("with the server and its clients / without a server: CPU %.3fx (target <= 1.1); against records on "
                "without a server %.3fx; peak RSS +%.0f KiB\n",
                ratio, cpu[3] / cpu[1], rss[3] - rss[0]);
    const bool met = load_ok && ratio <= 1.1;
    std::printf("%s\n", met ? "all targets met" : "TARGET MISSED");
    return met ? 0 : 1;
}
