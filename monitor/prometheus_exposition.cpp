#include "monitor/prometheus_exposition.h"

#include <cstdio>
#include <utility>

namespace monitor {
namespace {

std::string number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " " + type + "\n";
}

}  // namespace

std::string prometheus_text(const Exposition& e)
{
    std::string out;
    if (e.record == nullptr) {
        return out;
    }
    const Record& r = *e.record;
    const std::uint64_t bus_failures_total = e.totals.bus_failures;
    if (r.illuminance_lx) {
        family(out, "tcs34725_illuminance_lux", "gauge", "Illuminance estimated from the interval's mean counts.");
        out += "tcs34725_illuminance_lux " + number(*r.illuminance_lx) + "\n";
    }
    if (r.cct_k) {
        family(out, "tcs34725_color_temperature_kelvin", "gauge",
               "Correlated colour temperature estimated from the interval's mean counts.");
        out += "tcs34725_color_temperature_kelvin " + number(*r.cct_k) + "\n";
    }
    family(out, "tcs34725_channel_counts", "gauge", "Mean raw count of each channel over the interval.");
    const std::pair<const char*, double> channels[] = {
        {"clear", r.clear}, {"red", r.red}, {"green", r.green}, {"blue", r.blue}};
    for (const auto& [channel, value] : channels) {
        out += std::string("tcs34725_channel_counts{channel=\"") + channel + "\"} " + number(value) + "\n";
    }
    family(out, "tcs34725_saturated", "gauge", "1 when a channel reached full scale during the interval, else 0.");
    out += std::string("tcs34725_saturated ") + (r.saturated ? "1" : "0") + "\n";
    family(out, "tcs34725_bus_failures_total", "counter", "Acquisitions that failed on the bus since the start.");
    out += "tcs34725_bus_failures_total " + std::to_string(bus_failures_total) + "\n";
    family(out, "tcs34725_last_record_timestamp_seconds", "gauge",
           "Time at the end of the latest interval, in seconds since the Unix epoch.");
    out += "tcs34725_last_record_timestamp_seconds " + number(static_cast<double>(r.time_ms) / 1000.0) + "\n";
    return out;
}


}  // namespace monitor
