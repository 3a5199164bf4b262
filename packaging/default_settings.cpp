// Writes the commented settings file the package installs as
// /etc/default/tcs34725-monitor: every setting the service's monitor reads,
// with its meaning and its default, all commented out, so that the file as
// shipped changes nothing. Built and run at build time, from the lists of
// settings that --help prints (monitor::board_settings(), the Linux board's,
// and monitor::monitor_settings(), the monitor's own on every board) and the
// defaults the board's settings parser starts from.
//
// usage: default_settings linux|library
#include <cstdio>
#include <cstring>
#include <string>

#include "linuxboard/settings.h"
#include "monitor/board_info.h"
#include "monitor/monitor_settings.h"

namespace {

// The value a variable takes when unset, as it would be written, from the
// parser's own default settings; empty: unset means "not used".
std::string default_of(const std::string& name)
{
    const linuxboard::Settings defaults;
    if (name == "TCS_LINUX_I2C_BUS") {
        return defaults.i2c_bus;
    }
    if (name == "TCS_LINUX_INT_LINE") {
        return linuxboard::describe(defaults.interrupt_line);
    }
    if (name == "TCS_LINUX_LIGHT_LINE") {
        return linuxboard::describe(defaults.light_line);
    }
    if (name == "TCS_LINUX_LIGHT_PWM" && defaults.light_pwm) {
        return linuxboard::describe(*defaults.light_pwm);
    }
    return "";
}

// The meaning as comment lines of at most 78 columns.
void comment(const std::string& text)
{
    std::string line = "#";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(start, end - start);
        if (line.size() > 1 && line.size() + 1 + word.size() > 78) {
            std::printf("%s\n", line.c_str());
            line = "#";
        }
        line += " " + word;
        start = end + 1;
    }
    std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "linux") != 0 && std::strcmp(argv[1], "library") != 0)) {
        std::fprintf(stderr, "usage: default_settings linux|library\n");
        return 2;
    }
    std::printf("# Settings of the tcs34725-monitor service: NAME=value lines, which systemd\n"
                "# reads (EnvironmentFile=). Every setting is listed with its default,\n"
                "# commented out: remove the '#', change the value, then restart the service\n"
                "# (sudo systemctl restart tcs34725-monitor). Once changed, this file is kept\n"
                "# across upgrades; a purge of the package removes it.\n");
    if (std::strcmp(argv[1], "library") == 0) {
        std::printf("#\n# The service runs tcs34725-monitor on the wiringPi GPIO library, which reads\n"
                    "# no setting of its own: its bus is /dev/i2c-1, its lines GPIO 17 and 18.\n");
    } else {
        std::printf("\n# The board: Linux's I2C and GPIO devices.\n");
        for (const auto& variable : monitor::board_settings()) {
            if (!variable.in_settings_file) {
                continue;
            }
            std::printf("\n");
            comment(std::string(variable.name) + ": " + variable.description + ".");
            const std::string value = default_of(variable.name);
            std::printf("#%s=%s\n", variable.name, value.c_str());
        }
    }
    std::printf("\n# The monitor: its output (the journal's, under the service), the automatic\n"
                "# range, and where it publishes its records. The service sets TCS_FORMAT and\n"
                "# TCS_INTERVAL itself (one JSON line a minute); a line here wins over it.\n");
    for (const auto& setting : monitor::monitor_settings()) {
        std::printf("\n");
        comment(std::string(setting.name) + ": " + monitor::describe_setting(setting) + ".");
        const char* value = setting.service_value != nullptr ? setting.service_value
                            : setting.file_value != nullptr  ? setting.file_value
                                                             : setting.default_value;
        std::printf("#%s=%s\n", setting.name, value);
    }
    return 0;
}
