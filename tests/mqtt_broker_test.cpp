// The monitor's MQTT publishing against Debian's mosquitto broker on a
// loopback port, with mosquitto_sub as the client: what Home Assistant and
// other subscribers see.
#include "broker_fixture.h"
#include "json.h"
#include "monitor_output.h"
#include "process.h"
#include "tcp_proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using testbroker::Broker;
using testbroker::BrokerOptions;
using testbroker::Subscriber;
using testbroker::wait_until;
using testbroker::distinct;
using testutil::split_lines;

namespace {

using Env = std::map<std::string, std::string>;

// The broker's tests need its tools and a build with MQTT.
#define SKIP_WITHOUT_BROKER()                                                                                  \
    do {                                                                                                       \
        if (!kBuiltWithMqtt) {                                                                                 \
            GTEST_SKIP() << "this build has no MQTT: configure found no libmosquitto (install libmosquitto-dev)"; \
        }                                                                                                      \
        const std::string missing =                                                                            \
            testbroker::missing_tools({"/usr/sbin/mosquitto", "mosquitto_sub", "mosquitto_pub", "mosquitto_passwd"}); \
        if (!missing.empty()) {                                                                                \
            GTEST_SKIP() << missing;                                                                           \
        }                                                                                                      \
    } while (0)

#ifdef TCS34725_HAVE_LIBMOSQUITTO
constexpr bool kBuiltWithMqtt = true;
#else
constexpr bool kBuiltWithMqtt = false;
#endif

// What a build without OpenSSL's headers lacks: the reason a certificate
// failed (configure's words); empty when it has them.
#ifdef TCS34725_TLS_DETAIL_MISSING
const std::string kTlsReasonMissing = TCS34725_TLS_DETAIL_MISSING;
#else
const std::string kTlsReasonMissing;
#endif

// A monitor on the simulator publishing to url (a broker, or a proxy in
// front of it) as device id.
Env monitor_env(const std::string& url, const std::string& device, const Env& more = {})
{
    Env env = {{"TCS_MQTT_URL", url}, {"TCS_MQTT_DEVICE_ID", device}, {"TCS_PUBLISH_INTERVAL", "1"}};
    for (const auto& [k, v] : more) {
        env[k] = v;
    }
    return env;
}

Env monitor_env(const Broker& broker, const std::string& device, const Env& more = {})
{
    return monitor_env(broker.url(), device, more);
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
        ++n;
    }
    return n;
}

// The entities of a device's discovery.
constexpr std::size_t kEntities = 6;

// The number of state messages a stop said it left undelivered (0: none said).
std::size_t undelivered(const std::string& err)
{
    const std::string said = "stopped with ";
    const auto at = err.find(said);
    return at == std::string::npos ? 0 : std::stoul(err.substr(at + said.size()));
}

// Whether the broker keeps payload retained on topic: what a subscriber that
// comes now is given first.
bool retained(const Broker& broker, const std::string& topic, const std::string& payload)
{
    Subscriber late(broker, topic);
    return wait_until([&] { return !late.lines().empty(); }, 5s) && late.lines().front() == "1 " + topic + " " + payload;
}

// The monitor prints the records it publishes, to compare them with.
const std::vector<std::string> kMonitorWithRecords = {MONITOR_SIM_PATH, "--format", "jsonl", "--interval", "1"};

}  // namespace

// Everything a subscriber sees from one run: discovery, availability and
// the state messages, each checked field by field.
TEST(MqttBroker, OneRunPublishesDiscoveryAvailabilityAndEveryRecord)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    Subscriber sub(broker);
    const std::string device = "bench-1";
    const std::string topic = "tcs34725/" + device;
    testutil::ChildProcess monitor(kMonitorWithRecords, monitor_env(broker, device, {{"TCS_SIM_TIME_SCALE", "10"}}));
    ASSERT_TRUE(wait_until([&] { return sub.count(topic + "/state") >= 3; }, 20s));
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    ASSERT_TRUE(wait_until([&] { return sub.count(topic + "/availability") >= 2; }, 10s)) << outcome.err;
    EXPECT_EQ(sub.payloads(topic + "/availability"), (std::vector<std::string>{"online", "offline"}));

    // Each state message is the record that jsonl with that interval prints,
    // all of them, in order.
    const auto states = distinct(sub.payloads(topic + "/state"));
    EXPECT_EQ(states, split_lines(outcome.out));
    for (const auto& payload : states) {
        const auto r = testjson::parse(payload);
        ASSERT_TRUE(r) << payload;
        for (const char* field : {"time", "clear", "red", "green", "blue", "samples", "illuminance_lx", "cct_k",
                                  "saturated", "gain", "integration_ms", "interrupt", "rgb888"}) {
            EXPECT_TRUE(r->has(field)) << field;
        }
    }

    // A subscriber that comes later finds what is retained: the configs and
    // "offline".
    Subscriber late(broker);
    ASSERT_TRUE(wait_until([&] { return late.lines().size() >= kEntities + 1; }, 10s));
    int configs = 0;
    for (const auto& line : late.lines()) {
        EXPECT_EQ(line.substr(0, 2), "1 ") << "not retained: " << line;
        configs += line.find("/config ") != std::string::npos;
    }
    EXPECT_EQ(configs, static_cast<int>(kEntities));
    EXPECT_EQ(late.payloads(topic + "/availability"), (std::vector<std::string>{"offline"}));
}

