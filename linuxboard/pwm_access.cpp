#include "linuxboard/pwm_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace linuxboard {
namespace {

std::string user_name(uid_t uid)
{
    std::array<char, 1024> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    std::array<char, 4096> buffer{};
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

bool process_in_group(gid_t gid)
{
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int listed = count > 0 ? ::getgroups(count, groups.data()) : 0;
    return std::find(groups.begin(), groups.begin() + std::max(listed, 0), gid) != groups.begin() + std::max(listed, 0);
}

std::string octal(mode_t mode)
{
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

}  // namespace

bool user_may_use_pwm(uid_t uid)
{
    if (uid == 0) {
        return true;
    }
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    std::array<char, 4096> group_buffer{};
    group pwm{};
    group* pwm_found = nullptr;
    if (::getgrnam_r(kPwmGroup, &pwm, group_buffer.data(), group_buffer.size(), &pwm_found) != 0 || !pwm_found) {
        return false;
    }
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        // count now says how many there are.
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), pwm.gr_gid) != groups.end();
}

AccessFacts access_facts(const std::string& path)
{
    AccessFacts facts;
    facts.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return facts;
    }
    facts.found = true;
    facts.owner = user_name(st.st_uid);
    facts.group = group_name(st.st_gid);
    facts.mode = st.st_mode & 07777;
    if (const group* pwm = ::getgrnam(kPwmGroup)) {
        facts.in_pwm_group = process_in_group(pwm->gr_gid);
    }
    return facts;
}

std::string permission_hint(const AccessFacts& facts)
{
    const std::string group = kPwmGroup;
    const bool groups_file = facts.found && facts.group == group && (facts.mode & S_IWGRP) != 0;
    std::string hint;
    if (!facts.in_pwm_group) {
        hint = "the user needs to be in the " + group + " group";
    }
    if (facts.found && !groups_file) {
        hint += (hint.empty() ? "" : "; ") + facts.path + " is " + facts.owner + ":" + facts.group + " " +
                octal(facts.mode) + ", not writable by the group " + group +
                ": the package's udev rule must give the PWM chips to it";
    }
    if (hint.empty()) {
        hint = facts.found ? "found " + facts.path + " " + facts.owner + ":" + facts.group + " " + octal(facts.mode)
                           : "the user is in the " + group + " group; " + facts.path + " cannot be looked at";
    }
    return hint;
}

}  // namespace linuxboard
