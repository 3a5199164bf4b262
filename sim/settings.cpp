#include "settings.h"

#include "monitor/board_info.h"
#include "tcs34725_model.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace sim {
namespace {

class Malformed {
public:
    Malformed(const char* name, const std::string& value, const std::string& expected)
        : message_(std::string(name) + ": expected " + expected + ", got '" + value + "'") {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

uint64_t parse_whole(const char* name, const std::string& text, uint64_t min, uint64_t max,
                     const std::string& expected)
{
    // strtoull accepts a sign and leading blanks; a setting may have neither.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) {
        throw Malformed(name, text, expected);
    }
    errno = 0;
    char* end = nullptr;
    // Decimal, or hexadecimal with 0x; a leading 0 does not mean octal here.
    const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        throw Malformed(name, text, expected);
    }
    return value;
}

double parse_real(const char* name, const std::string& text, double min, double max,
                  const std::string& expected)
{
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
        throw Malformed(name, text, expected);
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < min || value > max) {
        throw Malformed(name, text, expected);
    }
    return value;
}

bool parse_switch(const char* name, const std::string& text)
{
    return parse_whole(name, text, 0, 1, "0 or 1") == 1;
}

BusError parse_bus_error(const char* name, const std::string& text)
{
    if (text == "absent") {
        return BusError::NoDevice;
    }
    if (text == "nack") {
        return BusError::Nack;
    }
    if (text == "timeout") {
        return BusError::Timeout;
    }
    throw Malformed(name, text, "'absent', 'nack' or 'timeout'");
}

Channels parse_channels(const char* name, const std::string& text)
{
    const std::string expected = "four numbers C,R,G,B, each from 0 to 65535";
    std::vector<double> values;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        values.push_back(parse_real(name, text.substr(start, comma - start), 0.0, 65535.0, expected));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
        if (values.size() == 4) {
            throw Malformed(name, text, expected);
        }
    }
    if (values.size() != 4) {
        throw Malformed(name, text, expected);
    }
    return {values[0], values[1], values[2], values[3]};
}

// "REG=VALUE,...": registers the sensor lets a program write.
std::vector<Poke> parse_pokes(const char* name, const std::string& text)
{
    const std::string expected = "REG=VALUE[,REG=VALUE...], each 0..255, REG a writable register of the sensor";
    std::vector<Poke> pokes;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma - start);
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            throw Malformed(name, text, expected);
        }
        try {
            const auto reg = static_cast<uint8_t>(parse_whole(name, item.substr(0, equals), 0, 255, expected));
            const auto value = static_cast<uint8_t>(parse_whole(name, item.substr(equals + 1), 0, 255, expected));
            if (!Tcs34725Model::is_writable(reg)) {
                throw Malformed(name, text, expected);
            }
            pokes.push_back({reg, value});
        } catch (const Malformed&) {
            throw Malformed(name, text, expected);
        }
        if (comma == std::string::npos) {
            return pokes;
        }
        start = comma + 1;
    }
}

}  // namespace