// What Home Assistant requires of each entity's discovery, read from the
// broker's retained configs: the keys each must have (with their values),
// the keys it must not have (deprecated ones, and a numeric sensor's keys on
// a sensor whose state is no number, which Home Assistant refuses), one
// device with an origin, availability, and a unique id each.
TEST(MqttBroker, DiscoveryDescribesOneDeviceAndItsEntities)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    const std::string device = "kitchen-2";
    testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(broker, device, {{"TCS_PUBLISH_INTERVAL", "7"}}));
    {
        Subscriber sub(broker, "homeassistant/#");
        ASSERT_TRUE(wait_until([&] { return sub.lines().size() >= kEntities; }, 20s));
    }
    testbroker::signal_child(monitor.pid(), SIGINT);
    monitor.finish();
    // What Home Assistant finds when it starts: the retained configs.
    Subscriber retained(broker, "homeassistant/#");
    ASSERT_TRUE(wait_until([&] { return retained.lines().size() >= kEntities; }, 10s));

    struct Expected {
        std::string component, object;
        std::map<std::string, std::string> strings;
        std::map<std::string, double> numbers;
        std::vector<std::string> forbidden;
    };
    // Keys no entity may have: object_id (Home Assistant no longer takes
    // it), a second way of availability, device-based discovery's platform.
    const std::vector<std::string> never = {"object_id", "availability", "platform"};
    const std::vector<std::string> not_numeric = {"unit_of_measurement", "state_class", "suggested_display_precision"};
    const std::vector<Expected> table = {
        {"sensor", "illuminance",
         {{"device_class", "illuminance"}, {"unit_of_measurement", "lx"}, {"state_class", "measurement"}},
         {},
         // The value shows as published: no fixed number of decimals.
         {"suggested_display_precision", "entity_category"}},
        {"sensor", "color_temperature",
         {{"unit_of_measurement", "K"}, {"state_class", "measurement"}},
         {{"suggested_display_precision", 0}},
         {"device_class", "entity_category"}},
        {"sensor", "color",
         {{"json_attributes_topic", "tcs34725/kitchen-2/state"}},
         {},
         {"device_class", "entity_category", "unit_of_measurement", "state_class", "suggested_display_precision"}},
        {"sensor", "clear",
         {{"state_class", "measurement"}, {"entity_category", "diagnostic"}},
         {},
         {"device_class", "unit_of_measurement"}},
        {"binary_sensor", "saturated",
         {{"device_class", "problem"}, {"entity_category", "diagnostic"}},
         {},
         not_numeric},
        {"binary_sensor", "interrupt", {{"entity_category", "diagnostic"}}, {}, not_numeric},
    };
    ASSERT_EQ(table.size(), kEntities);
    std::set<std::string> unique_ids, topics;
    for (const auto& e : table) {
        SCOPED_TRACE(e.object);
        const std::string config_topic = "homeassistant/" + e.component + "/" + device + "/" + e.object + "/config";
        topics.insert(config_topic);
        const auto payloads = retained.payloads(config_topic);
        ASSERT_EQ(payloads.size(), 1u) << config_topic;
        const auto config = testjson::parse(payloads[0]);
        ASSERT_TRUE(config) << payloads[0];
        const auto& c = *config;
        EXPECT_FALSE(c["name"].string.empty());
        EXPECT_EQ(c["unique_id"].string, device + "_" + e.object);
        unique_ids.insert(c["unique_id"].string);
        // An entity id of lower case letters, digits and underscores.
        EXPECT_EQ(c["default_entity_id"].string, e.component + ".tcs34725_kitchen_2_" + e.object);
        EXPECT_EQ(c["state_topic"].string, "tcs34725/kitchen-2/state");
        EXPECT_FALSE(c["value_template"].string.empty());
        EXPECT_EQ(c["availability_topic"].string, "tcs34725/kitchen-2/availability");
        EXPECT_EQ(c["payload_available"].string, "online");
        EXPECT_EQ(c["payload_not_available"].string, "offline");
        EXPECT_EQ(c["expire_after"].number, 21) << "three intervals of 7 s";
        for (const auto& [k, value] : e.strings) {
            EXPECT_EQ(c[k].string, value) << k;
        }
        for (const auto& [k, value] : e.numbers) {
            EXPECT_TRUE(c.has(k) && c[k].type == testjson::Value::Type::Number && c[k].number == value) << k;
        }
        EXPECT_EQ(c.has("json_attributes_template"), c.has("json_attributes_topic"));
        for (const auto& k : e.forbidden) {
            EXPECT_FALSE(c.has(k)) << k;
        }
        for (const auto& k : never) {
            EXPECT_FALSE(c.has(k)) << k;
        }
        const auto& d = c["device"];
        ASSERT_EQ(d["identifiers"].type, testjson::Value::Type::Array);
        ASSERT_EQ(d["identifiers"].array.size(), 1u);
        EXPECT_EQ(d["identifiers"].array[0].string, device);
        EXPECT_EQ(d["name"].string, "TCS34725 " + device);
        EXPECT_EQ(d["model"].string, "TCS34725");
        EXPECT_EQ(d["sw_version"].string, PROJECT_VERSION);
        EXPECT_EQ(c["origin"]["name"].string, "tcs34725-monitor");
        EXPECT_EQ(c["origin"]["sw_version"].string, PROJECT_VERSION);
    }
    EXPECT_EQ(unique_ids.size(), table.size());
    // Nothing else under the prefix, and every config retained.
    for (const auto& line : retained.lines()) {
        EXPECT_EQ(line.substr(0, 2), "1 ") << "not retained: " << line;
        EXPECT_TRUE(topics.count(line.substr(2, line.find(' ', 2) - 2))) << line;
    }
}

