#include "linuxboard/pwm_record.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "linuxboard/sysfs_pwm.h"
#include "linuxboard/unique_fd.h"

namespace linuxboard {
namespace {

// Field 22 of /proc/PID/stat, counted after the command's closing
// parenthesis (the command may hold spaces and parentheses itself).
std::optional<unsigned long long> start_time_of(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return std::nullopt;
    }
    const auto end_of_command = stat.rfind(')');
    if (end_of_command == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(end_of_command + 1));
    std::string field;
    // Fields 3 (the state) to 21, then the start time.
    for (int n = 3; n <= 21; ++n) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    unsigned long long start = 0;
    if (!(fields >> start)) {
        return std::nullopt;
    }
    return start;
}

}  // namespace

std::string format_record(const ChannelRecord& record)
{
    return std::to_string(record.pid) + " " + std::to_string(record.start_time) + " " +
           std::to_string(record.inode) + "\n";
}

std::optional<ChannelRecord> parse_record(const std::string& text)
{
    std::istringstream fields(text);
    ChannelRecord record;
    std::string rest;
    if (!(fields >> record.pid >> record.start_time >> record.inode) || record.pid <= 0 || (fields >> rest)) {
        return std::nullopt;
    }
    return record;
}

ProcessSeen probe_process(long pid)
{
    ProcessSeen seen;
    seen.runs = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
    if (seen.runs) {
        seen.start_time = start_time_of(pid);
    }
    return seen;
}

Holder holder(const std::optional<ChannelRecord>& record, unsigned long long inode_now, const ProcessProbe& probe)
{
    if (!record || record->inode != inode_now) {
        return Holder::Unknown;
    }
    const ProcessSeen seen = probe(record->pid);
    if (!seen.runs || (seen.start_time && *seen.start_time != record->start_time)) {
        return Holder::LeftByMonitorGone;
    }
    return Holder::Monitor;
}

ChannelRecord this_process(unsigned long long inode)
{
    ChannelRecord record;
    record.pid = static_cast<long>(::getpid());
    record.start_time = start_time_of(record.pid).value_or(0);
    record.inode = inode;
    return record;
}

std::vector<std::string> record_paths(const std::string& pwm_root, const std::string& chip, unsigned channel)
{
    const std::string name = "tcs34725-monitor-" + chip + "-" + std::to_string(channel);
    if (pwm_root != kPwmClass) {
        return {pwm_root + "/" + name};
    }
    std::vector<std::string> paths;
    if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime == '/') {
        // systemd may list several folders, separated by colons: the first.
        const std::string folders(runtime);
        paths.push_back(folders.substr(0, folders.find(':')) + "/" + name);
    }
    paths.push_back("/run/lock/" + name);
    return paths;
}

std::optional<std::pair<std::string, ChannelRecord>> read_record(const std::vector<std::string>& paths)
{
    for (const auto& path : paths) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::array<char, 96> buffer{};
        const ssize_t n = fd.valid() ? ::read(fd.get(), buffer.data(), buffer.size() - 1) : -1;
        if (n <= 0) {
            continue;
        }
        if (auto record = parse_record(std::string(buffer.data(), static_cast<std::size_t>(n)))) {
            return std::make_pair(path, *record);
        }
    }
    return std::nullopt;
}

std::string write_record(const std::vector<std::string>& paths, const ChannelRecord& record)
{
    const std::string text = format_record(record);
    for (const auto& path : paths) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            return path;
        }
    }
    return {};
}

}  // namespace linuxboard
