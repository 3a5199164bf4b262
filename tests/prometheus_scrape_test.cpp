// Debian's Prometheus server scraping the monitor's /metrics: the target is
// up, and what it stored is what the records say.
#include "http_fixture.h"
#include "json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;
using testbroker::wait_until;

namespace {

const char* const kPrometheus = "/usr/bin/prometheus";

// The first sample's value of an instant query, through the HTTP API.
std::optional<double> query(int port, const std::string& expression, std::string& seen)
{
    std::string encoded;
    for (unsigned char c : expression) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        encoded += std::isalnum(c) || c == '_' ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    const testhttp::Response r = testhttp::get(port, "/api/v1/query?query=" + encoded);
    seen = r.body;
    const auto json = testjson::parse(r.body);
    if (r.status != 200 || !json || (*json)["status"].string != "success") {
        return std::nullopt;
    }
    const auto& result = (*json)["data"]["result"];
    if (result.array.empty() || result.array[0]["value"].array.size() != 2) {
        return std::nullopt;
    }
    return std::stod(result.array[0]["value"].array[1].string);
}

}  // namespace

TEST(PrometheusScrape, DebiansPrometheusStoresWhatTheRecordsSay)
{
#ifndef TCS34725_HAVE_LIBMICROHTTPD
    GTEST_SKIP() << "this build has no web server: configure found no libmicrohttpd (install libmicrohttpd-dev)";
#endif
    if (access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << kPrometheus << " is not installed (Debian package prometheus)";
    }
    // A fixed scene: every record the same, whichever Prometheus scraped.
    testhttp::Monitor monitor({{"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"},
                               {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
                               {"TCS_SIM_TIME_SCALE", "10"},
                               {"TCS_PUBLISH_INTERVAL", "1"}});
    ASSERT_TRUE(monitor.wait_serving());
    const auto latest = monitor.wait_record();
    ASSERT_TRUE(latest);
    const auto record = testjson::parse(*latest);
    ASSERT_TRUE(record);

    testbroker::TempDir dir;
    const int port = testbroker::free_port();
    testbroker::write_file(dir.file("prometheus.yml"),
                           "global:\n"
                           "  scrape_interval: 1s\n"
                           "  scrape_timeout: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: tcs34725\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:" + std::to_string(monitor.port()) + "']\n"
                           "        labels:\n"
                           "          room: test\n");
    testbroker::Spawned prometheus({kPrometheus, "--config.file=" + dir.file("prometheus.yml"),
                                    "--storage.tsdb.path=" + dir.file("data"),
                                    "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                   dir.file("prometheus.log"));
    std::string seen;
    ASSERT_TRUE(wait_until([&] { return query(port, "up{job=\"tcs34725\",room=\"test\"}", seen) == 1.0; }, 60s))
        << seen << "\n" << testbroker::read_file(dir.file("prometheus.log"));

    const struct {
        const char* expression;
        double want;
    } stored[] = {
        {"tcs34725_illuminance_lux", (*record)["illuminance_lx"].number},
        {"tcs34725_color_temperature_kelvin", (*record)["cct_k"].number},
        {"tcs34725_channel_counts{channel=\"clear\"}", (*record)["clear"].number},
        {"tcs34725_channel_counts{channel=\"blue\"}", (*record)["blue"].number},
        {"tcs34725_saturated", 0},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(s.expression);
        std::optional<double> value;
        ASSERT_TRUE(wait_until([&] { return (value = query(port, s.expression, seen)).has_value(); }, 20s)) << seen;
        EXPECT_DOUBLE_EQ(*value, s.want);
    }
    // The server's own counters come along: this scrape's requests among them.
    std::optional<double> answered;
    ASSERT_TRUE(wait_until(
        [&] { return (answered = query(port, "tcs34725_http_requests_total{code=\"200\"}", seen)).value_or(0) > 0; },
        20s))
        << seen;
}