// The discovery prefix, the topic and "off".
TEST(MqttBroker, DiscoveryFollowsItsSetting)
{
    SKIP_WITHOUT_BROKER();
    struct Case {
        const char* setting;  // TCS_HA_DISCOVERY
        const char* prefix;   // where the configs go; "" for none
    } cases[] = {{"off", ""}, {"ha-test", "ha-test"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Broker broker;
        Subscriber sub(broker);
        const std::string topic = "house/light/hall";
        testutil::ChildProcess monitor({MONITOR_SIM_PATH},
                                       monitor_env(broker, "hall", {{"TCS_HA_DISCOVERY", c.setting},
                                                                    {"TCS_MQTT_TOPIC", topic},
                                                                    {"TCS_SIM_TIME_SCALE", "10"}}));
        ASSERT_TRUE(wait_until([&] { return sub.count(topic + "/state") >= 2; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        monitor.finish();
        ASSERT_TRUE(wait_until([&] { return sub.count(topic + "/availability") >= 2; }, 10s));
        int configs = 0, elsewhere = 0;
        for (const auto& line : sub.lines()) {
            const std::string t = line.substr(2, line.find(' ', 2) - 2);
            if (t.rfind(topic + "/", 0) == 0) {
                continue;
            }
            (std::string(c.prefix).empty() || t.rfind(std::string(c.prefix) + "/", 0) != 0 ? elsewhere : configs)++;
        }
        EXPECT_EQ(configs, std::string(c.prefix).empty() ? 0 : static_cast<int>(kEntities));
        EXPECT_EQ(elsewhere, 0) << "nothing beside the topic and the prefix";
    }
}

// The broker says "offline" for a monitor that goes without a word, and
// keeps it retained: at once when killed, after 1.5 keepalives and its own
// check's few seconds when it hangs.
TEST(MqttBroker, WillSaysOfflineWhenTheMonitorIsKilledOrHangs)
{
    SKIP_WITHOUT_BROKER();
    for (int sig : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
        Broker broker;
        Subscriber sub(broker);
        testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(broker, "will", {{"TCS_MQTT_KEEPALIVE", "5"}}));
        ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/will/availability") >= 1; }, 20s));
        testbroker::signal_child(monitor.pid(), sig);
        // 1.5 keepalives of 5 s, and up to 5 s more of the broker's own
        // check (bench/will_delay_bench.cpp: 7.3 to 12.3 s).
        EXPECT_TRUE(wait_until([&] { return sub.count("tcs34725/will/availability") >= 2; }, 15s));
        EXPECT_EQ(sub.payloads("tcs34725/will/availability"), (std::vector<std::string>{"online", "offline"}));
        // Retained, for whoever comes later (Home Assistant after a restart).
        EXPECT_TRUE(retained(broker, "tcs34725/will/availability", "offline"));
        testbroker::signal_child(monitor.pid(), SIGKILL);
    }
}

// A broker away for 30 s of the monitor's time (3 s at ten times real
// speed): at QoS 1 every record of the outage comes when it is back, in order.
TEST(MqttBroker, NoStateMessageIsLostAcrossABrokerOutage)
{
    SKIP_WITHOUT_BROKER();
    BrokerOptions options;
    options.persistence = true;
    Broker broker(options);
    Subscriber sub(broker, "tcs34725/#", "outage-subscriber");
    testutil::ChildProcess monitor(kMonitorWithRecords,
                                   monitor_env(broker, "outage", {{"TCS_SIM_TIME_SCALE", "10"}}));
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/outage/state") >= 3; }, 20s));
    broker.stop();
    // 30 s of board time: 30 records.
    const auto before = split_lines(monitor.output_so_far()).size();
    ASSERT_TRUE(wait_until([&] { return split_lines(monitor.output_so_far()).size() >= before + 30; }, 60s));
    broker.start();
    const std::string availability = "tcs34725/outage/availability";
    const std::size_t printed = split_lines(monitor.output_so_far()).size();
    // Back: the outage's records delivered, and new ones after them. (The
    // first retry comes 1 to 2 s after the broker went.)
    ASSERT_TRUE(wait_until([&] { return distinct(sub.payloads("tcs34725/outage/state")).size() >= printed + 3; }, 90s))
        << monitor.output_so_far();
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    ASSERT_TRUE(wait_until([&] { return sub.payloads(availability).back() == "offline"; }, 10s)) << outcome.err;
    // "online" at each connect; the subscriber's own return may repeat the
    // retained one, and the broker's stop may have sent the will in between.
    const auto said = sub.payloads(availability);
    EXPECT_EQ(said.front(), "online");
    EXPECT_EQ(said[said.size() - 2], "online");
    EXPECT_GE(std::count(said.begin(), said.end(), "online"), 2);
    // Every record, once each (after repeats are set aside) and in order.
    EXPECT_EQ(distinct(sub.payloads("tcs34725/outage/state")), split_lines(outcome.out));
    // One line per change of state: the loss and the return; the failed
    // retries in between are part of the outage.
    EXPECT_EQ(count_of(outcome.err, "lost the connection"), 1) << outcome.err;
    EXPECT_EQ(count_of(outcome.err, "cannot reach the MQTT broker"), 0) << outcome.err;
    EXPECT_EQ(count_of(outcome.err, "connected to the MQTT broker"), 2) << outcome.err;
}

// A broker away for more than the queue holds: the oldest records go, the
// number is said once, and what is delivered is the newest, without a gap.
TEST(MqttBroker, BeyondItsQueueTheOldestAreDroppedAndCounted)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    broker.stop();
    // A thousand times real speed: some 5000 records of 0.2 s a second.
    testutil::ChildProcess monitor({MONITOR_SIM_PATH, "--format", "jsonl", "--interval", "0.2"},
                                   monitor_env(broker, "queue", {{"TCS_SIM_TIME_SCALE", "1000"},
                                                                 {"TCS_PUBLISH_INTERVAL", "0.2"},
                                                                 {"TCS_HA_DISCOVERY", "off"}}));
    ASSERT_TRUE(wait_until([&] { return split_lines(monitor.output_so_far()).size() > 1200; }, 60s));
    const std::size_t printed_before = split_lines(monitor.output_so_far()).size();
    broker.start();
    Subscriber sub(broker, "tcs34725/queue/#");
    ASSERT_TRUE(wait_until([&] { return monitor.output_so_far().size() > 0 && sub.count("tcs34725/queue/state") > 1000; },
                           60s));
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/queue/availability") >= 2; }, 10s)) << outcome.err;
    // Said once a run of drops is over; a producer this fast may overrun the
    // queue again while connected, which is said the same way.
    std::size_t dropped = 0, first_dropped = 0;
    for (std::size_t at = 0; (at = outcome.err.find("dropped the ", at)) != std::string::npos; at += 12) {
        const std::size_t n = std::stoul(outcome.err.substr(at + 12));
        first_dropped = first_dropped == 0 ? n : first_dropped;
        dropped += n;
    }
    EXPECT_GT(first_dropped, 0u) << outcome.err;
    const auto records = split_lines(outcome.out);
    const auto states = distinct(sub.payloads("tcs34725/queue/state"));
    ASSERT_FALSE(states.empty());
    // What came is the records in order, the oldest left out: when the broker
    // came back only the newest 1000 waited (and a record may be printed just
    // before it is queued). The first report may also count records dropped
    // after the first went out, where the broker took them slower than they
    // came (as under emulation), so it is no bound here.
    const auto first = std::find(records.begin(), records.end(), states.front());
    ASSERT_NE(first, records.end());
    EXPECT_GE(static_cast<std::size_t>(first - records.begin()) + 1000 + 1, printed_before)
        << "a record older than the queue's 1000 was delivered";
    auto next = first;
    for (const auto& state : states) {
        next = std::find(next, records.end(), state);
        ASSERT_NE(next, records.end()) << "out of order or never printed: " << state;
    }
    // All but the dropped ones (and the few the subscriber, started with the
    // broker, may have missed at the start).
    EXPECT_GE(states.size() + dropped + 50, records.size()) << outcome.err;
    EXPECT_LE(states.size() + dropped, records.size()) << outcome.err;
}

// The password comes from a file only, and the broker's refusal is said once
// with its cause, however often the monitor tries again.
TEST(MqttBroker, CredentialsAreCheckedAndARefusalIsSaidOnce)
{
    SKIP_WITHOUT_BROKER();
    BrokerOptions options;
    options.user = "sensor";
    options.password = "correct horse";
    Broker broker(options);
    struct Case {
        const char* name;
        const char* user;      // nullptr: none
        const char* password;  // nullptr: no password file
        const char* expected;  // on standard error
    } cases[] = {
        {"right password", "sensor", "correct horse", "connected to the MQTT broker"},
        {"wrong password", "sensor", "battery staple", "refused the connection: Connection Refused: not authorised."},
        {"no credentials", nullptr, nullptr, "refused the connection: Connection Refused: not authorised."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = monitor_env(broker, "credentials");
        if (c.user != nullptr) {
            env["TCS_MQTT_USERNAME"] = c.user;
        }
        if (c.password != nullptr) {
            // The trailing newline is not part of it.
            testbroker::write_file(broker.dir().file("password"), std::string(c.password) + "\n");
            env["TCS_MQTT_PASSWORD_FILE"] = broker.dir().file("password");
        }
        const int attempts = broker.connection_attempts();
        testutil::ChildProcess monitor({MONITOR_SIM_PATH}, env);
        const bool refused = std::string(c.expected).find("refused") != std::string::npos;
        // A refusal is tried again: 1 s, then 2 s later.
        ASSERT_TRUE(wait_until([&] { return broker.connection_attempts() >= attempts + (refused ? 3 : 1); }, 20s));
        if (!refused) {
            ASSERT_TRUE(wait_until([&] { return broker.log().find("u'sensor'") != std::string::npos; }, 10s));
        }
        const std::string environ = testbroker::read_file("/proc/" + std::to_string(monitor.pid()) + "/environ");
        testbroker::signal_child(monitor.pid(), SIGINT);
        const auto outcome = monitor.finish();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        EXPECT_EQ(count_of(outcome.err, c.expected), 1) << outcome.err;
        EXPECT_EQ(outcome.err.find("correct horse"), std::string::npos);
        EXPECT_EQ(outcome.err.find("battery staple"), std::string::npos);
        EXPECT_EQ(environ.find("correct horse"), std::string::npos) << "the password is in the environment";
    }
}

// After a refusal, a connection that ends another way (here the broker's
// port taken over by a peer that accepts and hangs up at once, as a broker
// turned to TLS or over its connection limit does) is a new cause: said.
TEST(MqttBroker, AFailureAfterARefusalIsSaidToo)
{
    SKIP_WITHOUT_BROKER();
    BrokerOptions options;
    options.user = "sensor";
    options.password = "correct horse";
    Broker broker(options);
    testbroker::write_file(broker.dir().file("password"), "battery staple\n");
    testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(broker, "refused-then-closed",
                                                                   {{"TCS_MQTT_USERNAME", "sensor"},
                                                                    {"TCS_MQTT_PASSWORD_FILE", broker.dir().file("password")}}));
    // Its second attempt: the first one's refusal has been taken.
    ASSERT_TRUE(wait_until([&] { return broker.connection_attempts() >= 2; }, 20s));
    broker.stop();
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(peer, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(broker.port()));
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    ASSERT_EQ(listen(peer, 8), 0);
    // Two hang-ups: the monitor has noticed the first by its next attempt.
    int hung_up = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            for (int fd; (fd = accept4(peer, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++hung_up) {
                close(fd);
            }
            return hung_up >= 2;
        },
        60s));
    close(peer);
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    EXPECT_EQ(count_of(outcome.err, "refused the connection: Connection Refused: not authorised."), 1) << outcome.err;
    EXPECT_EQ(count_of(outcome.err, "cannot reach the MQTT broker at 127.0.0.1:" + std::to_string(broker.port())), 1)
        << outcome.err;
}

// TLS with a CA made for the test: the right CA connects, another is refused
// with OpenSSL's own reason.
TEST(MqttBroker, TlsVerifiesTheBrokerAndSaysWhyItDoesNot)
{
    SKIP_WITHOUT_BROKER();
    if (auto missing = testbroker::missing_tools({"openssl"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    BrokerOptions options;
    options.tls = true;
    Broker broker(options);
    Subscriber sub(broker);
    {
        testutil::ChildProcess monitor({MONITOR_SIM_PATH},
                                       monitor_env(broker, "tls", {{"TCS_MQTT_CA_FILE", broker.ca_file()}}));
        ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/tls/state") >= 1; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        const auto outcome = monitor.finish();
        EXPECT_EQ(count_of(outcome.err, "connected to the MQTT broker at localhost:"), 1) << outcome.err;
    }
    const int attempts = broker.connection_attempts();
    testutil::ChildProcess monitor({MONITOR_SIM_PATH},
                                   monitor_env(broker, "tls-wrong", {{"TCS_MQTT_CA_FILE", broker.other_ca_file()}}));
    // Two attempts of the monitor's, and at each our own check's handshake where the build has it.
    const int per_attempt = kTlsReasonMissing.empty() ? 2 : 1;
    ASSERT_TRUE(wait_until([&] { return broker.connection_attempts() >= attempts + 2 * per_attempt; }, 20s));
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    EXPECT_EQ(sub.count("tcs34725/tls-wrong/state"), 0);
    if (!kTlsReasonMissing.empty()) {
        // libmosquitto's own words, said once.
        EXPECT_EQ(count_of(outcome.err, "TLS failed: "), 1) << outcome.err;
        GTEST_SKIP() << "the reason a certificate failed is left out of this build: " << kTlsReasonMissing;
    }
    EXPECT_EQ(count_of(outcome.err, "the broker's certificate did not verify: "), 1) << outcome.err;
    // OpenSSL's verification error, e.g. "self-signed certificate in certificate chain".
    EXPECT_NE(outcome.err.find("certificate", outcome.err.find("did not verify: ") + 16), std::string::npos)
        << outcome.err;
}

// What brings the discovery again, and nothing else: each connect (here
// after the proxy cut the connection), and Home Assistant's restart ("online"
// on <prefix>/status) 1 to 5 s later; not its "offline", and not "online" on
// another topic.
TEST(MqttBroker, HomeAssistantComingOnlineGetsTheDiscoveryAgain)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    testnet::TcpProxy proxy(broker.port());
    Subscriber sub(broker, "homeassistant/+/+/+/config");
    testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(proxy.url(), "restart"));
    ASSERT_TRUE(wait_until([&] { return sub.lines().size() >= kEntities; }, 20s));
    for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
             {"homeassistant/status", "offline"},
             {"homeassistant/status/x", "online"},
             {"homeassistant/sensor/status", "online"},
             {"homeassistant", "online"},
             {"tcs34725/restart/availability", "online"}}) {
        testbroker::publish(broker, topic, payload);
    }
    EXPECT_FALSE(wait_until([&] { return sub.lines().size() > kEntities; }, 5500ms)) << "the discovery came again unasked";
    const auto online = std::chrono::steady_clock::now();
    testbroker::publish(broker, "homeassistant/status", "online");
    ASSERT_TRUE(wait_until([&] { return sub.lines().size() >= 2 * kEntities; }, 10s));
    const auto after = std::chrono::steady_clock::now() - online;
    EXPECT_GE(after, 900ms);
    EXPECT_LE(after, 6s);
    proxy.cut();
    EXPECT_TRUE(wait_until([&] { return sub.lines().size() >= 3 * kEntities; }, 10s)) << "no discovery at the new connect";
    testbroker::signal_child(monitor.pid(), SIGINT);
    monitor.finish();
    EXPECT_EQ(sub.lines().size(), 3 * kEntities);
}

