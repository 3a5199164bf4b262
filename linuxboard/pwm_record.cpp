#include "linuxboard/pwm_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "linuxboard/pwm_access.h"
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

RecordPlace record_place(const std::string& pwm_root, const std::string& chip, unsigned channel)
{
    RecordPlace place;
    place.name = "tcs34725-monitor-" + chip + "-" + std::to_string(channel);
    if (pwm_root != kPwmClass) {
        place.folders = {pwm_root};
        return place;
    }
    if (const char* runtime = std::getenv("RUNTIME_DIRECTORY"); runtime && *runtime == '/') {
        // systemd may list several folders, separated by colons: the first.
        const std::string folders(runtime);
        place.folders.push_back(folders.substr(0, folders.find(':')));
    }
    place.folders.push_back("/run/lock");
    return place;
}

std::optional<std::pair<std::string, ChannelRecord>> find_record(const RecordPlace& place,
                                                                 unsigned long long inode_now)
{
    if (inode_now == 0) {
        return std::nullopt;
    }
    const std::string prefix = place.name + "-uid";
    for (const auto& folder : place.folders) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        for (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr; entry; entry = ::readdir(dir.get())) {
            if (std::string(entry->d_name).rfind(prefix, 0) != 0) {
                continue;
            }
            const std::string path = folder + "/" + entry->d_name;
            UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
            // In /run/lock any user may leave a file of that name: only a
            // record whose owner could have exported the channel itself
            // (this process's user, root, or one of the group gpio) is
            // believed, so that no one else can make a monitor release a
            // channel another program holds.
            struct stat st {};
            if (!fd.valid() || ::fstat(fd.get(), &st) != 0 ||
                (st.st_uid != ::getuid() && !user_may_use_pwm(st.st_uid))) {
                continue;
            }
            std::array<char, 96> buffer{};
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size() - 1);
            const auto record = n > 0 ? parse_record(std::string(buffer.data(), static_cast<std::size_t>(n)))
                                      : std::nullopt;
            if (record && record->inode == inode_now) {
                return std::make_pair(path, *record);
            }
        }
    }
    return std::nullopt;
}

std::string write_record(const RecordPlace& place, const ChannelRecord& record)
{
    const std::string text = format_record(record);
    const std::string name = place.name + "-uid" + std::to_string(::getuid());
    for (const auto& folder : place.folders) {
        const std::string path = folder + "/" + name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            return path;
        }
    }
    return {};
}

}  // namespace linuxboard
