#include "record_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace monitor {
namespace {

// The formats are written by hand rather than by snprintf, whose
// floating-point conversions cost more than the rest of an acquisition
// (bench/record_bench.cpp).

void append_whole(std::string& out, long long value, int width = 0)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    for (int pad = width - static_cast<int>(result.ptr - text); pad > 0; --pad) {
        out += '0';
    }
    out.append(text, result.ptr);
}

// To one decimal, halves away from zero.
void append_tenths(std::string& out, double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        out += text;
        return;
    }
    long long tenths = std::llround(value * 10.0);
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    append_whole(out, tenths / 10);
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
}

// An estimate as the driver gave it: whole numbers stay whole.
void append_estimate(std::string& out, const std::optional<double>& value, const char* none)
{
    if (!value) {
        out += none;
    } else if (std::floor(*value) == *value && std::fabs(*value) < 1e15) {
        append_whole(out, static_cast<long long>(*value));
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", *value);
        out += text;
    }
}

void append_colour(std::string& out, std::uint32_t rgb888)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '#';
    for (int shift = 20; shift >= 0; shift -= 4) {
        out += digits[(rgb888 >> shift) & 0xF];
    }
}

const char* boolean(bool value) { return value ? "true" : "false"; }

void append_time(std::string& out, std::int64_t time_ms)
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
    append_whole(out, utc.tm_year + 1900LL, 4);
    out += '-';
    append_whole(out, utc.tm_mon + 1, 2);
    out += '-';
    append_whole(out, utc.tm_mday, 2);
    out += 'T';
    append_whole(out, utc.tm_hour, 2);
    out += ':';
    append_whole(out, utc.tm_min, 2);
    out += ':';
    append_whole(out, utc.tm_sec, 2);
    out += '.';
    append_whole(out, millis, 3);
    out += 'Z';
}

}  // namespace

std::string format_time(std::int64_t time_ms)
{
    std::string out;
    append_time(out, time_ms);
    return out;
}

std::string to_json(const Record& r)
{
    std::string out;
    out.reserve(256);
    out += "{\"time\":\"";
    append_time(out, r.time_ms);
    out += "\",\"clear\":";
    append_tenths(out, r.clear);
    out += ",\"red\":";
    append_tenths(out, r.red);
    out += ",\"green\":";
    append_tenths(out, r.green);
    out += ",\"blue\":";
    append_tenths(out, r.blue);
    out += ",\"samples\":";
    append_whole(out, r.samples);
    out += ",\"illuminance_lx\":";
    append_estimate(out, r.illuminance_lx, "null");
    out += ",\"cct_k\":";
    append_estimate(out, r.cct_k, "null");
    out += ",\"saturated\":";
    out += boolean(r.saturated);
    out += ",\"gain\":";
    append_whole(out, r.gain);
    out += ",\"integration_ms\":";
    append_tenths(out, r.integration_ms);
    out += ",\"interrupt\":";
    out += boolean(r.interrupt);
    out += ",\"rgb888\":\"";
    append_colour(out, r.rgb888);
    out += "\"}";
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
    append_time(out, r.time_ms);
    for (double mean : {r.clear, r.red, r.green, r.blue}) {
        out += ',';
        append_tenths(out, mean);
    }
    out += ',';
    append_whole(out, r.samples);
    out += ',';
    append_estimate(out, r.illuminance_lx, "");
    out += ',';
    append_estimate(out, r.cct_k, "");
    out += ',';
    out += boolean(r.saturated);
    out += ',';
    append_whole(out, r.gain);
    out += ',';
    append_tenths(out, r.integration_ms);
    out += ',';
    out += boolean(r.interrupt);
    out += ',';
    append_colour(out, r.rgb888);
    return out;
}

}  // namespace monitor
