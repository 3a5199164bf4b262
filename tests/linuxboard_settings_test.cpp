// Settings of the board on Linux's own interfaces: what each variable takes,
// what it refuses, and what an unset one means.
#include <algorithm>
#include <map>
#include <optional>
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

// Stands in for the process environment: the map is the whole of it. A name the map lacks gives
// nullptr, which means unset, while a name mapped to "" gives a pointer to an empty string, which
// means set but empty. The tests rely on that difference: unset takes the default and empty is
// refused. The pointers lead into env's own strings, so they are good only while the map lives,
// and a value is read up to its first NUL.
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
    // Names are matched one by one, and whatever is left over falls through to the light's line at
    // the end. A variable added to the board needs its own branch here, or its values would be
    // compared with light_line.
    if (variable == "TCS_LINUX_I2C_BUS") {
        return s.i2c_bus;
    }
    if (variable == "TCS_LINUX_LIGHT_PWM") {
        // "unset" equals no expected text in the table, so a channel that was accepted but not
        // stored shows up as a mismatch instead of an empty optional being dereferenced.
        return s.light_pwm ? describe(*s.light_pwm) : "unset";
    }
    return describe(variable == "TCS_LINUX_INT_LINE" ? s.interrupt_line : s.light_line);
}

TEST(LinuxBoardSettings, UnsetVariablesGiveTheRaspberryPiWiring)
{
    const auto parsed = parse({});
    // std::get throws when the variant holds the other type, so the type is asserted first, which
    // ends the test on a refusal.
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& s = std::get<Settings>(parsed);
    EXPECT_EQ(s.i2c_bus, "/dev/i2c-1");
    // The default is a line's name, not a chip and offset, so the type held matters as much as the
    // text.
    ASSERT_TRUE(std::holds_alternative<LineByName>(s.interrupt_line));
    EXPECT_EQ(std::get<LineByName>(s.interrupt_line).name, "GPIO17");
    ASSERT_TRUE(std::holds_alternative<LineByName>(s.light_line));
    EXPECT_EQ(std::get<LineByName>(s.light_line).name, "GPIO18");
    EXPECT_FALSE(s.light_pwm) << "the light is on software PWM unless a channel is named";
}

// Each value is parsed with the other variables unset, so the defaults still take part: GPIO18 as
// the interrupt or GPIO17 as the light would be refused here as a clash. Several rows sit on a
// limit whose other side is in the malformed table: bus 1048575 against 1048576, offset 65535
// against 65536, a name of 31 characters against 32. Leading zeros don't mean octal:
// "gpiochip1:018" is offset 18.
TEST(LinuxBoardSettings, EveryVariableTakesItsWellFormedValues)
{
    // value given -> the setting as describe() shows it.
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> good{
        {"TCS_LINUX_I2C_BUS",
         {{"/dev/i2c-0", "/dev/i2c-0"},
          {"/dev/i2c-22", "/dev/i2c-22"},
          // A bare number is the bus's number, as the I2C tools take it.
          {"0", "/dev/i2c-0"},
          {"13", "/dev/i2c-13"},
          {"007", "/dev/i2c-7"},
          {"1048575", "/dev/i2c-1048575"}}},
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
    // Walking the board's own list, not the table, makes a variable without a row here fail.
    for (const auto& variable : linuxboard::kVariables) {
        const std::string name = variable.name;
        ASSERT_TRUE(good.count(name)) << name << " has no well-formed values in this table";
        covered.insert(name);
        for (const auto& [value, expected] : good.at(name)) {
            SCOPED_TRACE(name + "='" + value + "'");
            const auto parsed = parse({{name, value}});
            // The streamed text is evaluated only on failure, when the variant holds the message,
            // so this std::get doesn't throw.
            ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << std::get<std::string>(parsed);
            EXPECT_EQ(setting_of(std::get<Settings>(parsed), name), expected);
        }
    }
    // The loop puts only names found in the table into covered, so equal sizes mean equal sets.
    // With a fifth row for a name the board lacks, it would be 4 against 5.
    EXPECT_EQ(covered.size(), good.size()) << "the table names a variable the board does not read";
}

TEST(LinuxBoardSettings, ChipAndOffsetAreTakenApartAtTheLastColon)
{
    // Split at the first colon, this would give chip "/dev/a" and offset "b:7", which is no
    // number.
    const auto parsed = parse({{"TCS_LINUX_LIGHT_LINE", "/dev/a:b:7"}});
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed));
    const auto& line = std::get<Settings>(parsed).light_line;
    ASSERT_TRUE(std::holds_alternative<LineAtOffset>(line));
    EXPECT_EQ(std::get<LineAtOffset>(line).chip_path, "/dev/a:b");
    EXPECT_EQ(std::get<LineAtOffset>(line).offset, 7u);
}