// A broker that is down, or up but never answering, changes nothing on
// standard output: on the virtual clock the lines are the same bytes as
// without MQTT, and the stop is as quick.
TEST(MqttBroker, ABrokerThatIsDownOrSilentNeverDelaysTheOutput)
{
    SKIP_WITHOUT_BROKER();
    const Env common = {{"TCS_SIM_CLOCK", "virtual"}, {"TCS_SIM_SIGINT_AT_MS", "30000"}, {"TCS_PUBLISH_INTERVAL", "1"}};
    const auto baseline = testutil::run_process({MONITOR_SIM_PATH}, common);
    ASSERT_TRUE(baseline.exited && baseline.status == 0) << baseline.err;

    // Listening, but never accepting: no CONNACK ever comes.
    const testbroker::TakenPort silent;
    ASSERT_NE(silent.port(), 0);
    const std::string silent_url = "mqtt://127.0.0.1:" + std::to_string(silent.port());
    // Down: a port that was free a moment ago.
    std::string down_url;
    {
        Broker gone;
        down_url = gone.url();
    }
    for (const auto& url : {down_url, silent_url}) {
        SCOPED_TRACE(url);
        Env env = common;
        env["TCS_MQTT_URL"] = url;
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = testutil::run_process({MONITOR_SIM_PATH}, env);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        EXPECT_EQ(outcome.out, baseline.out);
        EXPECT_LT(took, 10s) << "the stop waited on the network";
    }
}