std::variant<Settings, std::string> parse_settings(const Lookup& lookup)
{
    Settings s;
    auto get = [&](const char* name) -> std::optional<std::string> {
        const char* v = lookup(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::string whole_ms = "a whole number of milliseconds";
    try {
        if (auto v = get("TCS_SIM_ID")) {
            s.sensor_id = static_cast<uint8_t>(
                parse_whole("TCS_SIM_ID", *v, 0, 255, "a whole number from 0 to 255 (decimal or 0x hex)"));
        }
        if (auto v = get("TCS_SIM_SCENE")) {
            s.scene = parse_channels("TCS_SIM_SCENE", *v);
        }
        if (auto v = get("TCS_SIM_REFLECTANCE")) {
            s.reflectance = parse_channels("TCS_SIM_REFLECTANCE", *v);
        }
        if (auto v = get("TCS_SIM_CLOCK")) {
            if (*v == "real") {
                s.clock = ClockKind::Real;
            } else if (*v == "virtual") {
                s.clock = ClockKind::Virtual;
            } else {
                throw Malformed("TCS_SIM_CLOCK", *v, "'real' or 'virtual'");
            }
        }
        if (auto v = get("TCS_SIM_TIME_SCALE")) {
            s.time_scale = parse_real("TCS_SIM_TIME_SCALE", *v, 0.001, 1000.0, "a number from 0.001 to 1000");
        }
        if (auto v = get("TCS_SIM_SIGINT_AT_CALL")) {
            s.sigint_at_call = parse_whole("TCS_SIM_SIGINT_AT_CALL", *v, 1, UINT64_MAX / 2,
                                           "a call number from 1");
        }
        if (auto v = get("TCS_SIM_SIGINT_AT_MS")) {
            s.sigint_at_ms = parse_whole("TCS_SIM_SIGINT_AT_MS", *v, 0, UINT64_MAX / 1000, whole_ms);
        }
        if (auto v = get("TCS_SIM_SIGNAL")) {
            if (*v == "INT") {
                s.stop_signal = SIGINT;
            } else if (*v == "TERM") {
                s.stop_signal = SIGTERM;
            } else if (*v == "HUP") {
                s.stop_signal = SIGHUP;
            } else {
                throw Malformed("TCS_SIM_SIGNAL", *v, "'INT', 'TERM' or 'HUP'");
            }
        }
        if (auto v = get("TCS_SIM_RESET_AT_MS")) {
            s.reset_at_ms = parse_whole("TCS_SIM_RESET_AT_MS", *v, 0, UINT64_MAX / 1000, whole_ms);
        }
        if (auto v = get("TCS_SIM_RESET_EVERY_MS")) {
            s.reset_every_ms = parse_whole("TCS_SIM_RESET_EVERY_MS", *v, 1, UINT64_MAX / 1000,
                                           "a whole number of milliseconds from 1");
        }
        if (auto v = get("TCS_SIM_RESET_AT_CALL")) {
            s.reset_at_call = parse_whole("TCS_SIM_RESET_AT_CALL", *v, 1, UINT64_MAX / 2, "a call number from 1");
        }
        if (auto v = get("TCS_SIM_POKE")) {
            s.poke = parse_pokes("TCS_SIM_POKE", *v);
        }
        if (auto v = get("TCS_SIM_POKE_AT_MS")) {
            s.poke_at_ms = parse_whole("TCS_SIM_POKE_AT_MS", *v, 0, UINT64_MAX / 1000, whole_ms);
        }
        if (auto v = get("TCS_SIM_FAULT_RATE")) {
            s.fault_rate = parse_real("TCS_SIM_FAULT_RATE", *v, 0.0, 1.0, "a share from 0 to 1");
        }
        if (auto v = get("TCS_SIM_FAULT_SEED")) {
            s.fault_seed = static_cast<uint32_t>(
                parse_whole("TCS_SIM_FAULT_SEED", *v, 0, UINT32_MAX, "a whole number from 0 to 4294967295"));
        }
        if (auto v = get("TCS_SIM_FAULT_FROM_MS")) {
            s.fault_from_ms = parse_whole("TCS_SIM_FAULT_FROM_MS", *v, 0, UINT64_MAX / 1000, whole_ms);
        }
        if (auto v = get("TCS_SIM_FAULT_UNTIL_MS")) {
            s.fault_until_ms = parse_whole("TCS_SIM_FAULT_UNTIL_MS", *v, 0, UINT64_MAX / 1000, whole_ms);
        }
        if (auto v = get("TCS_SIM_FAULT_ERROR")) {
            s.fault_error = parse_bus_error("TCS_SIM_FAULT_ERROR", *v);
        }
        if (auto v = get("TCS_SIM_PAUSE_AT_CALL")) {
            s.pause_at_call = parse_whole("TCS_SIM_PAUSE_AT_CALL", *v, 1, UINT64_MAX / 2, "a call number from 1");
        }
        // The on/off settings, each 0 or 1.
        const std::pair<const char*, bool Settings::*> switches[] = {
            {"TCS_SIM_SETUP_FAIL", &Settings::setup_fails},
            {"TCS_SIM_NO_BUS", &Settings::no_bus},
            {"TCS_SIM_RETURN_CODES", &Settings::return_codes},
            {"TCS_SIM_TRACE", &Settings::trace},
        };
        for (const auto& [name, field] : switches) {
            if (auto v = get(name)) {
                s.*field = parse_switch(name, *v);
            }
        }
    } catch (const Malformed& m) {
        return m.message();
    }
    return s;
}

}  // namespace sim

// The simulated board's part of monitor/board_info.h.
std::vector<monitor::Setting> monitor::board_settings()
{
    std::vector<monitor::Setting> settings;
    for (const auto& v : sim::kVariables) {
        settings.push_back({v.name, v.meaning});
    }
    return settings;
}
