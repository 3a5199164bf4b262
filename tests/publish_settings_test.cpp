// The publishers' settings from the environment: what each value means, and
// that a malformed one is refused naming its variable.
#include "monitor/publish_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>

namespace {

using Env = std::map<std::string, std::string>;

monitor::PublishSettingsResult parse(const Env& env)
{
    monitor::DeviceOrigin origin{"Pi-Kitchen.local", "/dev/i2c-1", 0x29};
    return monitor::parse_publish_settings(
        [&](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        origin);
}

std::string temp_file(const std::string& text)
{
    char name[] = "/tmp/tcs34725-password-XXXXXX";
    const int fd = mkstemp(name);
    FILE* f = fdopen(fd, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return name;
}

}  // namespace

TEST(PublishSettings, DefaultsWithoutAndWithABroker)
{
    auto none = parse({});
    ASSERT_TRUE(none.settings);
    EXPECT_FALSE(none.settings->mqtt);
    EXPECT_EQ(none.settings->interval_s, 10);
    EXPECT_TRUE(none.settings->prometheus_textfile.empty());
    // Prometheus' device label needs the id without a broker too.
    EXPECT_EQ(none.settings->device_id, "pi-kitchen_local-i2c-1-29");
    auto named = parse({{"TCS_MQTT_DEVICE_ID", "hall_2"}});
    ASSERT_TRUE(named.settings) << named.error;
    EXPECT_EQ(named.settings->device_id, "hall_2");

    auto some = parse({{"TCS_MQTT_URL", "mqtt://broker.lan"}});
    ASSERT_TRUE(some.settings) << some.error;
    const auto& m = *some.settings->mqtt;
    EXPECT_EQ(m.host, "broker.lan");
    EXPECT_EQ(m.port, 1883);
    EXPECT_FALSE(m.tls);
    // From the host name, the bus and the address, in [a-z0-9_-] only.
    EXPECT_EQ(m.device_id, "pi-kitchen_local-i2c-1-29");
    EXPECT_EQ(m.client_id, m.device_id);
    EXPECT_EQ(m.topic, "tcs34725/pi-kitchen_local-i2c-1-29");
    EXPECT_EQ(m.qos, 1);
    EXPECT_EQ(m.keepalive_s, 60);
    EXPECT_EQ(m.discovery_prefix, "homeassistant");
    EXPECT_FALSE(m.has_password);
}

TEST(PublishSettings, ValuesThatAreTaken)
{
    struct Case {
        Env env;
        std::string host;
        int port;
        bool tls;
    } cases[] = {
        {{{"TCS_MQTT_URL", "mqtts://broker.lan"}}, "broker.lan", 8883, true},
        {{{"TCS_MQTT_URL", "mqtt://10.0.0.2:1999"}}, "10.0.0.2", 1999, false},
        {{{"TCS_MQTT_URL", "mqtt://[::1]:1884"}}, "::1", 1884, false},
        {{{"TCS_MQTT_URL", "mqtts://[fd00::2]"}}, "fd00::2", 8883, true},
        {{{"TCS_MQTT_URL", "mqtt://broker/"}}, "broker", 1883, false},
    };
    for (const auto& c : cases) {
        auto r = parse(c.env);
        ASSERT_TRUE(r.settings) << r.error;
        EXPECT_EQ(r.settings->mqtt->host, c.host);
        EXPECT_EQ(r.settings->mqtt->port, c.port);
        EXPECT_EQ(r.settings->mqtt->tls, c.tls);
    }
    auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_DEVICE_ID", "hall_2"}, {"TCS_MQTT_CLIENT_ID", "client-9"},
                    {"TCS_MQTT_QOS", "0"}, {"TCS_MQTT_KEEPALIVE", "5"}, {"TCS_HA_DISCOVERY", "off"},
                    {"TCS_PUBLISH_INTERVAL", "2.5"}, {"TCS_PROMETHEUS_TEXTFILE", "/var/lib/x/tcs.prom"}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->mqtt->device_id, "hall_2");
    EXPECT_EQ(r.settings->mqtt->client_id, "client-9");
    EXPECT_EQ(r.settings->mqtt->topic, "tcs34725/hall_2");
    EXPECT_EQ(r.settings->mqtt->qos, 0);
    EXPECT_EQ(r.settings->mqtt->keepalive_s, 5);
    EXPECT_TRUE(r.settings->mqtt->discovery_prefix.empty());
    EXPECT_EQ(r.settings->interval_s, 2.5);
    // Read as --interval is.
    EXPECT_EQ(parse({{"TCS_PUBLISH_INTERVAL", "1e1"}}).settings->interval_s, 10.0);
    EXPECT_EQ(r.settings->prometheus_textfile, "/var/lib/x/tcs.prom");
}

TEST(PublishSettings, MalformedValuesNameTheirVariable)
{
    const Env url = {{"TCS_MQTT_URL", "mqtt://b"}};
    struct Case {
        Env env;
        const char* variable;
    } cases[] = {
        {{{"TCS_MQTT_URL", "http://b"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:0"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:65536"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b:"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://user@b"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://[::1"}}, "TCS_MQTT_URL"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_DEVICE_ID", "Hall"}}, "TCS_MQTT_DEVICE_ID"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_CLIENT_ID", "a b"}}, "TCS_MQTT_CLIENT_ID"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_QOS", "2"}}, "TCS_MQTT_QOS"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_KEEPALIVE", "4"}}, "TCS_MQTT_KEEPALIVE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_KEEPALIVE", "3601"}}, "TCS_MQTT_KEEPALIVE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_TOPIC", "a/#"}}, "TCS_MQTT_TOPIC"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_TOPIC", "a/"}}, "TCS_MQTT_TOPIC"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_HA_DISCOVERY", "ha/+"}}, "TCS_HA_DISCOVERY"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_CA_FILE", "/etc/ca.pem"}}, "TCS_MQTT_CA_FILE"},
        {{{"TCS_MQTT_URL", "mqtts://b"}, {"TCS_MQTT_CERT_FILE", "/etc/c.pem"}}, "TCS_MQTT_CERT_FILE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"TCS_MQTT_PASSWORD_FILE", "/nonexistent/pw"}},
         "TCS_MQTT_PASSWORD_FILE"},
        {{{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_PASSWORD", "secret"}}, "TCS_MQTT_PASSWORD"},
        {{{"TCS_MQTT_USERNAME", "u"}}, "TCS_MQTT_USERNAME"},
        {{{"TCS_PUBLISH_INTERVAL", "0.05"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PUBLISH_INTERVAL", "ten"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PUBLISH_INTERVAL", "-1"}}, "TCS_PUBLISH_INTERVAL"},
        {{{"TCS_PROMETHEUS_TEXTFILE", "/var/lib/x/"}}, "TCS_PROMETHEUS_TEXTFILE"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.env);
        EXPECT_FALSE(r.settings) << c.variable;
        EXPECT_EQ(r.error.rfind(std::string(c.variable) + ":", 0), 0u) << r.error;
        EXPECT_EQ(r.error.find("secret"), std::string::npos) << "a password in a message: " << r.error;
    }
}

// The password is the file's first line, without its line end.
TEST(PublishSettings, PasswordIsTheFilesFirstLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"hunter2\n", "hunter2"}, {"hunter2", "hunter2"}, {"hunter2\r\n", "hunter2"},
        {"first line\nsecond\n", "first line"}, {" spaces kept \n", " spaces kept "}, {"\n", ""},
    };
    for (const auto& [text, expected] : cases) {
        const std::string file = temp_file(text);
        auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"TCS_MQTT_PASSWORD_FILE", file}});
        std::remove(file.c_str());
        ASSERT_TRUE(r.settings) << r.error;
        EXPECT_TRUE(r.settings->mqtt->has_password);
        EXPECT_EQ(r.settings->mqtt->password, expected);
    }
}

// Under the service the password comes as systemd's credential.
TEST(PublishSettings, PasswordFromSystemdsCredential)
{
    char dir[] = "/tmp/tcs34725-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string credential = std::string(dir) + "/mqtt-password";
    const std::string file = temp_file("from-credential\n");
    std::rename(file.c_str(), credential.c_str());
    auto r = parse({{"TCS_MQTT_URL", "mqtt://b"}, {"TCS_MQTT_USERNAME", "u"}, {"CREDENTIALS_DIRECTORY", dir}});
    std::remove(credential.c_str());
    rmdir(dir);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->mqtt->password, "from-credential");
}
