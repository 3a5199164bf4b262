#include "monitor/publishing.h"

#include "monitor/http_publisher.h"
#include "monitor/mqtt_loader.h"
#include "monitor/notify.h"
#include "monitor/publisher.h"
#include "monitor/textfile_publisher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#ifndef TCS34725_VERSION
#define TCS34725_VERSION "unknown"
#endif

namespace monitor {
namespace {

struct State {
    std::string program = "tcs34725-monitor";
    PublishSettings settings;
    RecordMaker make_record = nullptr;
    std::vector<std::unique_ptr<Publisher>> publishers;
    std::optional<IntervalAccumulator> records;
    PublishTotals totals;
    bool ready = false;
};

State& state()
{
    static State s;
    return s;
}

void say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", state().program.c_str(), line.c_str()); }

std::string status_line(const Record* record)
{
    char text[96];
    if (record != nullptr && record->illuminance_lx) {
        std::snprintf(text, sizeof text, "%.1f lx", *record->illuminance_lx);
    } else {
        std::snprintf(text, sizeof text, record != nullptr && record->saturated ? "saturated" : "no reading");
    }
    std::string line = text;
    for (const auto& publisher : state().publishers) {
        line += publisher->status();
    }
    return line;
}

// The MQTT module for a broker that is set, loaded now, and the broker's TLS
// files parsed by it; nullptr once said why, with the status to exit with.
const MqttModule* mqtt_module_for(const MqttSettings& mqtt, const char* setting, int& status)
{
    const LoadedMqtt& loaded = load_mqtt_module();
    if (loaded.module == nullptr) {
        say(loaded.status == 2 ? setting + (": " + loaded.error) : loaded.error);
        status = loaded.status;
        return nullptr;
    }
    if (const std::string error = loaded.module->tls_files_error(mqtt.ca_file, mqtt.cert_file, mqtt.key_file);
        !error.empty()) {
        say(error);
        status = 2;
        return nullptr;
    }
    return loaded.module;
}

}  // namespace

int publishing_start(const char* program, const DeviceOrigin& origin, const Options& options, RecordMaker make_record)
{
    State& s = state();
    s.program = program;
    s.make_record = make_record;
    auto result = parse_publish_settings([](const char* name) { return std::getenv(name); }, origin);
    if (!result.settings) {
        say(result.error);
        return 2;
    }
    s.settings = *result.settings;
    if (options.listen) {
        s.settings.http_listen = *options.listen;
        s.settings.http_listen_name = "--listen";
    }
    PublisherInfo info;
    info.version = TCS34725_VERSION;
    info.interval_s = s.settings.interval_s;
    // A bad address for the web server is refused before any module is loaded.
    if (const std::string problem = http_listen_problem(s.settings); !problem.empty()) {
        say(problem);
        return 2;
    }
    // The publishers, each made from the settings: one line each. MQTT's
    // and the web server's come from their modules, each loaded only when
    // its setting is set.
    std::vector<Made> made;
    if (s.settings.mqtt) {
        int status = 0;
        const MqttModule* mqtt = mqtt_module_for(*s.settings.mqtt, "TCS_MQTT_URL", status);
        if (mqtt == nullptr) {
            return status;
        }
        made.push_back(mqtt->make_publisher(s.settings, info, say));
    }
    made.push_back(make_textfile_publisher(s.settings, say));
    made.push_back(make_http_publisher(s.settings, info, say));
    for (const Made& m : made) {
        if (m.status != 0) {
            say(m.error);
            return m.status;
        }
    }
    for (Made& m : made) {
        if (m.publisher) {
            s.publishers.push_back(std::move(m.publisher));
        }
    }
    if (!s.publishers.empty() || notify_wanted()) {
        s.records.emplace(static_cast<std::int64_t>(std::llround(s.settings.interval_s * 1000.0)));
    }
    return 0;
}

int publishing_withdraw(const char* program, const DeviceOrigin& origin)
{
    state().program = program;
    if (const std::string why = mqtt_missing(); !why.empty()) {
        say("--withdraw: " + why);
        return 2;
    }
    auto result = parse_publish_settings([](const char* name) { return std::getenv(name); }, origin);
    if (!result.settings) {
        say(result.error);
        return 2;
    }
    if (!result.settings->mqtt) {
        say("--withdraw: TCS_MQTT_URL is not set: no broker to withdraw the device from");
        return 2;
    }
    int status = 0;
    const MqttModule* mqtt = mqtt_module_for(*result.settings->mqtt, "--withdraw", status);
    if (mqtt == nullptr) {
        return status;
    }
    const Withdrawn withdrawn = mqtt->withdraw_device(*result.settings->mqtt, kWithdrawBudget);
    if (withdrawn.status != 0) {
        say(withdrawn.message);
    } else {
        std::printf("%s\n", withdrawn.message.c_str());
    }
    return withdrawn.status;
}

void publishing_begin()
{
    for (const auto& publisher : state().publishers) {
        publisher->begin();
    }
}

bool publishing_wants_records() { return state().records.has_value(); }

void publishing_acquired(const Acquisition& acquisition, std::int64_t now_ms)
{
    State& s = state();
    ++s.totals.acquisitions;
    if (acquisition.bus_failed) {
        ++s.totals.bus_failures;
    }
    if (acquisition.outcome == Outcome::Ok && !s.ready) {
        s.ready = true;
        notify_ready();
    }
    notify_watchdog();
    if (!s.records) {
        return;
    }
    for (const auto& publisher : s.publishers) {
        publisher->acquired(acquisition, s.totals);
    }
    const std::optional<Interval> interval = s.records->add(acquisition, now_ms);
    if (!interval) {
        return;
    }
    std::optional<Record> record;
    if (interval->samples > 0) {
        record = s.make_record(*interval);
    }
    const Record* made = record ? &*record : nullptr;
    if (made != nullptr) {
        s.totals.last_record_ms = made->time_ms;
    }
    for (const auto& publisher : s.publishers) {
        publisher->interval(*interval, made, s.totals);
    }
    notify_status(status_line(made));
}

void publishing_range_changed()
{
    if (state().records) {
        state().records->cut();
    }
}

void publishing_alive() { notify_watchdog(); }

void publishing_stop()
{
    notify_stopping();
    State& s = state();
    // In reverse order of their making; each within the stop's time.
    for (auto it = s.publishers.rbegin(); it != s.publishers.rend(); ++it) {
        (*it)->stop();
    }
    s.publishers.clear();
}

}  // namespace monitor
