// Settings of the board on Linux's own interfaces: what each variable takes,
// what it refuses, and what an unset one means.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/settings.h"

namespace {

using linuxboard::LineAtOffset;
using linuxboard::LineByName;
using linuxboard::WantedLine;
using linuxboard::Settings;

std::variant<Settings, std::string> parse(const std::map<std::string, std::string>& env)
{
    return linuxboard::parse_settings([&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// Which setting a variable fills, as the text describe() gives for it.
std::string setting_of(const Settings& s, const std::string& variable)
{
    if (variable == "TCS_LINUX_I2C_BUS") {
        return s.i2c_bus;
    }
    if (variable == "TCS_LINUX_LIGHT_PWM") {
        return s.light_pwm ? describe(*s.light_pwm) : "unset";
    }
    return describe(variable == "TCS_LINUX_INT_LINE" ? s.interrupt_line : s.light_line);
}

TEST(LinuxBoardSettings, UnsetVariablesGiveTheRaspberryPiWiring)
{
    const auto parsed = parse({});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& s = std::get<Settings>(parsed);
    EXPECT_EQ(s.i2c_bus, "/dev/i2c-1");
    ASSERT_TRUE(std::holds_alternative<LineByName>(s.interrupt_line));
    EXPECT_EQ(std::get<LineByName>(s.interrupt_line).name, "GPIO17");
    ASSERT_TRUE(std::holds_alternative<LineByName>(s.light_line));
    EXPECT_EQ(std::get<LineByName>(s.light_line).name, "GPIO18");
    EXPECT_FALSE(s.light_pwm) << "the light is on software PWM unless a channel is named";
}

TEST(LinuxBoardSettings, EveryVariableTakesItsWellFormedValues)
{
    // value given -> the setting as describe() shows it.
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> good{
        {"TCS_LINUX_I2C_BUS", {{"/dev/i2c-0", "/dev/i2c-0"}, {"/dev/i2c-22", "/dev/i2c-22"}, {"bus", "bus"}}},
        {"TCS_LINUX_INT_LINE",
         {{"GPIO4", "GPIO4"},
          {"gpiochip0:17", "/dev/gpiochip0:17"},
          {"gpiochip12:0", "/dev/gpiochip12:0"},
          {"/dev/gpiochip4:65535", "/dev/gpiochip4:65535"},
          {"/dev/by-name/pin:ctrl:3", "/dev/by-name/pin:ctrl:3"},
          {"P8_03 [mmc1_dat6]", "P8_03 [mmc1_dat6]"},
          {"0123456789012345678901234567890", "0123456789012345678901234567890"}}},
        {"TCS_LINUX_LIGHT_LINE", {{"PWM0", "PWM0"}, {"gpiochip1:018", "/dev/gpiochip1:18"}}},
        {"TCS_LINUX_LIGHT_PWM",
         {{"pwmchip0:0", "pwmchip0:0"}, {"pwmchip2:1", "pwmchip2:1"}, {"pwmchip10:007", "pwmchip10:7"},
          {"pwmchip65535:65535", "pwmchip65535:65535"}}},
    };
    std::set<std::string> covered;
    for (const auto& variable : linuxboard::kVariables) {
        const std::string name = variable.name;
        ASSERT_TRUE(good.count(name)) << name << " has no well-formed values in this table";
        covered.insert(name);
        for (const auto& [value, expected] : good.at(name)) {
            SCOPED_TRACE(name + "='" + value + "'");
            const auto parsed = parse({{name, value}});
            ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << std::get<std::string>(parsed);
            EXPECT_EQ(setting_of(std::get<Settings>(parsed), name), expected);
        }
    }
    EXPECT_EQ(covered.size(), good.size()) << "the table names a variable the board does not read";
}

TEST(LinuxBoardSettings, ChipAndOffsetAreTakenApartAtTheLastColon)
{
    const auto parsed = parse({{"TCS_LINUX_LIGHT_LINE", "/dev/a:b:7"}});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& line = std::get<Settings>(parsed).light_line;
    ASSERT_TRUE(std::holds_alternative<LineAtOffset>(line));
    EXPECT_EQ(std::get<LineAtOffset>(line).chip_path, "/dev/a:b");
    EXPECT_EQ(std::get<LineAtOffset>(line).offset, 7u);
}

TEST(LinuxBoardSettings, EveryVariableRefusesMalformedValuesNamingItself)
{
    const std::vector<std::string> lines{
        "",
        "gpiochip0:",
        ":17",
        "gpiochip0:x",
        "gpiochip0:-1",
        "gpiochip0:+1",
        "gpiochip0: 1",
        "gpiochip0:65536",
        "gpiochip0:99999999999999999999",
        "gpiochip:3",
        "gpiochipA:3",
        "chip0:3",
        "dev/gpiochip0:3",
        "/:3",
        "/dev/gpiochip0",
        " GPIO17",
        "GPIO17 ",
        "GPIO\n17",
        "01234567890123456789012345678901",
    };
    const std::map<std::string, std::vector<std::string>> bad{
        {"TCS_LINUX_I2C_BUS", {"", "/dev/i2c-1\n", "/dev/\ti2c", "/dev/i2c\x7f"}},
        {"TCS_LINUX_INT_LINE", lines},
        {"TCS_LINUX_LIGHT_LINE", lines},
        {"TCS_LINUX_LIGHT_PWM",
         {"", "pwmchip0", "pwmchip0:", "pwmchip:0", "pwmchipX:0", "pwmchip0:x", "pwmchip0:-1", "pwmchip-1:0",
          "pwmchip0: 0", " pwmchip0:0", "pwmchip0:0 ", "pwmchip0:0:1", "pwmchip0:65536", "pwmchip65536:0",
          "/sys/class/pwm/pwmchip0:0", "gpiochip0:18", "PWMCHIP0:0", "pwmchip0:0\n", "0:0"}},
    };
    std::set<std::string> covered;
    for (const auto& variable : linuxboard::kVariables) {
        const std::string name = variable.name;
        ASSERT_TRUE(bad.count(name)) << name << " has no malformed values in this table";
        covered.insert(name);
        for (const std::string& value : bad.at(name)) {
            SCOPED_TRACE(name + "='" + value + "'");
            const auto parsed = parse({{name, value}});
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            const std::string& message = std::get<std::string>(parsed);
            EXPECT_EQ(message.find(name + ": expected "), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line, whatever the value holds";
            const bool plain =
                std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
            if (plain) {
                EXPECT_NE(message.find("got '" + value + "'"), std::string::npos) << message;
            }
        }
    }
    EXPECT_EQ(covered.size(), bad.size()) << "the table names a variable the board does not read";
}

}  // namespace
