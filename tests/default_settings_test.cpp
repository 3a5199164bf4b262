// The settings file the package installs (/etc/default/tcs34725-monitor), as
// built, against the Linux board's settings parser: it names every variable
// the board reads, once, and each default it gives, set as written, reads
// back as the parser's own default; the web server's address is one the
// server takes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "linuxboard/settings.h"
#include "monitor/http_listen.h"
#include "monitor/monitor_settings.h"

namespace {

// NAME -> value of the file's commented-out "#NAME=value" lines.
std::map<std::string, std::string> commented_settings(const std::string& text, int& count)
{
    std::map<std::string, std::string> settings;
    std::istringstream lines(text);
    std::string line;
    count = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("#TCS_", 0) != 0) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        settings[line.substr(1, equals - 1)] = line.substr(equals + 1);
        ++count;
    }
    return settings;
}

std::string read_file(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DefaultSettingsFile, NamesEveryVariableOnceWithTheParsersDefault)
{
    const std::string text = read_file(DEFAULT_SETTINGS_FILE);
    ASSERT_FALSE(text.empty()) << DEFAULT_SETTINGS_FILE;
    int count = 0;
    const auto settings = commented_settings(text, count);
    EXPECT_EQ(count, static_cast<int>(linuxboard::kVariables.size() + monitor::monitor_settings().size())) << text;

    const auto unset = std::get<linuxboard::Settings>(linuxboard::parse_settings([](const char*) { return nullptr; }));
    for (const auto& variable : linuxboard::kVariables) {
        SCOPED_TRACE(variable.name);
        const auto found = settings.find(variable.name);
        ASSERT_NE(found, settings.end()) << "not in the file:\n" << text;
        if (found->second.empty()) {
            // Unset by default: nothing to write.
            continue;
        }
        const std::string value = found->second;
        const auto parsed = linuxboard::parse_settings(
            [&](const char* name) { return std::string(name) == variable.name ? value.c_str() : nullptr; });
        ASSERT_TRUE(std::holds_alternative<linuxboard::Settings>(parsed)) << std::get<std::string>(parsed);
        const auto& set = std::get<linuxboard::Settings>(parsed);
        EXPECT_EQ(set.i2c_bus, unset.i2c_bus);
        EXPECT_EQ(linuxboard::describe(set.interrupt_line), linuxboard::describe(unset.interrupt_line));
        EXPECT_EQ(linuxboard::describe(set.light_line), linuxboard::describe(unset.light_line));
        EXPECT_EQ(set.light_pwm.has_value(), unset.light_pwm.has_value());
    }
    // The monitor's own, at the value the service runs with.
    for (const auto& setting : monitor::monitor_settings()) {
        SCOPED_TRACE(setting.name);
        const auto found = settings.find(setting.name);
        ASSERT_NE(found, settings.end()) << "not in the file:\n" << text;
        EXPECT_EQ(found->second, setting.service_value != nullptr ? setting.service_value
                                 : setting.file_value != nullptr  ? setting.file_value
                                                                  : setting.default_value);
    }
    // The web server's address goes with the drop-in http.conf: its port.
    const auto listen = settings.find("TCS_HTTP_LISTEN");
    ASSERT_NE(listen, settings.end()) << text;
    const auto address = monitor::parse_listen_address(listen->second, "TCS_HTTP_LISTEN");
    ASSERT_TRUE(address.address) << address.error;
    EXPECT_EQ(address.address->text, "0.0.0.0:" + std::to_string(monitor::kDefaultHttpPort));
    // Neither the simulated board's (no service runs it) nor the service's
    // own command after a stop.
    EXPECT_EQ(text.find("TCS_SIM_"), std::string::npos) << text;
    EXPECT_EQ(text.find("TCS_LINUX_PWM_RELEASE"), std::string::npos) << text;
    // Commented out as shipped: the file changes nothing until edited.
    EXPECT_EQ(text.find("\nTCS_"), std::string::npos) << text;
}

// What the settings file says the service sets is what its unit sets: the
// unit's Environment= line, NAME=value for each setting with a service value.
TEST(DefaultSettingsFile, TheServicesOwnValuesAreTheUnits)
{
    const std::string unit = read_file(UNIT_FILE);
    ASSERT_FALSE(unit.empty()) << UNIT_FILE;
    std::map<std::string, std::string> set;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Environment=", 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(12));
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            set[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    std::map<std::string, std::string> wanted;
    for (const auto& setting : monitor::monitor_settings()) {
        if (setting.service_value != nullptr) {
            wanted[setting.name] = setting.service_value;
        }
    }
    EXPECT_EQ(set, wanted);
}

}  // namespace
