// Which PWM channel a monitor of ours exported: a record naming the process,
// kept while the channel is exported, so that a channel a killed monitor
// left (SIGKILL and a crash run no exit) can be told from one another
// program holds, and taken back.
#ifndef LINUXBOARD_PWM_RECORD_H
#define LINUXBOARD_PWM_RECORD_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace linuxboard {

// "<pid> <start time> <inode>": the process, its start time in clock ticks
// after boot (field 22 of /proc/PID/stat: tells it from a later process given
// the same pid), and the inode of the channel's folder made by its export
// (a later export makes a new folder, with another inode).
struct ChannelRecord {
    long pid = 0;
    unsigned long long start_time = 0;
    unsigned long long inode = 0;
};

std::string format_record(const ChannelRecord& record);
std::optional<ChannelRecord> parse_record(const std::string& text);

// A process as the record's check sees it: whether one runs under the pid
// (kill(pid, 0) answers anything but ESRCH), and its start time where it can
// be read (a sandbox may hide other users' processes).
struct ProcessSeen {
    bool runs = false;
    std::optional<unsigned long long> start_time;
};
using ProcessProbe = std::function<ProcessSeen(long pid)>;
ProcessSeen probe_process(long pid);

enum class Holder {
    LeftByMonitorGone,  // the record's export, its process gone: ours to take back
    Monitor,            // the record's export, its process (or one we cannot tell from it) running
    Unknown,            // no record of this export: another program's
};

// Who holds the channel whose folder has the inode now, after what the
// record says.
Holder holder(const std::optional<ChannelRecord>& record, unsigned long long inode_now,
              const ProcessProbe& probe = probe_process);

// This process, with the channel folder's inode.
ChannelRecord this_process(unsigned long long inode);

// The record files of a channel, one in each folder; the first that can be
// written holds this process's. For the kernel's PWM class: the service's
// runtime folder ($RUNTIME_DIRECTORY) where systemd made one, then /run/lock,
// which root and every user may write; for a made-up tree (a test), its
// root alone.
std::vector<std::string> record_paths(const std::string& pwm_root, const std::string& chip, unsigned channel);

// The first record of the files that can be read and parsed, with its path.
std::optional<std::pair<std::string, ChannelRecord>> read_record(const std::vector<std::string>& paths);
// Writes the record into the first of paths that takes it: that path, or
// empty when none did (no record: a later start refuses the channel).
std::string write_record(const std::vector<std::string>& paths, const ChannelRecord& record);

}  // namespace linuxboard

#endif
