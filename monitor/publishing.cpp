#include "monitor/publishing.h"

#include "monitor/notify.h"
#include "monitor/prometheus_textfile.h"
#include "monitor/record_format.h"
#ifdef TCS34725_HAVE_LIBMOSQUITTO
#include "monitor/mqtt_publisher.h"
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifndef TCS34725_VERSION
#define TCS34725_VERSION "unknown"
#endif

namespace monitor {
namespace {

struct State {
    std::string program = "tcs34725-monitor";
    PublishSettings settings;
    std::uint64_t bus_failures = 0;
    bool ready = false;
    std::string textfile_error;  // the last one said
#ifdef TCS34725_HAVE_LIBMOSQUITTO
    std::unique_ptr<MqttPublisher> mqtt;
#endif
};

State& state()
{
    static State s;
    return s;
}

void say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", state().program.c_str(), line.c_str()); }

std::string status_line(const Record& record)
{
    char text[96];
    if (record.illuminance_lx) {
        std::snprintf(text, sizeof text, "%.1f lx", *record.illuminance_lx);
    } else {
        std::snprintf(text, sizeof text, record.samples == 0 ? "no reading" : "saturated");
    }
    std::string line = text;
#ifdef TCS34725_HAVE_LIBMOSQUITTO
    if (state().mqtt) {
        line += state().mqtt->connected() ? ", MQTT connected" : ", MQTT not connected";
    }
#endif
    return line;
}

}  // namespace

bool publishing_start(const char* program, const DeviceOrigin& origin)
{
    State& s = state();
    s.program = program;
    auto result = parse_publish_settings([](const char* name) { return std::getenv(name); }, origin);
    if (!result.settings) {
        say(result.error);
        return false;
    }
    s.settings = *result.settings;
    if (s.settings.mqtt) {
#ifdef TCS34725_HAVE_LIBMOSQUITTO
        DiscoveryInfo info;
        info.version = TCS34725_VERSION;
        info.interval_s = s.settings.interval_s;
        s.mqtt = std::make_unique<MqttPublisher>(*s.settings.mqtt, info, say);
#else
        say("TCS_MQTT_URL: this build has no MQTT (configure found no libmosquitto: install libmosquitto-dev)");
        return false;
#endif
    }
    return true;
}

void publishing_begin()
{
#ifdef TCS34725_HAVE_LIBMOSQUITTO
    if (state().mqtt) {
        state().mqtt->start();
    }
#endif
}

double publishing_interval_s() { return state().settings.interval_s; }

bool publishing_wants_records()
{
    const State& s = state();
    return s.settings.mqtt.has_value() || !s.settings.prometheus_textfile.empty() || notify_wanted();
}

void publishing_acquired(bool ok, bool bus_failed)
{
    State& s = state();
    if (bus_failed) {
        ++s.bus_failures;
    }
    if (ok && !s.ready) {
        s.ready = true;
        notify_ready();
    }
    notify_watchdog();
}

void publishing_alive() { notify_watchdog(); }

void publishing_record(const Record& record)
{
    State& s = state();
#ifdef TCS34725_HAVE_LIBMOSQUITTO
    if (s.mqtt) {
        s.mqtt->publish_state(to_json(record));
    }
#endif
    if (!s.settings.prometheus_textfile.empty()) {
        // Said once, and again only when the cause changes.
        const std::string error = write_prometheus_textfile(s.settings.prometheus_textfile, record, s.bus_failures);
        if (!error.empty() && error != s.textfile_error) {
            say(error);
        }
        s.textfile_error = error;
    }
    notify_status(status_line(record));
}

void publishing_stop()
{
    notify_stopping();
#ifdef TCS34725_HAVE_LIBMOSQUITTO
    State& s = state();
    if (s.mqtt) {
        s.mqtt->stop();
        s.mqtt.reset();
    }
#endif
}

}  // namespace monitor
