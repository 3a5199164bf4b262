#include "monitor/prometheus_textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string prometheus_text(const Record& r, std::uint64_t bus_failures_total)
{
    std::string out;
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

std::string write_prometheus_textfile(const std::string& path, const Record& record, std::uint64_t bus_failures_total)
{
    const std::string text = prometheus_text(record, bus_failures_total);
    // The collector reads only names ending in .prom, so it never sees this one.
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return "cannot write " + temporary + ": " + std::strerror(errno);
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string error = "cannot write " + temporary + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(temporary.c_str());
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const std::string error = "cannot write " + temporary + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return error;
    }
    return "";
}

}  // namespace monitor
