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

// Where the records of a channel are: files named "<name>-uid<U>", one for
// each user that ran a monitor on it (in a folder every user may write, a
// file that another user left can be replaced by its owner alone), in the
// first folder that takes this process's record. For the kernel's PWM
// class: the service's runtime folder ($RUNTIME_DIRECTORY) where systemd
// made one, then /run/lock, which root and every user may write; for a
// made-up tree (a test), its root alone.
struct RecordPlace {
    std::vector<std::string> folders;
    std::string name;  // tcs34725-monitor-pwmchipN-M
};
RecordPlace record_place(const std::string& pwm_root, const std::string& chip, unsigned channel);

// The record, with its path, of the export whose channel folder has the
// inode now (another record of the channel is of an earlier export); none
// for inode 0 (no channel folder).
std::optional<std::pair<std::string, ChannelRecord>> find_record(const RecordPlace& place,
                                                                 unsigned long long inode_now);
// Writes this process's user's record in the first folder that takes it:
// its path, or empty when none did (no record: a later start refuses the
// channel).
std::string write_record(const RecordPlace& place, const ChannelRecord& record);

}  // namespace linuxboard

#endif