// SIGTERM while connected to a broker that stopped answering: the monitor
// still ends, its stop bounded.
TEST(MqttBroker, StopEndsEvenWhenTheBrokerHangs)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    Subscriber sub(broker);
    testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(broker, "hang"));
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/hang/availability") >= 1; }, 20s));
    broker.freeze();
    const auto start = std::chrono::steady_clock::now();
    testbroker::signal_child(monitor.pid(), SIGTERM);
    // Bounded here, so that a stop that hangs fails and says where.
    if (!wait_until([&] { return testbroker::child_ended(monitor.pid()); }, 10s)) {
        ADD_FAILURE() << "the monitor did not end within 10 s of SIGTERM:\n" << testbroker::thread_states(monitor.pid());
        testbroker::signal_child(monitor.pid(), SIGKILL);
    }
    const auto outcome = monitor.finish();
    const auto took = std::chrono::steady_clock::now() - start;
    broker.thaw();
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Handler:Program stop"), std::string::npos);
    EXPECT_LT(took, 5s) << "the stop's budget is 2 s";
}

// --withdraw for a retired device: afterwards the broker keeps nothing of it
// (a new subscriber to # gets no retained message of it), and all of another
// device on the same broker; the withdraw touches no device.
TEST(MqttBroker, WithdrawLeavesNothingOfTheDeviceOnTheBroker)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    for (const char* device : {"retired", "kept"}) {
        Subscriber sub(broker, "tcs34725/" + std::string(device) + "/availability");
        testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(broker, device));
        ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/" + std::string(device) + "/availability") >= 1; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        ASSERT_EQ(monitor.finish().status, 0);
    }
    auto retained_of = [&](const std::string& device) {
        Subscriber late(broker);
        // The other device's configs and availability come in any case.
        wait_until([&] { return late.lines().size() >= kEntities + 1; }, 10s);
        std::vector<std::string> of_device;
        for (const auto& line : late.lines()) {
            if (line.find("/" + device + "/") != std::string::npos) {
                of_device.push_back(line.substr(0, line.find(' ', 2)));
            }
        }
        return of_device;
    };
    ASSERT_EQ(retained_of("retired").size(), kEntities + 1);

    const auto outcome = testutil::run_process(
        {MONITOR_SIM_PATH, "--withdraw"},
        {{"TCS_MQTT_URL", broker.url()}, {"TCS_MQTT_DEVICE_ID", "retired"}, {"TCS_SIM_TRACE", "1"}});
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
    EXPECT_EQ(outcome.out, "withdrew device retired from the MQTT broker at 127.0.0.1:" + std::to_string(broker.port()) +
                               ": emptied " + std::to_string(kEntities + 1) + " retained topics\n");
    EXPECT_TRUE(testutil::traced_calls(outcome.err).empty()) << "a device was touched";
    EXPECT_EQ(retained_of("retired"), std::vector<std::string>{});
    const auto kept = retained_of("kept");
    EXPECT_EQ(kept.size(), kEntities + 1);
    for (const auto& line : kept) {
        EXPECT_EQ(line.substr(0, 2), "1 ") << line;
    }
}