TEST(LinuxBoardSettings, EveryVariableRefusesMalformedValuesNamingItself)
{
    // Shared by both line variables. A value with a colon must not fall back to being a line's
    // name when its chip or offset is bad, so "gpiochip0:x" is refused. The twenty nines exceed 64
    // bits and check that an overflowing offset is refused, not wrapped into range.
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
    // Unlike a GPIO chip, a PWM chip is not accepted as a path, and a second colon is refused
    // rather than split at the last one.
    const std::map<std::string, std::vector<std::string>> bad{
        {"TCS_LINUX_I2C_BUS",
         {"", "/dev/i2c-1\n", "/dev/\ti2c", "/dev/i2c\x7f", " ", " /dev/i2c-1", "/dev/i2c-1 ", " 1", "1 ", "1048576",
          "12345678",
          // Relative paths: read as /dev/i2c-1 by some, from the working folder by others.
          "i2c-1", "dev/i2c-1", "./i2c-1", "bus"}},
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
            // Position 0 means the message starts with the variable's name; finding it further on
            // would not do.
            EXPECT_EQ(message.find(name + ": expected "), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line, whatever the value holds";
            // Control bytes are escaped in the message, so only values without them can be looked
            // for verbatim. The unsigned parameter keeps bytes from 0x80 up from turning negative
            // and counting as below 0x20.
            const bool plain =
                std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
            if (plain) {
                EXPECT_NE(message.find("got '" + value + "'"), std::string::npos) << message;
            }
        }
    }
    EXPECT_EQ(covered.size(), bad.size()) << "the table names a variable the board does not read";
}

// Lines are compared as parsed, not as typed: "gpiochip0:17" and "/dev/gpiochip0:017" are one
// line. Nor can describe()'s text decide it, since the last case has two names that read the same
// there. A case that sets one variable tests it against the other's default.
TEST(LinuxBoardSettings, TheInterruptAndTheLightOnOneLineAreRefused)
{
    const std::string same = "TCS_LINUX_INT_LINE and TCS_LINUX_LIGHT_LINE: expected two different GPIO lines, got ";
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string message;  // "" for two lines
    } cases[] = {
        {"the light set to the interrupt's default", {{"TCS_LINUX_LIGHT_LINE", "GPIO17"}}, same + "GPIO17 and GPIO17"},
        {"the interrupt set to the light's default", {{"TCS_LINUX_INT_LINE", "GPIO18"}}, same + "GPIO18 and GPIO18"},
        {"one name for both", {{"TCS_LINUX_INT_LINE", "PIN7"}, {"TCS_LINUX_LIGHT_LINE", "PIN7"}}, same + "PIN7 and PIN7"},
        {"one chip:offset written two ways",
         {{"TCS_LINUX_INT_LINE", "gpiochip0:17"}, {"TCS_LINUX_LIGHT_LINE", "/dev/gpiochip0:017"}},
         same + "/dev/gpiochip0:17 and /dev/gpiochip0:17"},
        {"two offsets of one chip", {{"TCS_LINUX_INT_LINE", "gpiochip0:17"}, {"TCS_LINUX_LIGHT_LINE", "gpiochip0:18"}},
         ""},
        {"one offset of two chips", {{"TCS_LINUX_INT_LINE", "gpiochip0:4"}, {"TCS_LINUX_LIGHT_LINE", "gpiochip1:4"}},
         ""},
        // Whether GPIO4 is gpiochip0's line 4 only its chip can say.
        {"a name and a chip:offset", {{"TCS_LINUX_INT_LINE", "GPIO4"}, {"TCS_LINUX_LIGHT_LINE", "gpiochip0:4"}}, ""},
        {"names differing in case", {{"TCS_LINUX_INT_LINE", "gpio18"}}, ""},
        // Shown alike in a message, yet two names.
        {"a byte and its escaped spelling", {{"TCS_LINUX_INT_LINE", "A\x9b"}, {"TCS_LINUX_LIGHT_LINE", "A\\x9b"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse(c.env);
        // An empty message marks a pair that must be accepted.
        if (c.message.empty()) {
            EXPECT_TRUE(std::holds_alternative<Settings>(parsed)) << std::get<std::string>(parsed);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.message);
        }
    }
}

// The leading blank gets each value refused, which is what produces a message to look at. The
// literal " \x9b" "2J" is in two pieces because a hex escape takes every hex digit after it and
// would swallow the 2.
TEST(LinuxBoardSettings, BytesATerminalMayTakeAsControlsAreShownEscaped)
{
    // value (malformed by its leading blank) -> as the message shows it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {" \x1b[2J", " \\x1b[2J"},
        {" \x9b" "2J", " \\x9b2J"},
        {" \x80\x9f", " \\x80\\x9f"},
        {" a\tb\nc\x7f", " a\\tb\\nc\\x7f"},
        // From 0xA0 up the bytes are text (UTF-8 among them) and stay.
        {" \xa0\xff", " \xa0\xff"},
        {" Gr\xc3\xbcn", " Gr\xc3\xbcn"},
    };
    for (const auto& [value, shown] : cases) {
        // The trace shows the value through printable() because the raw one may hold control
        // bytes.
        SCOPED_TRACE(linuxboard::printable(value));
        const auto parsed = parse({{"TCS_LINUX_INT_LINE", value}});
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        const std::string& message = std::get<std::string>(parsed);
        EXPECT_NE(message.find("got '" + shown + "'"), std::string::npos) << message;
    }
}

