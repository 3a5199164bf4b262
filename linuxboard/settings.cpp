#include "linuxboard/settings.h"

#include "monitor/board_info.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

namespace linuxboard {
namespace {

// A kernel chip has at most 65535 lines (its line count is 16 bits wide).
constexpr unsigned long kMaxOffset = 65535;

bool is_control(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool has_control(const std::string& text) { return std::any_of(text.begin(), text.end(), is_control); }

// Control bytes and 0x80..0x9F, which a terminal may take as C1 controls.
bool needs_escape(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return is_control(c) || (u >= 0x80 && u <= 0x9F);
}

bool has_surrounding_blank(const std::string& text) { return text.front() == ' ' || text.back() == ' '; }

bool all_digits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint32_t> parse_offset(const std::string& text)
{
    // Digits only: strtoul alone would take a sign and leading blanks.
    if (!all_digits(text) || text.size() > 5) {
        return std::nullopt;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > kMaxOffset) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// "gpiochipN" names the chip's node under /dev; anything else must be a path.
std::optional<std::string> parse_chip(const std::string& text)
{
    const std::string prefix = "gpiochip";
    if (text.compare(0, prefix.size(), prefix) == 0 && all_digits(text.substr(prefix.size()))) {
        return "/dev/" + text;
    }
    if (text.size() > 1 && text[0] == '/') {
        return text;
    }
    return std::nullopt;
}

std::optional<WantedLine> parse_line(const std::string& text)
{
    if (text.empty() || has_control(text)) {
        return std::nullopt;
    }
    // The offset follows the last colon, so a chip path may hold colons.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        auto chip = parse_chip(text.substr(0, colon));
        auto offset = parse_offset(text.substr(colon + 1));
        if (!chip || !offset) {
            return std::nullopt;
        }
        return WantedLine{LineAtOffset{*chip, *offset}};
    }
    // A bare path is a chip without its offset; blanks around a name are typing slips.
    if (text.size() > kMaxLineName || text[0] == '/' || has_surrounding_blank(text)) {
        return std::nullopt;
    }
    return WantedLine{LineByName{text}};
}

// An I2C bus device path, or a bare bus number N for /dev/i2c-N as the I2C
// tools take it (i2c-dev numbers its buses from 0 up to 2^20 - 1). A relative
// path is refused: it would name a file of whatever folder the monitor was
// started in, where a reader may take "i2c-1" for /dev/i2c-1.
std::optional<std::string> parse_bus(const std::string& text)
{
    if (text.empty() || has_control(text) || has_surrounding_blank(text)) {
        return std::nullopt;
    }
    if (!all_digits(text)) {
        if (text[0] != '/') {
            return std::nullopt;
        }
        return text;
    }
    const unsigned long number = text.size() > 7 ? ULONG_MAX : std::strtoul(text.c_str(), nullptr, 10);
    if (number > 0xFFFFF) {
        return std::nullopt;
    }
    return "/dev/i2c-" + std::to_string(number);
}

// The same name, or the same chip path and offset.
bool same_setting(const WantedLine& a, const WantedLine& b)
{
    const auto* a_name = std::get_if<LineByName>(&a);
    const auto* b_name = std::get_if<LineByName>(&b);
    if (a_name || b_name) {
        return a_name && b_name && a_name->name == b_name->name;
    }
    const auto& a_at = std::get<LineAtOffset>(a);
    const auto& b_at = std::get<LineAtOffset>(b);
    return a_at.chip_path == b_at.chip_path && a_at.offset == b_at.offset;
}

// "pwmchipN:M": the chip's name in /sys/class/pwm and its channel.
std::optional<PwmChannel> parse_pwm_channel(const std::string& text)
{
    const std::string prefix = "pwmchip";
    const auto colon = text.find(':');
    if (text.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) {
        return std::nullopt;
    }
    auto chip = parse_offset(text.substr(prefix.size(), colon - prefix.size()));
    auto channel = parse_offset(text.substr(colon + 1));
    if (!chip || !channel) {
        return std::nullopt;
    }
    return PwmChannel{*chip, *channel};
}

std::string malformed(const char* name, const std::string& value, const char* expected)
{
    return std::string(name) + ": expected " + expected + ", got '" + printable(value) + "'";
}

}  // namespace

std::string printable(const std::string& value)
{
    std::string shown;
    for (char c : value) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (needs_escape(c)) {
            static const char digits[] = "0123456789abcdef";
            const auto u = static_cast<unsigned char>(c);
            shown += std::string("\\x") + digits[u >> 4] + digits[u & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string describe(const WantedLine& line)
{
    if (const auto* by_name = std::get_if<LineByName>(&line)) {
        return printable(by_name->name);
    }
    const auto& at = std::get<LineAtOffset>(line);
    return printable(at.chip_path) + ":" + std::to_string(at.offset);
}

std::string one_line_for_both(const std::string& interrupt, const std::string& light)
{
    return "TCS_LINUX_INT_LINE and TCS_LINUX_LIGHT_LINE: expected two different GPIO lines, got " + interrupt +
           " and " + light;
}

std::string describe(const PwmChannel& channel)
{
    return "pwmchip" + std::to_string(channel.chip) + ":" + std::to_string(channel.channel);
}

std::variant<Settings, std::string> parse_settings(const Lookup& lookup)
{
    Settings settings;
    if (const char* bus = lookup("TCS_LINUX_I2C_BUS")) {
        auto path = parse_bus(bus);
        if (!path) {
            return malformed("TCS_LINUX_I2C_BUS", bus,
                             "an I2C bus device path such as /dev/i2c-1, or a bus number such as 1");
        }
        settings.i2c_bus = *path;
    }
    const char* line_form =
        "a line name of up to 31 characters, or chip:offset (chip gpiochipN or a device path, offset 0..65535)";
    const struct {
        const char* name;
        WantedLine* target;
    } lines[] = {
        {"TCS_LINUX_INT_LINE", &settings.interrupt_line},
        {"TCS_LINUX_LIGHT_LINE", &settings.light_line},
    };
    for (const auto& line : lines) {
        if (const char* text = lookup(line.name)) {
            auto parsed = parse_line(text);
            if (!parsed) {
                return malformed(line.name, text, line_form);
            }
            *line.target = *parsed;
        }
    }
    if (const char* text = lookup("TCS_LINUX_LIGHT_PWM")) {
        settings.light_pwm = parse_pwm_channel(text);
        if (!settings.light_pwm) {
            return malformed("TCS_LINUX_LIGHT_PWM", text, "pwmchipN:M, a PWM chip and its channel (0..65535 each)");
        }
    }
    // The light's PWM would drive the sensor's interrupt output. Two names or
    // two chip:offsets are told apart here; a name and a chip:offset only once
    // the name is found. With the light on the kernel's PWM its line is unused.
    if (!settings.light_pwm && same_setting(settings.interrupt_line, settings.light_line)) {
        return one_line_for_both(describe(settings.interrupt_line), describe(settings.light_line));
    }
    return settings;
}

std::optional<std::string> wrong_device(const Settings& settings, const DeviceCheck& check)
{
    if (auto what = check(settings.i2c_bus, DeviceKind::I2cBus)) {
        return malformed("TCS_LINUX_I2C_BUS", settings.i2c_bus, "an I2C bus device (i2c-dev)") + " (" + *what + ")";
    }
    const struct {
        const char* name;
        const WantedLine& line;
    } lines[] = {
        {"TCS_LINUX_INT_LINE", settings.interrupt_line},
        {"TCS_LINUX_LIGHT_LINE", settings.light_line},
    };
    for (const auto& line : lines) {
        const auto* at = std::get_if<LineAtOffset>(&line.line);
        if (!at) {
            continue;
        }
        if (auto what = check(at->chip_path, DeviceKind::GpioChip)) {
            return malformed(line.name, at->chip_path, "a GPIO chip device") + " (" + *what + ")";
        }
    }
    return std::nullopt;
}

}  // namespace linuxboard

// The Linux board's part of monitor/board_info.h; its millis() is the
// system's monotonic clock, so records keep the wall clock (the default).
std::vector<monitor::Setting> monitor::board_settings()
{
    std::vector<monitor::Setting> settings;
    for (const auto& v : linuxboard::kVariables) {
        settings.push_back({v.name, v.meaning});
    }
    // The service's own command after any stop, not a setting of its file.
    settings.push_back({"TCS_LINUX_PWM_RELEASE",
                        "1: release the light's kernel PWM channel (TCS_LINUX_LIGHT_PWM) where a monitor that no "
                        "longer runs left it exported, and exit; the service's ExecStopPost runs this",
                        false});
    return settings;
}