// A withdraw that cannot be done says why in one line, with status 1, and
// ends within its 10 s even when the broker never answers.
TEST(MqttBroker, AWithdrawThatFailsSaysWhyInOneLine)
{
    SKIP_WITHOUT_BROKER();
    BrokerOptions options;
    options.user = "sensor";
    options.password = "correct horse";
    Broker guarded(options);
    testbroker::write_file(guarded.dir().file("password"), "battery staple\n");
    // Listening, never accepting: no CONNACK ever comes.
    const testbroker::TakenPort silent;
    ASSERT_NE(silent.port(), 0);
    const int silent_port = silent.port();
    int down_port = 0;
    {
        Broker gone;
        down_port = gone.port();
    }
    const struct {
        const char* name;
        Env env;
        std::string error;
    } cases[] = {
        {"down", {{"TCS_MQTT_URL", "mqtt://127.0.0.1:" + std::to_string(down_port)}},
         "at 127.0.0.1:" + std::to_string(down_port) + ": Connection refused"},
        {"refusing",
         {{"TCS_MQTT_URL", guarded.url()},
          {"TCS_MQTT_USERNAME", "sensor"},
          {"TCS_MQTT_PASSWORD_FILE", guarded.dir().file("password")}},
         "at 127.0.0.1:" + std::to_string(guarded.port()) +
             ": the broker refused the connection: Connection Refused: not authorised."},
        {"silent", {{"TCS_MQTT_URL", "mqtt://127.0.0.1:" + std::to_string(silent_port)}},
         "at 127.0.0.1:" + std::to_string(silent_port) + ": no answer within 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = c.env;
        env["TCS_MQTT_DEVICE_ID"] = "gone";
        const auto outcome = testutil::run_process({MONITOR_SIM_PATH, "--withdraw"}, env);
        EXPECT_TRUE(outcome.exited && outcome.status == 1) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(testutil::program_err_lines(outcome.err),
                  std::vector<std::string>{"tcs34725-monitor-sim: cannot withdraw device gone from the MQTT broker " +
                                           c.error})
            << outcome.err;
    }
}

// Without a broker to reach, or without MQTT in the build, --withdraw says
// so with status 2, touching no device. (No broker is needed: this runs in
// every build.)
TEST(MqttBroker, WithdrawWithNothingToWithdrawFromIsRefused)
{
    const auto outcome = testutil::run_process({MONITOR_SIM_PATH, "--withdraw"},
                                               {{"TCS_MQTT_DEVICE_ID", "gone"}, {"TCS_SIM_TRACE", "1"}});
    EXPECT_TRUE(outcome.exited && outcome.status == 2) << outcome.err;
    const std::string why = kBuiltWithMqtt
                                ? "--withdraw: TCS_MQTT_URL is not set: no broker to withdraw the device from"
                                : "--withdraw: this build has no MQTT (configure found no libmosquitto: install "
                                  "libmosquitto-dev)";
    EXPECT_EQ(testutil::program_err_lines(outcome.err), std::vector<std::string>{"tcs34725-monitor-sim: " + why});
    EXPECT_TRUE(testutil::traced_calls(outcome.err).empty()) << "a device was touched";
}

namespace {

const char* const kPython = "/usr/bin/python3";

std::string json_quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Renders each (template, state message) pair with Jinja2, the template
// engine Home Assistant renders discovery templates with (value_json the
// message, as there), one result a line.
std::vector<std::string> render_templates(const testbroker::TempDir& dir,
                                          const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string input;
    for (const auto& [tpl, payload] : pairs) {
        input += "[" + json_quoted(tpl) + "," + payload + "]\n";
    }
    testbroker::write_file(dir.file("pairs.jsonl"), input);
    testbroker::write_file(dir.file("render.py"),
                           "import json, sys\n"
                           "from jinja2.sandbox import ImmutableSandboxedEnvironment\n"
                           "env = ImmutableSandboxedEnvironment()\n"
                           "for line in open(sys.argv[1]):\n"
                           "    tpl, value = json.loads(line)\n"
                           "    print(env.from_string(tpl).render(value_json=value))\n");
    const auto run = testutil::run_process({kPython, dir.file("render.py"), dir.file("pairs.jsonl")}, {});
    EXPECT_EQ(run.status, 0) << run.err;
    return split_lines(run.out);
}

// A state message's number as Python prints it: what the template shows.
std::string python_number(double value)
{
    std::ostringstream out;
    out.precision(17);
    out << value;
    const double back = std::stod(out.str());
    for (int digits = 1; digits <= 17; ++digits) {
        std::ostringstream shorter;
        shorter.precision(digits);
        shorter << value;
        if (std::stod(shorter.str()) == back) {
            return shorter.str();
        }
    }
    return out.str();
}

}  // namespace

// Each entity's templates rendered on the state messages the broker
// carried, a dim room's and a saturated one's: what Home Assistant shows.
TEST(MqttBroker, TheTemplatesShowEachStateAsPublished)
{
    SKIP_WITHOUT_BROKER();
    if (testutil::run_process({kPython, "-c", "import jinja2"}, {}).status != 0) {
        GTEST_SKIP() << kPython << " has no jinja2 (Debian package python3-jinja2)";
    }
    for (const char* scene : {"0.5,0.25,0.125,0.0625", "200,200,200,200"}) {
        SCOPED_TRACE(scene);
        Broker broker;
        Subscriber sub(broker);
        testutil::ChildProcess monitor({MONITOR_SIM_PATH},
                                       monitor_env(broker, "tpl", {{"TCS_SIM_SCENE", scene}, {"TCS_SIM_TIME_SCALE", "10"}}));
        ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/tpl/state") >= 3; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        monitor.finish();
        const auto states = distinct(sub.payloads("tcs34725/tpl/state"));
        std::map<std::string, testjson::Value> configs;
        for (const char* topic : {"sensor/tpl/illuminance", "sensor/tpl/color_temperature", "sensor/tpl/color",
                                  "sensor/tpl/clear", "binary_sensor/tpl/saturated", "binary_sensor/tpl/interrupt"}) {
            const auto payloads = sub.payloads(std::string("homeassistant/") + topic + "/config");
            ASSERT_FALSE(payloads.empty()) << topic;
            configs[topic] = *testjson::parse(payloads[0]);
        }
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& state : states) {
            for (const auto& [topic, c] : configs) {
                pairs.push_back({c["value_template"].string, state});
            }
            pairs.push_back({configs["sensor/tpl/color"]["json_attributes_template"].string, state});
        }
        testbroker::TempDir dir;
        const auto rendered = render_templates(dir, pairs);
        ASSERT_EQ(rendered.size(), pairs.size());
        std::size_t at = 0;
        for (const auto& state : states) {
            const auto s = *testjson::parse(state);
            // A number renders as the same number (Home Assistant reads the
            // state back as one), a missing estimate as None.
            auto number = [](const testjson::Value& v) {
                return v.type == testjson::Value::Type::Null ? std::string("None") : python_number(v.number);
            };
            // In the map's order of the topics.
            const std::map<std::string, std::string> expected = {
                {"binary_sensor/tpl/interrupt", s["interrupt"].boolean ? "ON" : "OFF"},
                {"binary_sensor/tpl/saturated", s["saturated"].boolean ? "ON" : "OFF"},
                {"sensor/tpl/clear", number(s["clear"])},
                {"sensor/tpl/color", s["rgb888"].string},
                {"sensor/tpl/color_temperature", number(s["cct_k"])},
                {"sensor/tpl/illuminance", number(s["illuminance_lx"])},
            };
            for (const auto& [topic, want] : expected) {
                const std::string& got = rendered[at++];
                if (want != "None" && !want.empty() && (std::isdigit(static_cast<unsigned char>(want[0])))) {
                    EXPECT_FALSE(got.empty()) << topic << " on " << state;
                    EXPECT_DOUBLE_EQ(got.empty() ? -1 : std::stod(got), std::stod(want)) << topic << " on " << state;
                } else {
                    EXPECT_EQ(got, want) << topic << " on " << state;
                }
            }
            const auto attributes = testjson::parse(rendered[at++]);
            ASSERT_TRUE(attributes) << rendered[at - 1];
            const auto& rgb = (*attributes)["rgb_color"].array;
            ASSERT_EQ(rgb.size(), 3u) << rendered[at - 1];
            const unsigned long packed = std::stoul(s["rgb888"].string.substr(1), nullptr, 16);
            EXPECT_EQ(rgb[0].number, (packed >> 16) & 0xFF);
            EXPECT_EQ(rgb[1].number, (packed >> 8) & 0xFF);
            EXPECT_EQ(rgb[2].number, packed & 0xFF);
            EXPECT_EQ((*attributes)["clear"].number, s["clear"].number);
        }
    }
}

