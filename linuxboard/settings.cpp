#include "linuxboard/settings.h"

#include <algorithm>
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
    if (text.size() > kMaxLineName || text[0] == '/' || text.front() == ' ' || text.back() == ' ') {
        return std::nullopt;
    }
    return WantedLine{LineByName{text}};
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

// The value as it may be shown within one line of text.
std::string printable(const std::string& value)
{
    std::string shown;
    for (char c : value) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (is_control(c)) {
            static const char digits[] = "0123456789abcdef";
            const auto u = static_cast<unsigned char>(c);
            shown += std::string("\\x") + digits[u >> 4] + digits[u & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string malformed(const char* name, const std::string& value, const char* expected)
{
    return std::string(name) + ": expected " + expected + ", got '" + printable(value) + "'";
}

}  // namespace

std::string describe(const WantedLine& line)
{
    if (const auto* by_name = std::get_if<LineByName>(&line)) {
        return by_name->name;
    }
    const auto& at = std::get<LineAtOffset>(line);
    return at.chip_path + ":" + std::to_string(at.offset);
}

std::string describe(const PwmChannel& channel)
{
    return "pwmchip" + std::to_string(channel.chip) + ":" + std::to_string(channel.channel);
}

std::variant<Settings, std::string> parse_settings(const Lookup& lookup)
{
    Settings settings;
    if (const char* bus = lookup("TCS_LINUX_I2C_BUS")) {
        const std::string value = bus;
        if (value.empty() || has_control(value)) {
            return malformed("TCS_LINUX_I2C_BUS", value, "an I2C bus device path such as /dev/i2c-1");
        }
        settings.i2c_bus = value;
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
    return settings;
}

}  // namespace linuxboard
