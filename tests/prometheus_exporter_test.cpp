// The Prometheus text file read by Debian's node exporter: its textfile
// collector on a loopback port shows our metrics, with their types, the
// latest interval's values and one series per device; run as another user
// than the monitor (where the test may switch users), it reads a file that a
// monitor under umask 077 wrote; and a stop takes the series away.
#include "broker_fixture.h"
#include "process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;
using testbroker::wait_until;
using testbroker::free_port;

namespace {

const char* const kNodeExporter = "/usr/bin/prometheus-node-exporter";
const char* const kSetpriv = "/usr/bin/setpriv";

using Samples = std::map<std::string, std::string>;

// GET /metrics over HTTP/1.0; empty when nothing answers.
std::string get_metrics(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                response.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    close(fd);
    const auto body = response.find("\r\n\r\n");
    return response.rfind("HTTP/1.", 0) == 0 && body != std::string::npos ? response.substr(body + 4) : "";
}

// "name{b="2",a="1"}" as "name{a="1",b="2"}": the exporter sorts the labels.
// (No label value here holds a comma.)
std::string canonical(const std::string& sample)
{
    const auto open = sample.find('{');
    if (open == std::string::npos) {
        return sample;
    }
    std::vector<std::string> labels;
    std::istringstream in(sample.substr(open + 1, sample.size() - open - 2));
    for (std::string label; std::getline(in, label, ',');) {
        labels.push_back(label);
    }
    std::sort(labels.begin(), labels.end());
    std::string out = sample.substr(0, open + 1);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out += (i ? "," : "") + labels[i];
    }
    return out + "}";
}

// The samples and types of the tcs34725_ families: "name{labels}" -> value,
// "TYPE name" -> type.
Samples ours(const std::string& text)
{
    Samples out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# TYPE tcs34725_", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            out["TYPE " + name] = type;
        } else if (line.rfind("tcs34725_", 0) == 0) {
            const auto space = line.rfind(' ');
            out[canonical(line.substr(0, space))] = line.substr(space + 1);
        } else if (line.rfind("node_textfile_scrape_error", 0) == 0) {
            out["scrape_error"] = line.substr(line.rfind(' ') + 1);
        }
    }
    return out;
}

// A sample of one device: "name{device="id"}" or with more labels.
std::string key(const std::string& name, const std::string& device, const std::string& more = "")
{
    return canonical(name + "{device=\"" + device + "\"" + (more.empty() ? "" : "," + more) + "}");
}

double value_of(const Samples& s, const std::string& k, double otherwise = -1)
{
    const auto it = s.find(k);
    return it == s.end() ? otherwise : std::stod(it->second);
}

// The node exporter over one directory, with the textfile collector only; as
// the user nobody where this test runs as root, as the packaged exporter runs
// as a user of its own.
class Exporter {
public:
    explicit Exporter(const testbroker::TempDir& dir) : dir_(dir), port_(free_port())
    {
        std::vector<std::string> argv;
        if (geteuid() == 0 && access(kSetpriv, X_OK) == 0) {
            argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
            other_user_ = true;
        }
        argv.insert(argv.end(), {kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + dir.path()});
        process_ = std::make_unique<testbroker::Spawned>(argv, dir.file("exporter.log"));
    }
    // The metrics once it answers; empty if it never did.
    std::string scrape()
    {
        std::string metrics;
        wait_until([&] { return !(metrics = get_metrics(port_)).empty(); }, 20s);
        return metrics;
    }
    std::string log() const { return testbroker::read_file(dir_.file("exporter.log")); }
    bool other_user() const { return other_user_; }

private:
    const testbroker::TempDir& dir_;
    int port_;
    bool other_user_ = false;
    std::unique_ptr<testbroker::Spawned> process_;
};

// A directory the exporter's user can read, as the collector's directory is.
void open_to_all(const testbroker::TempDir& dir) { chmod(dir.path().c_str(), 0755); }

// A simulated monitor writing file as device, ten times faster than real
// time, started under umask 077 as the packaged service runs.
std::unique_ptr<testutil::ChildProcess> start_monitor(const std::string& file, const std::string& device,
                                                      const std::map<std::string, std::string>& more)
{
    std::map<std::string, std::string> env = {{"TCS_SIM_TIME_SCALE", "10"},
                                              {"TCS_PUBLISH_INTERVAL", "1"},
                                              {"TCS_MQTT_DEVICE_ID", device},
                                              {"TCS_PROMETHEUS_TEXTFILE", file}};
    env.insert(more.begin(), more.end());
    const mode_t mask = umask(077);
    auto monitor = std::make_unique<testutil::ChildProcess>(std::vector<std::string>{MONITOR_SIM_PATH}, env);
    umask(mask);
    return monitor;
}