// SIGTERM with a backlog that the network stalls (a partition), or that a
// network stalled and now passes slowly: the stop cannot get "offline"
// acknowledged in its time, so it drops the connection without a DISCONNECT,
// and once the backlog is through, the broker's will leaves "offline"
// retained; a DISCONNECT, behind which "offline" waited, would have discarded
// the will and left "online" retained for good. (Slowly, the broker's
// acknowledgements reach a socket already closed, which then resets and
// loses its DISCONNECT anyway: only the stall shows that fault.)
TEST(MqttBroker, AStopWithAStalledBacklogLeavesTheWillToSayOffline)
{
    SKIP_WITHOUT_BROKER();
    struct Case {
        const char* name;
        std::size_t slow;  // bytes a second at the stop; 0: stalled until the monitor has ended
    } cases[] = {{"stalled", 0}, {"slow", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker;
        testnet::TcpProxy proxy(broker.port());
        Subscriber sub(broker, "tcs34725/#");
        const std::string topic = "tcs34725/backlog";
        testutil::ChildProcess monitor(kMonitorWithRecords,
                                       monitor_env(proxy.url(), "backlog", {{"TCS_SIM_TIME_SCALE", "10"}}));
        ASSERT_TRUE(wait_until([&] { return sub.count(topic + "/state") >= 2; }, 20s));
        proxy.stall();
        // More records than libmosquitto keeps in flight, all waiting.
        const auto before = split_lines(monitor.output_so_far()).size();
        ASSERT_TRUE(wait_until([&] { return split_lines(monitor.output_so_far()).size() >= before + 40; }, 30s));
        if (c.slow > 0) {
            proxy.slow(c.slow);
        }
        const auto start = std::chrono::steady_clock::now();
        testbroker::signal_child(monitor.pid(), SIGTERM);
        const auto outcome = monitor.finish();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the stop's budget is 2 s";
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        proxy.pass();
        ASSERT_TRUE(wait_until([&] { return sub.payloads(topic + "/availability").back() == "offline"; }, 20s))
            << outcome.err;
        EXPECT_TRUE(retained(broker, topic + "/availability", "offline"));
        // What did not arrive was said, and what arrived is the records in order.
        const auto records = split_lines(outcome.out);
        const auto states = distinct(sub.payloads(topic + "/state"));
        EXPECT_GT(undelivered(outcome.err), 0u) << outcome.err;
        EXPECT_GE(states.size() + undelivered(outcome.err), records.size()) << outcome.err;
        EXPECT_EQ(states,
                  std::vector<std::string>(records.begin(), records.begin() + std::min(states.size(), records.size())));
    }
}

// A stop that comes before the network thread has looked at the queue (on
// the virtual clock the records of 50 s are made at once, then the stop):
// every record is delivered within the stop's time, or the stop says how
// many were not, and the availability says online, then offline. By --count,
// SIGINT and SIGTERM alike, twenty times for --count.
TEST(MqttBroker, EveryRecordMadeBeforeAStopIsDeliveredOrSaidNotToBe)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    Subscriber sub(broker, "tcs34725/#");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Env env;
        int runs;
    } cases[] = {
        {"--count", {"--count", "50"}, {}, 20},
        {"SIGINT", {}, {{"TCS_SIM_SIGINT_AT_MS", "50500"}}, 3},
        {"SIGTERM", {}, {{"TCS_SIM_SIGINT_AT_MS", "50500"}, {"TCS_SIM_SIGNAL", "TERM"}}, 3},
    };
    int device = 0, whole = 0;
    for (const auto& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run + 1));
            const std::string topic = "tcs34725/stop-" + std::to_string(++device);
            Env env = monitor_env(broker, "stop-" + std::to_string(device), c.env);
            env["TCS_SIM_CLOCK"] = "virtual";
            auto argv = kMonitorWithRecords;
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            const auto outcome = testutil::run_process(argv, env);
            ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
            const auto records = split_lines(outcome.out);
            // 50 s of records, one more or less with the wall clock's phase.
            ASSERT_GE(records.size(), 49u);
            const std::size_t said = undelivered(outcome.err);
            // The subscriber has what the broker took once offline (sent last) is there.
            if (said == 0) {
                EXPECT_TRUE(wait_until([&] { return sub.count(topic + "/availability") >= 2; }, 10s)) << outcome.err;
                EXPECT_EQ(sub.payloads(topic + "/availability"), (std::vector<std::string>{"online", "offline"}));
                whole += sub.count(topic + "/state") >= 50;
            }
            wait_until([&] { return distinct(sub.payloads(topic + "/state")).size() + said >= records.size(); }, 10s);
            const auto states = distinct(sub.payloads(topic + "/state"));
            EXPECT_EQ(states.size() + said, records.size()) << outcome.err;
            EXPECT_EQ(states, std::vector<std::string>(records.begin(), records.begin() + std::min(states.size(), records.size())));
        }
    }
    // On loopback the stop's time is ample: most runs sent everything.
    EXPECT_GE(2 * whole, device) << whole << " of " << device << " runs delivered every record";
}

