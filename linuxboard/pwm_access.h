// Why a PWM file the monitor may not write is denied to it, said only as far
// as the file and the process show it: the group gpio's rights come from the
// package's udev rule, and the process's from its groups.
#ifndef LINUXBOARD_PWM_ACCESS_H
#define LINUXBOARD_PWM_ACCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace linuxboard {

inline constexpr const char* kPwmGroup = "gpio";

// What the file and the process show.
struct AccessFacts {
    std::string path;
    bool found = false;        // stat worked
    std::string owner;         // names, or numbers where no name is known
    std::string group;
    mode_t mode = 0;           // permission bits
    bool in_pwm_group = false;  // gpio is the process's group or one of its supplementary groups
};

AccessFacts access_facts(const std::string& path);

// Whether the user uid may export PWM channels itself: root, or a member of
// the group gpio (its own group or a supplementary one).
bool user_may_use_pwm(uid_t uid);

// The hint after "Permission denied": the user not in the group gpio, or the
// file not writable by it (the udev rule has not given it, or not yet), or
// neither: then what was found, owner, group and mode.
std::string permission_hint(const AccessFacts& facts);

}  // namespace linuxboard

#endif
