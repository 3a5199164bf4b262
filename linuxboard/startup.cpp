// Start of the monitor on Linux's own interfaces: the settings are read from
// the environment before main runs, so a malformed one ends the process with
// status 2 before any device is opened.
//
// With TCS_LINUX_PWM_RELEASE=1 the program does nothing but release the
// light's kernel PWM channel where a monitor that no longer runs left it
// exported (the service's ExecStopPost=, after any way its monitor ended),
// and exits: 0, or 1 after one line when the channel could not be released.
#include <cstdlib>
#include <cstring>

#include "linuxboard/board.h"
#include "linuxboard/sysfs_pwm.h"

namespace {

bool start()
{
    const linuxboard::Board& board = linuxboard::board();
    const char* release = std::getenv("TCS_LINUX_PWM_RELEASE");
    if (release && std::strcmp(release, "1") == 0) {
        const auto& channel = board.settings().light_pwm;
        std::exit(channel ? linuxboard::SysfsPwm::release_left(linuxboard::kPwmClass, *channel) : 0);
    }
    return true;
}

[[maybe_unused]] const bool configured = start();

}  // namespace
