// The Prometheus text file read by Debian's node exporter: its textfile
// collector on a loopback port shows our metrics, with their types and the
// last interval's values.
#include "broker_fixture.h"
#include "process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

using namespace std::chrono_literals;
using testbroker::wait_until;
using testbroker::free_port;

namespace {

const char* const kNodeExporter = "/usr/bin/prometheus-node-exporter";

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

// The samples and types of the tcs34725_ families: "name{labels}" -> value,
// "TYPE name" -> type.
std::map<std::string, std::string> ours(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# TYPE tcs34725_", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            out["TYPE " + name] = type;
        } else if (line.rfind("tcs34725_", 0) == 0) {
            const auto space = line.rfind(' ');
            out[line.substr(0, space)] = line.substr(space + 1);
        } else if (line.rfind("node_textfile_scrape_error", 0) == 0) {
            out["scrape_error"] = line.substr(line.rfind(' ') + 1);
        }
    }
    return out;
}

}  // namespace

TEST(PrometheusTextfile, NodeExporterShowsTheLastIntervalWithTypes)
{
    if (access(kNodeExporter, X_OK) != 0) {
        GTEST_SKIP() << kNodeExporter << " is not installed (Debian package prometheus-node-exporter)";
    }
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool saturated;
        bool bus_failures;
    } cases[] = {
        {"a dim room", {{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"}}, false, false},
        {"full scale", {{"TCS_SIM_SCENE", "200,200,200,200"}}, true, false},
        {"a bus failing for 2 s", {{"TCS_SIM_FAULT_RATE", "1"}, {"TCS_SIM_FAULT_FROM_MS", "3000"}, {"TCS_SIM_FAULT_UNTIL_MS", "5000"}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testbroker::TempDir dir;
        const std::string file = dir.file("tcs34725.prom");
        std::map<std::string, std::string> env = {{"TCS_SIM_CLOCK", "virtual"},
                                                  {"TCS_SIM_SIGINT_AT_MS", "10000"},
                                                  {"TCS_PUBLISH_INTERVAL", "2"},
                                                  {"TCS_PROMETHEUS_TEXTFILE", file}};
        env.insert(c.env.begin(), c.env.end());
        const auto outcome = testutil::run_process({MONITOR_SIM_PATH}, env);
        ASSERT_TRUE(outcome.exited) << outcome.err;
        const std::string written = testbroker::read_file(file);
        ASSERT_FALSE(written.empty()) << outcome.err;
        EXPECT_EQ(written.find("NaN"), std::string::npos);

        const int port = free_port();
        testbroker::Spawned exporter({kNodeExporter, "--web.listen-address=127.0.0.1:" + std::to_string(port),
                                      "--collector.disable-defaults", "--collector.textfile",
                                      "--collector.textfile.directory=" + dir.path()},
                                     dir.file("exporter.log"));
        std::string metrics;
        ASSERT_TRUE(wait_until([&] { return !(metrics = get_metrics(port)).empty(); }, 20s))
            << testbroker::read_file(dir.file("exporter.log"));
        const auto seen = ours(metrics);
        const auto file_samples = ours(written);
        EXPECT_EQ(seen.at("scrape_error"), "0") << metrics;
        // What the file says is what Prometheus gets, sample for sample.
        for (const auto& [key, value] : file_samples) {
            ASSERT_TRUE(seen.count(key)) << key << "\n" << metrics;
            if (key.rfind("TYPE ", 0) == 0) {
                EXPECT_EQ(seen.at(key), value) << key;
            } else {
                EXPECT_DOUBLE_EQ(std::stod(seen.at(key)), std::stod(value)) << key;
            }
        }
        for (const char* channel : {"clear", "red", "green", "blue"}) {
            EXPECT_TRUE(seen.count(std::string("tcs34725_channel_counts{channel=\"") + channel + "\"}")) << channel;
        }
        EXPECT_EQ(seen.at("TYPE tcs34725_channel_counts"), "gauge");
        EXPECT_EQ(seen.at("TYPE tcs34725_saturated"), "gauge");
        EXPECT_EQ(seen.at("TYPE tcs34725_bus_failures_total"), "counter");
        EXPECT_EQ(seen.at("TYPE tcs34725_last_record_timestamp_seconds"), "gauge");
        EXPECT_EQ(seen.at("tcs34725_saturated"), c.saturated ? "1" : "0");
        // A saturated interval has no estimates at all.
        EXPECT_EQ(seen.count("tcs34725_illuminance_lux"), c.saturated ? 0u : 1u);
        EXPECT_EQ(seen.count("tcs34725_color_temperature_kelvin"), c.saturated ? 0u : 1u);
        if (!c.saturated) {
            EXPECT_EQ(seen.at("TYPE tcs34725_illuminance_lux"), "gauge");
            EXPECT_EQ(seen.at("TYPE tcs34725_color_temperature_kelvin"), "gauge");
            EXPECT_GT(std::stod(seen.at("tcs34725_illuminance_lux")), 0);
        }
        EXPECT_EQ(std::stod(seen.at("tcs34725_bus_failures_total")) > 0, c.bus_failures);
        const double stamp = std::stod(seen.at("tcs34725_last_record_timestamp_seconds"));
        EXPECT_NEAR(stamp, static_cast<double>(time(nullptr)), 600) << "seconds since the epoch";
        // No temporary file left behind.
        int files = 0;
        if (DIR* d = opendir(dir.path().c_str())) {
            while (const dirent* e = readdir(d)) {
                files += std::string(e->d_name).find(".tmp-") != std::string::npos;
            }
            closedir(d);
        }
        EXPECT_EQ(files, 0);
    }
}