TEST(LinuxBoardSettings, ADeviceOfTheWrongKindIsNamedWithItsVariable)
{
    // Devices of the wrong kind, as a check would find them.
    const std::map<std::string, std::string> wrong{
        {"/dev/watchdog", "a character device of misc"},
        {"/tmp/fifo", "a FIFO"},
    };
    // Collects the queries of all cases in order; the check below holds a reference to it.
    std::vector<std::pair<std::string, linuxboard::DeviceKind>> asked;
    // Replaces the look at real devices, so the paths need not exist. The answer depends on the
    // path alone: nullopt for a fitting device, else what was found. The kind is only recorded,
    // for the comparison at the end.
    const linuxboard::DeviceCheck check = [&](const std::string& path, linuxboard::DeviceKind kind) {
        asked.emplace_back(path, kind);
        const auto it = wrong.find(path);
        return it == wrong.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // With two wrong devices, the bus is the one reported. "right devices" must stay last, as the
    // final comparison reads the tail of asked.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::string message;  // "" when every device is of its kind
    } cases[] = {
        {"the bus", {{"TCS_LINUX_I2C_BUS", "/dev/watchdog"}},
         "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '/dev/watchdog' (a character device of misc)"},
        {"the interrupt's chip", {{"TCS_LINUX_INT_LINE", "/tmp/fifo:3"}},
         "TCS_LINUX_INT_LINE: expected a GPIO chip device, got '/tmp/fifo' (a FIFO)"},
        {"the light's chip", {{"TCS_LINUX_LIGHT_LINE", "/dev/watchdog:0"}},
         "TCS_LINUX_LIGHT_LINE: expected a GPIO chip device, got '/dev/watchdog' (a character device of misc)"},
        {"the bus before a chip",
         {{"TCS_LINUX_I2C_BUS", "/tmp/fifo"}, {"TCS_LINUX_INT_LINE", "/dev/watchdog:0"}},
         "TCS_LINUX_I2C_BUS: expected an I2C bus device (i2c-dev), got '/tmp/fifo' (a FIFO)"},
        {"right devices", {{"TCS_LINUX_I2C_BUS", "3"}, {"TCS_LINUX_LIGHT_LINE", "gpiochip2:5"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = parse(c.env);
        // Parsing accepts even the wrong devices, because it judges only how a value is written;
        // wrong_device() is a separate step after it.
        ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << std::get<std::string>(parsed);
        const auto message = linuxboard::wrong_device(std::get<Settings>(parsed), check);
        EXPECT_EQ(message.value_or(""), c.message);
    }
    // Each path is asked about as the kind it is opened as; a line by name
    // has no path of its own.
    const std::vector<std::pair<std::string, linuxboard::DeviceKind>> last_case{
        {"/dev/i2c-3", linuxboard::DeviceKind::I2cBus},
        {"/dev/gpiochip2", linuxboard::DeviceKind::GpioChip},
    };
    // With fewer than two entries, end() - 2 would point before the start, so the test stops here
    // first.
    ASSERT_GE(asked.size(), last_case.size());
    // Only the last case's queries are compared: bus "3" as /dev/i2c-3, then the light's chip. The
    // interrupt keeps its default name there, and a query for it between the two would push the
    // bus out of this tail and fail.
    EXPECT_EQ(std::vector(asked.end() - 2, asked.end()), last_case);
}

}  // namespace