int leftovers(const testbroker::TempDir& dir)
{
    int files = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (const dirent* e = readdir(d)) {
            files += std::string(e->d_name).find(".tmp") != std::string::npos;
        }
        closedir(d);
    }
    return files;
}

#define SKIP_WITHOUT_NODE_EXPORTER()                                                                           \
    do {                                                                                                       \
        if (access(kNodeExporter, X_OK) != 0) {                                                                \
            GTEST_SKIP() << kNodeExporter << " is not installed (Debian package prometheus-node-exporter)";     \
        }                                                                                                      \
    } while (0)

}  // namespace

// Each case runs until its file shows what it is about, then the monitor is
// held still (SIGSTOP) while the node exporter reads the file, and stopped
// with SIGINT: the file goes, and the series with it.
TEST(PrometheusTextfile, NodeExporterShowsTheLatestIntervalWithTypes)
{
    SKIP_WITHOUT_NODE_EXPORTER();
    const std::string d = "bench-1";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::function<bool(const Samples&)> ready;  // on the file's samples
        std::function<void(const Samples&)> check;  // on the exporter's
    } cases[] = {
        {"a dim room",
         {{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"}},
         [&](const Samples& s) { return value_of(s, key("tcs34725_up", d)) == 1; },
         [&](const Samples& s) {
             EXPECT_EQ(value_of(s, key("tcs34725_saturated", d)), 0);
             EXPECT_GT(value_of(s, key("tcs34725_illuminance_lux", d)), 0);
             EXPECT_GT(value_of(s, key("tcs34725_color_temperature_kelvin", d)), 0);
             EXPECT_EQ(value_of(s, key("tcs34725_gain", d)), 60);
             EXPECT_EQ(s.at(key("tcs34725_integration_seconds", d)), "0.1536");
             EXPECT_EQ(value_of(s, key("tcs34725_bus_failures_total", d)), 0);
         }},
        {"full scale",
         {{"TCS_SIM_SCENE", "200,200,200,200"}},
         [&](const Samples& s) { return value_of(s, key("tcs34725_up", d)) == 1; },
         [&](const Samples& s) {
             EXPECT_EQ(value_of(s, key("tcs34725_saturated", d)), 1);
             // A saturated interval has no estimates at all.
             EXPECT_EQ(s.count(key("tcs34725_illuminance_lux", d)), 0u);
             EXPECT_EQ(s.count(key("tcs34725_color_temperature_kelvin", d)), 0u);
             EXPECT_EQ(s.count(key("tcs34725_channel_counts", d, "channel=\"clear\"")), 1u);
         }},
        // Some 20 acquisitions fail in 3 s, each counted: records again
        // after it show the whole count.
        {"a bus failing for 3 s",
         {{"TCS_SIM_FAULT_RATE", "1"}, {"TCS_SIM_FAULT_FROM_MS", "3000"}, {"TCS_SIM_FAULT_UNTIL_MS", "6000"}},
         [&](const Samples& s) {
             return value_of(s, key("tcs34725_up", d)) == 1 && value_of(s, key("tcs34725_bus_failures_total", d)) >= 10;
         },
         [&](const Samples& s) {
             // 3 s of acquisitions of at least 154 ms: 20 on the native
             // build, fewer where an emulator's own time adds to each.
             EXPECT_LE(value_of(s, key("tcs34725_bus_failures_total", d)), 22);
             EXPECT_GT(value_of(s, key("tcs34725_illuminance_lux", d)), 0);
         }},
        // While the bus is dead no value is shown as if it were current.
        {"a bus that died",
         {{"TCS_SIM_FAULT_RATE", "1"}, {"TCS_SIM_FAULT_FROM_MS", "3000"}},
         [&](const Samples& s) {
             return value_of(s, key("tcs34725_up", d)) == 0 &&
                    s.count(key("tcs34725_last_record_timestamp_seconds", d)) == 1;
         },
         [&](const Samples& s) {
             for (const char* gone : {"tcs34725_illuminance_lux", "tcs34725_color_temperature_kelvin",
                                      "tcs34725_saturated", "tcs34725_gain", "tcs34725_integration_seconds"}) {
                 EXPECT_EQ(s.count(key(gone, d)), 0u) << gone;
             }
             EXPECT_EQ(s.count(key("tcs34725_channel_counts", d, "channel=\"clear\"")), 0u);
             EXPECT_GT(value_of(s, key("tcs34725_bus_failures_total", d)), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testbroker::TempDir dir;
        open_to_all(dir);
        const std::string file = dir.file("tcs34725.prom");
        auto monitor = start_monitor(file, d, c.env);
        Samples in_file;
        ASSERT_TRUE(wait_until([&] { return c.ready(in_file = ours(testbroker::read_file(file))); }, 30s))
            << testbroker::read_file(file) << monitor->output_so_far();
        testbroker::signal_child(monitor->pid(), SIGSTOP);
        ASSERT_TRUE(monitor->wait_until_stopped());
        const std::string written = testbroker::read_file(file);
        EXPECT_EQ(written.find("NaN"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "written under umask 077";

        Exporter exporter(dir);
        const std::string metrics = exporter.scrape();
        ASSERT_FALSE(metrics.empty()) << exporter.log();
        const auto seen = ours(metrics);
        EXPECT_EQ(seen.at("scrape_error"), "0") << (exporter.other_user() ? "read as nobody\n" : "") << metrics
                                                << exporter.log();
        // What the file says is what Prometheus gets, sample for sample.
        for (const auto& [k, value] : ours(written)) {
            ASSERT_TRUE(seen.count(k)) << k << "\n" << metrics;
            if (k.rfind("TYPE ", 0) == 0) {
                EXPECT_EQ(seen.at(k), value) << k;
            } else {
                EXPECT_DOUBLE_EQ(std::stod(seen.at(k)), std::stod(value)) << k;
            }
        }
        EXPECT_EQ(seen.at("TYPE tcs34725_up"), "gauge");
        EXPECT_EQ(seen.at("TYPE tcs34725_bus_failures_total"), "counter");
        EXPECT_EQ(seen.at("TYPE tcs34725_last_record_timestamp_seconds"), "gauge");
        const double stamp = value_of(seen, key("tcs34725_last_record_timestamp_seconds", d));
        EXPECT_NEAR(stamp, static_cast<double>(time(nullptr)), 600) << "seconds since the epoch";
        c.check(seen);

        monitor->resume();
        testbroker::signal_child(monitor->pid(), SIGINT);
        const auto outcome = monitor->finish();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "the file outlived a clean stop";
        EXPECT_EQ(leftovers(dir), 0) << "a temporary file was left";
        EXPECT_EQ(ours(exporter.scrape()).count(key("tcs34725_up", d)), 0u) << "the series outlived the stop";
    }
}

// Two monitors on one host, two files in one collector directory: two
// series, which the collector takes together.
TEST(PrometheusTextfile, TwoMonitorsOnOneHostAreTwoSeries)
{
    SKIP_WITHOUT_NODE_EXPORTER();
    testbroker::TempDir dir;
    open_to_all(dir);
    auto hall = start_monitor(dir.file("hall.prom"), "hall", {});
    auto kitchen = start_monitor(dir.file("kitchen.prom"), "kitchen", {{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"}});
    ASSERT_TRUE(wait_until(
        [&] {
            return testbroker::read_file(dir.file("hall.prom")).find("tcs34725_channel_counts") != std::string::npos &&
                   testbroker::read_file(dir.file("kitchen.prom")).find("tcs34725_channel_counts") != std::string::npos;
        },
        30s));
    Exporter exporter(dir);
    const std::string metrics = exporter.scrape();
    const auto seen = ours(metrics);
    EXPECT_EQ(seen.at("scrape_error"), "0") << metrics << exporter.log();
    for (const char* device : {"hall", "kitchen"}) {
        EXPECT_EQ(value_of(seen, key("tcs34725_up", device)), 1) << device << "\n" << metrics;
        EXPECT_EQ(seen.count(key("tcs34725_channel_counts", device, "channel=\"clear\"")), 1u) << device;
    }
    EXPECT_EQ(exporter.log().find("collected before"), std::string::npos) << exporter.log();
    for (auto* monitor : {hall.get(), kitchen.get()}) {
        testbroker::signal_child(monitor->pid(), SIGINT);
        EXPECT_EQ(monitor->finish().status, 0);
    }
}
