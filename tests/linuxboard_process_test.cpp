// tcs34725-monitor-linux as a whole process, where no kernel device is
// needed: refused settings, a missing bus, a line that no chip has.
#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "linuxboard/settings.h"
#include "process.h"

namespace {

using testutil::Outcome;
using testutil::run_process;
using Env = std::map<std::string, std::string>;

const std::string kMonitor = MONITOR_LINUX_PATH;

long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(LinuxMonitorProcess, AMalformedSettingEndsItWithStatusTwoBeforeAnyDevice)
{
    for (const auto& variable : linuxboard::kVariables) {
        const std::string name = variable.name;
        SCOPED_TRACE(name);
        // Even with a bus that does not exist: the settings come first.
        const Outcome run = run_process({kMonitor}, {{name, ""}, {"TCS_LINUX_I2C_BUS", "/nonexistent/i2c-9"}});
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(lines_in(run.err), 1) << run.err;
        EXPECT_EQ(run.err.find("tcs34725-monitor-linux: " + name + ": expected "), 0u) << run.err;
    }
}

TEST(LinuxMonitorProcess, ABusThatDoesNotExistEndsItWithStatusOne)
{
    // Lines given by chip and offset are not looked at before they are
    // requested, which comes after the bus.
    const Outcome run = run_process({kMonitor}, {{"TCS_LINUX_I2C_BUS", "/nonexistent/i2c-9"},
                                                 {"TCS_LINUX_INT_LINE", "gpiochip0:17"},
                                                 {"TCS_LINUX_LIGHT_LINE", "gpiochip0:18"}});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "set wiringPi lib success  !!! \r\n");
    EXPECT_EQ(run.err,
              "tcs34725-monitor-linux: cannot open I2C bus /nonexistent/i2c-9: No such file or directory "
              "(TCS_LINUX_I2C_BUS names no such file: it wants the sensor's bus device, /dev/i2c-N, or its number "
              "N)\n");
}

TEST(LinuxMonitorProcess, ALineThatNoChipHasFailsTheSetUp)
{
    const Outcome run = run_process({kMonitor}, {{"TCS_LINUX_INT_LINE", "NO_SUCH_LINE_TCS"}});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "set wiringPi lib failed\t!!! \r\n");
    // The rest of the line lists the chips of the machine the test runs on.
    EXPECT_EQ(run.err.find("tcs34725-monitor-linux: cannot find GPIO line NO_SUCH_LINE_TCS: "), 0u) << run.err;
    // and names the setting that fixes it.
    EXPECT_NE(run.err.find("; TCS_LINUX_INT_LINE names the interrupt's line: a line name, or chip:offset\n"),
              std::string::npos)
        << run.err;
    // The board says which line it could not find, the program that its set-up failed.
    EXPECT_EQ(lines_in(run.err), 2) << run.err;
    EXPECT_NE(run.err.find("\ntcs34725-monitor-linux: GPIO library set-up failed: No such file or directory\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
