// Whether a PWM channel found exported may be taken back, after the record of
// the export a monitor made, and what a denied PWM file is said to lack.
#include <string>

#include <gtest/gtest.h>

#include "linuxboard/pwm_access.h"
#include "linuxboard/pwm_record.h"

namespace {

using linuxboard::ChannelRecord;
using linuxboard::Holder;
using linuxboard::ProcessSeen;

// A channel may be taken back only if three things hold: there is a record, the channel's folder
// still has the recorded inode, and the recorded process is gone. A pid alone does not prove the
// last, since pids are reused: a start time of 9000 against the recorded 7000 means another
// process. Where the start time cannot be read, the process counts as still running.
TEST(ChannelRecord, OnlyTheRecordedExportOfAProcessGoneIsOursToTakeBack)
{
    const ChannelRecord record{4242, 7000, 315};
    const struct {
        const char* name;
        bool recorded;
        // The inode of the channel's folder at present, 0 if it is not exported.
        unsigned long long inode_now;
        ProcessSeen process;
        Holder expected;
    } cases[] = {
        {"no record: another program's", false, 315, {false, {}}, Holder::Unknown},
        {"exported anew since (another folder)", true, 316, {false, {}}, Holder::Unknown},
        {"not exported at all now", true, 0, {false, {}}, Holder::Unknown},
        {"its process gone", true, 315, {false, {}}, Holder::LeftByMonitorGone},
        {"its pid given to a later process", true, 315, {true, 9000ull}, Holder::LeftByMonitorGone},
        {"its process running", true, 315, {true, 7000ull}, Holder::Monitor},
        {"a process under its pid that cannot be looked at", true, 315, {true, {}}, Holder::Monitor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays 0 if the probe is never called, which the check for pid 4242 below would then
        // show.
        long probed = 0;
        const auto probe = [&](long pid) {
            probed = pid;
            return c.process;
        };
        EXPECT_EQ(linuxboard::holder(c.recorded ? std::optional(record) : std::nullopt, c.inode_now, probe),
                  c.expected);
        // Where the record or the inode already rules the channel out, the test leaves open
        // whether the process was looked at.
        if (c.expected != Holder::Unknown) {
            EXPECT_EQ(probed, 4242);
        }
    }
}

TEST(ChannelRecord, ReadsBackWhatItWritesAndNothingElse)
{
    const ChannelRecord record{123, 456789, 42};
    const auto parsed = linuxboard::parse_record(linuxboard::format_record(record));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->pid, 123);
    EXPECT_EQ(parsed->start_time, 456789u);
    EXPECT_EQ(parsed->inode, 42u);
    // Refused in turn: nothing, a field too few, a field too many, pid 0, a negative pid, a pid
    // that is no number, and digits with a letter among them.
    for (const char* text : {"", "123 456789", "123 456789 42 7", "0 1 2", "-5 1 2", "x 1 2", "123 456789 4x2"}) {
        EXPECT_FALSE(linuxboard::parse_record(text).has_value()) << "'" << text << "'";
    }
}

// The recorded start time and the probed one have to agree for the same process, or a running
// monitor would pass for one that is gone.
TEST(ChannelRecord, ThisProcessIsSeenRunningWithItsOwnStartTime)
{
    const ChannelRecord self = linuxboard::this_process(99);
    const ProcessSeen seen = linuxboard::probe_process(self.pid);
    EXPECT_TRUE(seen.runs);
    ASSERT_TRUE(seen.start_time.has_value());
    EXPECT_EQ(*seen.start_time, self.start_time);
    // Two zeros would be equal as well, so this shows that a real start time was read.
    EXPECT_GT(self.start_time, 0u);
}

// Two causes are told apart: the user is outside the group, or the file lacks the group gpio or
// its write bit (octal 020, set in 0220 but not in 0200). If both apply, both are named, the
// user's first.
TEST(PwmPermissionHint, NamesTheCauseOnlyWhereTheFileAndTheProcessShowIt)
{
    const std::string path = "/sys/class/pwm/pwmchip0/export";
    const std::string rule = ", not writable by the group gpio: the package's udev rule must give the PWM chips to it";
    const struct {
        const char* name;
        linuxboard::AccessFacts facts;
        std::string hint;
    } cases[] = {
        {"the user not in the group", {path, true, "root", "gpio", 0220, false},
         "the user needs to be in the gpio group"},
        {"the file still root's (no udev trigger)", {path, true, "root", "root", 0200, true},
         path + " is root:root 0200" + rule},
        {"the group's, but not writable by it", {path, true, "root", "gpio", 0200, true},
         path + " is root:gpio 0200" + rule},
        {"both", {path, true, "root", "root", 0200, false},
         "the user needs to be in the gpio group; " + path + " is root:root 0200" + rule},
        {"neither: what was found", {path, true, "root", "gpio", 0220, true}, "found " + path + " root:gpio 0220"},
        {"a file that cannot be looked at, the user in the group", {path, false, "", "", 0, true},
         "the user is in the gpio group; " + path + " cannot be looked at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linuxboard::permission_hint(c.facts), c.hint);
    }
}

}  // namespace
