// tcs34725-bus-check: the service's questions about its I2C bus, answered
// with the Linux board's own reading of the settings (parse_settings), so that
// the unit and the monitor never disagree on which bus a setting names.
//
//   tcs34725-bus-check [--fixed BUS]
//       the service's ExecCondition: status 0 when the bus the monitor will
//       open is there for this user (readable and writable), or when the
//       settings are malformed (the monitor refuses them itself, with its
//       message and status 2); else one line on standard error and status 1,
//       which leaves the unit inactive until its bus appears
//   tcs34725-bus-check [--fixed BUS] --is DEVICE
//       status 0 when DEVICE is the bus the monitor will open, else 1 (also
//       for a malformed bus setting), silent
//
// --fixed BUS: the monitor opens BUS whatever the settings (the one on the
// GPIO library). Status 255 for a wrong use: as an ExecCondition it fails
// the unit instead of leaving it waiting for ever.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "linuxboard/device_check.h"
#include "linuxboard/report.h"
#include "linuxboard/settings.h"

namespace {

constexpr int kWrongUse = 255;

// The bus the monitor will open, or nullopt when the settings are malformed:
// all of them, or (only_bus) the bus's alone.
std::optional<std::string> monitor_bus(bool only_bus)
{
    auto parsed = linuxboard::parse_settings([only_bus](const char* name) -> const char* {
        return !only_bus || std::string(name) == "TCS_LINUX_I2C_BUS" ? std::getenv(name) : nullptr;
    });
    if (auto* settings = std::get_if<linuxboard::Settings>(&parsed)) {
        return settings->i2c_bus;
    }
    return std::nullopt;
}

int condition(const std::optional<std::string>& bus)
{
    if (!bus || ::access(bus->c_str(), R_OK | W_OK) == 0) {
        return 0;
    }
    const int err = errno;
    const char* hint = err == ENOENT                   ? "the service is started when it appears"
                       : err == EACCES || err == EPERM ? "the service is started once udev has given it to the group i2c"
                                                       : "";
    linuxboard::report(linuxboard::failure("waiting for I2C bus " + linuxboard::printable(*bus), err, hint));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    static const option options[] = {
        {"fixed", required_argument, nullptr, 'f'},
        {"is", required_argument, nullptr, 'i'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char* usage = "usage: tcs34725-bus-check [--fixed BUS] [--is DEVICE]";
    std::optional<std::string> fixed;
    std::optional<std::string> is;
    int option;
    while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (option) {
        case 'f':
            fixed = optarg;
            break;
        case 'i':
            is = optarg;
            break;
        case 'h':
            std::puts(usage);
            return 0;
        default:
            std::fprintf(stderr, "%s\n", usage);
            return kWrongUse;
        }
    }
    if (optind != argc) {
        linuxboard::report(std::string("unexpected argument '") + argv[optind] + "' (" + usage + ")");
        return kWrongUse;
    }
    // The condition lets any malformed setting through, for the monitor to
    // refuse at once; which bus is the service's depends on the bus's alone.
    const std::optional<std::string> bus = fixed ? fixed : monitor_bus(is.has_value());
    if (is) {
        return bus && linuxboard::same_character_device(*bus, *is) ? 0 : 1;
    }
    return condition(bus);
}
