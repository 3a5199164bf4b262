// The Linux board's monitor: --help names every setting its board's parser
// reads, and bad options end it before any device, as on the simulator.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/settings.h"
#include "monitor_output.h"
#include "process.h"

namespace {

using testutil::Outcome;
using testutil::run_process;
using testutil::split_lines;

const std::string kMonitor = MONITOR_LINUX_PATH;

TEST(LinuxMonitorCommandLine, HelpNamesEverySettingTheBoardsParserReads)
{
    std::set<std::string> read;
    linuxboard::parse_settings([&](const char* name) -> const char* {
        read.insert(name);
        return nullptr;
    });
    ASSERT_FALSE(read.empty());
    // And what its start reads beside the parser: the service's command
    // after a stop.
    read.insert("TCS_LINUX_PWM_RELEASE");
    // No bus, no chip: --help opens nothing.
    const Outcome run = run_process({kMonitor, "--help"}, {{"TCS_LINUX_I2C_BUS", "/nonexistent/i2c-9"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> listed = testutil::usage_section(run.out, "Environment:");
    const std::set<std::string> shown(listed.begin(), listed.end());
    EXPECT_EQ(shown, read);
}

TEST(LinuxMonitorCommandLine, ABadOptionEndsItWithStatusTwoBeforeAnyDevice)
{
    const Outcome run = run_process({kMonitor, "--interval=0"}, {{"TCS_LINUX_I2C_BUS", "/nonexistent/i2c-9"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(split_lines(run.err),
              (std::vector<std::string>{
                  "tcs34725-monitor-linux: invalid interval '0': expected a number of seconds from 0.2 to 86400",
                  "Try 'tcs34725-monitor-linux --help' for more information."}));
}

}  // namespace