// Messages the broker refuses (an ACL that denies the state topic: MQTT 5's
// PUBACK says why) or that libmosquitto cannot send (larger than the broker's
// maximum packet size) are said once with the reason, and not sent again:
// nothing waits at the stop, and the broker saw each denied once.
TEST(MqttBroker, ARefusedMessageIsSaidOnceWithItsReasonAndNotSentAgain)
{
    SKIP_WITHOUT_BROKER();
    struct Case {
        const char* name;
        BrokerOptions options;
        std::vector<std::string> said;  // each once, on standard error
    } cases[] = {
        {"denied by the ACL", {},
         {"the MQTT broker at 127.0.0.1:%d refused the state message on tcs34725/refused/state: Not authorized"}},
        {"larger than the broker takes", {},
         {"cannot send the discovery config on homeassistant/",
          "cannot send the state message on tcs34725/refused/state to the MQTT broker at 127.0.0.1:%d: Packet larger "
          "than supported by the server."}},
    };
    cases[0].options.acl = "topic readwrite #\ntopic deny tcs34725/refused/state\n";
    cases[1].options.extra = "max_packet_size 200\n";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker(c.options);
        Subscriber sub(broker, "tcs34725/#");
        testutil::ChildProcess monitor(kMonitorWithRecords, monitor_env(broker, "refused", {{"TCS_SIM_TIME_SCALE", "10"}}));
        ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/refused/availability") >= 1; }, 20s));
        ASSERT_TRUE(wait_until([&] { return split_lines(monitor.output_so_far()).size() >= 15; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        const auto outcome = monitor.finish();
        EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        for (const auto& said : c.said) {
            char expected[256];
            std::snprintf(expected, sizeof expected, said.c_str(), broker.port());
            EXPECT_EQ(count_of(outcome.err, expected), 1) << outcome.err;
        }
        EXPECT_EQ(undelivered(outcome.err), 0u) << "refused messages waited as if the connection were going";
        EXPECT_EQ(outcome.err.find("lost the connection"), std::string::npos) << outcome.err;
        EXPECT_EQ(sub.count("tcs34725/refused/state"), 0);
        // Each denied once by the broker, never tried again.
        EXPECT_LE(count_of(broker.log(), "Denied PUBLISH"), static_cast<int>(split_lines(outcome.out).size()));
    }
}

// Two monitors with one client id take the session from each other: each
// says once that another client may use its id, and their reconnects slow
// down as after failed connects (1 s, 1 s, then 2 s, 2 s, ...), instead of
// one every second for ever.
TEST(MqttBroker, TwoMonitorsWithOneClientIdBackOffAndSaySo)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    testnet::TcpProxy proxy(broker.port());
    Subscriber sub(broker, "tcs34725/#");
    const Env twin = {{"TCS_MQTT_CLIENT_ID", "twin"}, {"TCS_HA_DISCOVERY", "off"}};
    testutil::ChildProcess first({MONITOR_SIM_PATH}, monitor_env(proxy.url(), "twin-a", twin));
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/twin-a/availability") >= 1; }, 20s));
    testutil::ChildProcess second({MONITOR_SIM_PATH}, monitor_env(proxy.url(), "twin-b", twin));
    // Connections: the first's, the second's, then each taking it back in
    // turn, 1 s after being taken over, then 2 s.
    ASSERT_TRUE(wait_until([&] { return proxy.accepted().size() >= 6; }, 30s));
    const auto at = proxy.accepted();
    testbroker::signal_child(first.pid(), SIGINT);
    testbroker::signal_child(second.pid(), SIGINT);
    const auto outcomes = {first.finish(), second.finish()};
    auto gap = [&](int i) { return std::chrono::duration<double>(at[i] - at[i - 1]).count(); };
    EXPECT_LT(gap(2), 1.9);
    EXPECT_GT(gap(4), 1.6) << "the reconnects after being taken over did not slow down";
    EXPECT_GT(gap(5), 1.6) << "the reconnects after being taken over did not slow down";
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(count_of(outcome.err, "another monitor may be using the same client id ('twin'): give each its "
                                        "own TCS_MQTT_CLIENT_ID or TCS_MQTT_DEVICE_ID"),
                  1)
            << outcome.err;
        // Debian's broker closes a session taken over without a word: the
        // first time is a loss like any; the sessions taken back and forth
        // after the second are quiet.
        EXPECT_LE(count_of(outcome.err, "connected to the MQTT broker"), 2) << outcome.err;
        EXPECT_LE(count_of(outcome.err, "lost the connection"), 1) << outcome.err;
    }
}

// A peer that is no MQTT broker (here the proxy answering in its place) is
// said so, once, with what it did: never "Success".
TEST(MqttBroker, APeerThatIsNoBrokerIsSaidToBeOnce)
{
    SKIP_WITHOUT_BROKER();
    struct Case {
        const char* name;
        std::string reply;  // the peer's answer before it closes
        const char* cause;
    } cases[] = {
        {"closes at once", "", "the connection closed before an MQTT answer (is it an MQTT broker?)"},
        {"answers HTTP", "HTTP/1.1 400 Bad Request\r\n\r\n",
         "the connection closed before an MQTT answer (is it an MQTT broker?)"},
        {"answers a long page", "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(300, '-'),
         "the answer is not MQTT (is it an MQTT broker?)"},
    };
    Broker broker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testnet::TcpProxy peer(broker.port());
        peer.answer_with(c.reply);
        testutil::ChildProcess monitor({MONITOR_SIM_PATH}, monitor_env(peer.url(), "peer"));
        // Two attempts: the second's cause is the same, and not said again.
        ASSERT_TRUE(wait_until([&] { return peer.accepted().size() >= 2; }, 20s));
        testbroker::signal_child(monitor.pid(), SIGINT);
        const auto outcome = monitor.finish();
        EXPECT_EQ(count_of(outcome.err, "cannot reach the MQTT broker at " + peer.url().substr(7) + ": " + c.cause), 1)
            << outcome.err;
        EXPECT_EQ(count_of(outcome.err, "cannot reach"), 1) << outcome.err;
        EXPECT_EQ(outcome.err.find("Success"), std::string::npos) << outcome.err;
    }
}

// A broker that refuses MQTT 5 as one of MQTT 3.1.1 does (the proxy answering
// for it) is spoken to in MQTT 3.1.1 at once, said once; then all goes on.
TEST(MqttBroker, ABrokerThatRefusesMqtt5IsSpokenToInMqtt311)
{
    SKIP_WITHOUT_BROKER();
    Broker broker;
    testnet::TcpProxy proxy(broker.port());
    proxy.refuse_mqtt5(true);
    Subscriber sub(broker, "tcs34725/#");
    testutil::ChildProcess monitor(kMonitorWithRecords, monitor_env(proxy.url(), "old", {{"TCS_SIM_TIME_SCALE", "10"}}));
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/old/state") >= 3; }, 20s));
    testbroker::signal_child(monitor.pid(), SIGINT);
    const auto outcome = monitor.finish();
    ASSERT_TRUE(wait_until([&] { return sub.count("tcs34725/old/availability") >= 2; }, 10s)) << outcome.err;
    EXPECT_EQ(sub.payloads("tcs34725/old/availability"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(distinct(sub.payloads("tcs34725/old/state")), split_lines(outcome.out));
    EXPECT_EQ(count_of(outcome.err, "does not take MQTT 5: using MQTT 3.1.1"), 1) << outcome.err;
    EXPECT_EQ(count_of(outcome.err, "connected to the MQTT broker"), 1) << outcome.err;
    EXPECT_EQ(outcome.err.find("refused"), std::string::npos) << outcome.err;
    // At once: the second connection came right after the first.
    const auto at = proxy.accepted();
    ASSERT_GE(at.size(), 2u);
    EXPECT_LT(at[1] - at[0], 500ms);
}
