#include "record_format.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace monitor {
namespace {

// A count's mean, to one decimal.
std::string mean(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// An estimate as the driver gave it: whole numbers stay whole.
std::string estimate(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string colour(std::uint32_t rgb888)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%06" PRIX32, rgb888 & 0xFFFFFFu);
    return text;
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string format_time(std::int64_t time_ms)
{
    // Floor division, so that a time before 1970 still reads right.
    std::int64_t seconds = time_ms / 1000;
    std::int64_t millis = time_ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
    return text;
}

std::string to_json(const Record& r)
{
    std::string out;
    out.reserve(256);
    out += "{\"time\":\"" + format_time(r.time_ms) + "\"";
    out += ",\"clear\":" + mean(r.clear);
    out += ",\"red\":" + mean(r.red);
    out += ",\"green\":" + mean(r.green);
    out += ",\"blue\":" + mean(r.blue);
    out += ",\"samples\":" + std::to_string(r.samples);
    out += ",\"illuminance_lx\":" + (r.illuminance_lx ? estimate(*r.illuminance_lx) : std::string("null"));
    out += ",\"cct_k\":" + (r.cct_k ? estimate(*r.cct_k) : std::string("null"));
    out += std::string(",\"saturated\":") + boolean(r.saturated);
    out += ",\"gain\":" + std::to_string(r.gain);
    out += ",\"integration_ms\":" + mean(r.integration_ms);
    out += std::string(",\"interrupt\":") + boolean(r.interrupt);
    out += ",\"rgb888\":\"" + colour(r.rgb888) + "\"}";
    return out;
}

const std::string& csv_header()
{
    static const std::string header =
        "time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,interrupt,rgb888";
    return header;
}

std::string to_csv(const Record& r)
{
    // No field can hold a comma, a quote or a line break: none is quoted.
    std::string out;
    out.reserve(160);
    out += format_time(r.time_ms);
    out += "," + mean(r.clear) + "," + mean(r.red) + "," + mean(r.green) + "," + mean(r.blue);
    out += "," + std::to_string(r.samples);
    out += "," + (r.illuminance_lx ? estimate(*r.illuminance_lx) : std::string());
    out += "," + (r.cct_k ? estimate(*r.cct_k) : std::string());
    out += std::string(",") + boolean(r.saturated);
    out += "," + std::to_string(r.gain);
    out += "," + mean(r.integration_ms);
    out += std::string(",") + boolean(r.interrupt);
    out += "," + colour(r.rgb888);
    return out;
}

}  // namespace monitor
