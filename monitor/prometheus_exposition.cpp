#include "monitor/prometheus_exposition.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace monitor {
namespace {

// The shortest text that reads back to the same double: 5684.9, not
// 5684.8999999999996.
std::string number(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A label value as the text format escapes it.
std::string label_value(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

class Text {
public:
    explicit Text(const std::string& device_id) : device_("device=\"" + label_value(device_id) + "\"") {}

    void family(const char* name, const char* type, const char* help)
    {
        name_ = name;
        out_ += std::string("# HELP ") + name + " " + help + "\n";
        out_ += std::string("# TYPE ") + name + " " + type + "\n";
    }
    // A sample of the family last begun; labels go after the device's.
    void sample(const std::string& value, const std::string& labels = "")
    {
        out_ += name_ + "{" + device_ + (labels.empty() ? "" : "," + labels) + "} " + value + "\n";
    }
    std::string take() { return std::move(out_); }

private:
    std::string device_;
    std::string name_;
    std::string out_;
};

}  // namespace

std::string prometheus_text(const Exposition& e)
{
    Text out(e.device_id);
    out.family("tcs34725_up", "gauge", "1 when the latest publishing interval had a record, 0 when none.");
    out.sample(e.record != nullptr ? "1" : "0");
    if (const Record* r = e.record) {
        if (r->illuminance_lx) {
            out.family("tcs34725_illuminance_lux", "gauge", "Illuminance estimated from the interval's mean counts.");
            out.sample(number(*r->illuminance_lx));
        }
        if (r->cct_k) {
            out.family("tcs34725_color_temperature_kelvin", "gauge",
                       "Correlated colour temperature estimated from the interval's mean counts.");
            out.sample(number(*r->cct_k));
        }
        out.family("tcs34725_channel_counts", "gauge", "Mean raw count of each channel over the interval.");
        const std::pair<const char*, double> channels[] = {
            {"clear", r->clear}, {"red", r->red}, {"green", r->green}, {"blue", r->blue}};
        for (const auto& [channel, value] : channels) {
            out.sample(number(value), std::string("channel=\"") + channel + "\"");
        }
        out.family("tcs34725_saturated", "gauge", "1 when a channel reached full scale during the interval, else 0.");
        out.sample(r->saturated ? "1" : "0");
        out.family("tcs34725_gain", "gauge", "Analog gain of the interval's acquisitions, as a factor (1, 4, 16 or 60).");
        out.sample(number(r->gain));
        out.family("tcs34725_integration_seconds", "gauge", "Integration time of the interval's acquisitions.");
        // Whole tenths of a millisecond over 10000, one rounding: 0.0072, not 0.007199999999999999.
        out.sample(number(std::round(r->integration_ms * 10) / 10000.0));
    }
    out.family("tcs34725_bus_failures_total", "counter", "Acquisitions with a failed transfer on the bus since the start.");
    out.sample(std::to_string(e.totals.bus_failures));
    if (e.totals.last_record_ms) {
        out.family("tcs34725_last_record_timestamp_seconds", "gauge",
                   "End of the latest interval that had a record, in seconds since the Unix epoch.");
        out.sample(number(static_cast<double>(*e.totals.last_record_ms) / 1000.0));
    }
    return out.take();
}

}  // namespace monitor
