// A fleet of simulated monitors on one mosquitto broker, each with its own
// device id: every device discovered, every state message received, all back
// after the broker restarts.
#include "broker_fixture.h"
#include "monitor_output.h"
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using testbroker::Broker;
using testbroker::Subscriber;
using testbroker::wait_until;
using testbroker::distinct;
using testutil::split_lines;

namespace {

// Each index from 0 to 49 is one monitor process and one device id, "fleet-0" to "fleet-49".
constexpr int kFleet = 50;

}  // namespace

TEST(MqttFleet, FiftyMonitorsOnOneBrokerAllDeliveredAndBackAfterARestart)
{
#ifndef TCS34725_HAVE_LIBMOSQUITTO
    GTEST_SKIP() << "this build has no MQTT: configure found no libmosquitto (install libmosquitto-dev)";
#endif
    if (auto missing = testbroker::missing_tools({"/usr/sbin/mosquitto", "mosquitto_sub", "mosquitto_pub"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    testbroker::BrokerOptions options;
    options.persistence = true;
    // The subscriber of the whole fleet's messages may fall behind on a busy
    // machine: the broker holds them all for it rather than the 1000 it
    // holds for a client by default, and drops none.
    options.extra = "max_queued_messages 0\n";
    Broker broker(options);
    // One subscriber session for all, kept by the broker across its restart.
    Subscriber sub(broker, "#", "fleet-subscriber");

    std::vector<std::unique_ptr<testutil::ChildProcess>> fleet;
    auto device = [](int i) { return "fleet-" + std::to_string(i); };
    auto availability = [&](int i) { return sub.payloads("tcs34725/" + device(i) + "/availability"); };
    auto onlines = [&](int i) {
        const auto a = availability(i);
        return static_cast<int>(std::count(a.begin(), a.end(), "online"));
    };
    for (int i = 0; i < kFleet; ++i) {
        // Five times real speed: a record a fifth of a second from each.
        fleet.push_back(std::make_unique<testutil::ChildProcess>(
            std::vector<std::string>{MONITOR_SIM_PATH, "--format", "jsonl", "--interval", "1"},
            std::map<std::string, std::string>{{"TCS_MQTT_URL", broker.url()},
                                               {"TCS_MQTT_DEVICE_ID", device(i)},
                                               {"TCS_PUBLISH_INTERVAL", "1"},
                                               {"TCS_SIM_TIME_SCALE", "5"}}));
    }
    auto all = [&](const std::function<bool(int)>& cond) {
        for (int i = 0; i < kFleet; ++i) {
            if (!cond(i)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(wait_until([&] { return all([&](int i) { return onlines(i) >= 1; }); }, 60s));
    broker.stop();
    broker.start();
    // Each back: what it printed until now delivered, and more after it.
    std::vector<std::size_t> printed;
    for (auto& m : fleet) {
        printed.push_back(split_lines(m->output_so_far()).size());
    }
    auto states = [&](int i) { return distinct(sub.payloads("tcs34725/" + device(i) + "/state")).size(); };
    ASSERT_TRUE(wait_until([&] { return all([&](int i) { return states(i) >= printed[i] + 2; }); }, 120s));
    EXPECT_TRUE(all([&](int i) { return onlines(i) >= 2; })) << "online again at the return";
    for (auto& m : fleet) {
        testbroker::signal_child(m->pid(), SIGINT);
    }
    std::vector<testutil::Outcome> outcomes;
    for (auto& m : fleet) {
        outcomes.push_back(m->finish());
    }
    ASSERT_TRUE(wait_until([&] { return all([&](int i) { return availability(i).back() == "offline"; }); }, 30s));

    std::set<std::string> unique_ids;
    for (int i = 0; i < kFleet; ++i) {
        SCOPED_TRACE(device(i));
        EXPECT_TRUE(outcomes[i].exited && outcomes[i].status == 0) << outcomes[i].err;
        const auto records = split_lines(outcomes[i].out);
        EXPECT_GE(records.size(), 3u);
        EXPECT_EQ(distinct(sub.payloads("tcs34725/" + device(i) + "/state")), records) << outcomes[i].err;
        // Discovered: each entity of each device once, under its own id.
        for (const char* config : {"sensor/%s/illuminance", "sensor/%s/color_temperature", "sensor/%s/color",
                                   "sensor/%s/clear",
                                   "binary_sensor/%s/saturated", "binary_sensor/%s/interrupt"}) {
            std::string topic = std::string("homeassistant/") + config + "/config";
            topic.replace(topic.find("%s"), 2, device(i));
            const auto configs = distinct(sub.payloads(topic));
            ASSERT_EQ(configs.size(), 1u) << topic;
            const auto id_at = configs[0].find("\"unique_id\":\"") + 13;
            unique_ids.insert(configs[0].substr(id_at, configs[0].find('"', id_at) - id_at));
        }
    }
    EXPECT_EQ(unique_ids.size(), static_cast<std::size_t>(6 * kFleet));
    EXPECT_EQ(broker.log().find("Outgoing messages are being dropped"), std::string::npos)
        << "the test's own subscriber fell behind the broker's queue";
}
