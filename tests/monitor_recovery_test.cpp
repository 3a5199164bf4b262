// The simulated monitor when its sensor is power-cycled while it runs, with
// and without failed transfers around the reset.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::Env;
using testutil::kStartup;
using testutil::kSteadyLine;
using testutil::kSteadyScene;
using testutil::kStop;
using testutil::merged;
using testutil::Outcome;
using testutil::run_process;

const std::string kMonitor = MONITOR_SIM_PATH;
const std::string kName = "tcs34725-monitor-sim: ";
const std::string kLost = kName +
                          "sensor at address 0x29 lost its configuration (ENABLE 0x00, ATIME 0xFF, CONTROL 0x00, "
                          "PERS 0x00): configuring it again";
const std::string kDark = " RGB888 :R=0   G=0  B=0   RGB888=0X0  RGB565=0X0  rgb=0 Lux_Interrupt = 0\r";
const std::string kAllOnes =
    " RGB888 :R=253   G=253  B=253   RGB888=0XFDFDFD  RGB565=0XFFFF  rgb=ffff Lux_Interrupt = 0\r";

// The measurement lines as runs of one kind each: "S" real counts (the steady
// scene's line), "D" zeros, "F" all ones from failed reads, "?" anything
// else; with the length of each run.
struct LineRun {
    char kind;
    size_t lines;
};

std::vector<LineRun> runs_of(const std::string& out)
{
    std::vector<LineRun> runs;
    EXPECT_EQ(out.compare(0, kStartup.size(), kStartup), 0);
    EXPECT_GE(out.size(), kStartup.size() + kStop.size());
    EXPECT_EQ(out.compare(out.size() - kStop.size(), kStop.size(), kStop), 0);
    for (const std::string& line :
         testutil::split_lines(out.substr(kStartup.size(), out.size() - kStartup.size() - kStop.size()))) {
        const char kind = line == kSteadyLine ? 'S' : line == kDark ? 'D' : line == kAllOnes ? 'F' : '?';
        if (runs.empty() || runs.back().kind != kind) {
            runs.push_back({kind, 0});
        }
        ++runs.back().lines;
    }
    return runs;
}

std::string kinds(const std::vector<LineRun>& runs)
{
    std::string text;
    for (const LineRun& run : runs) {
        text += run.kind;
    }
    return text;
}

TEST(SensorReset, ThePowerCycledSensorIsConfiguredAgainAndRealCountsFollow)
{
    // Lines are read at 6 + 154 k ms. The first is dark: no conversion has
    // completed yet. A window of failures from 2500 to 4000 ms fails the
    // transfers at 2624 to 3856 ms, 9 an iteration; they are followed for
    // 10 s after the last one, which the stop at 20 s leaves room for.
    const struct {
        const char* name;
        const char* reset_ms;
        const char* failures_from_ms;  // to 4000 ms; nullptr: none
        std::string kinds;             // of the runs of lines
        int failed_in_all;
    } cases[] = {
        {"healthy bus", "3000", nullptr, "DSDS", 0},
        // The first read of ENABLE once the bus works again finds the reset:
        // no line of zeros.
        {"reset inside a window of failures", "3000", "2500", "DSFS", 81},
        {"reset, then failures before it is noticed", "3000", "3100", "DSDFS", 45},
        // ENABLE is read back at every acquisition while failures are
        // followed, up to 10 s after the last: no line of zeros either.
        {"reset while failures are followed, after the bus works again", "6000", "2500", "DSFS", 81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Env env = merged(kSteadyScene, {{"TCS_SIM_RESET_AT_MS", c.reset_ms},
                                        {"TCS_SIM_SIGINT_AT_MS", "20000"},
                                        {"TCS_SIM_TRACE", "1"}});
        std::vector<std::string> err{kLost};
        if (c.failures_from_ms) {
            env = merged(env, {{"TCS_SIM_FAULT_RATE", "1"},
                               {"TCS_SIM_FAULT_FROM_MS", c.failures_from_ms},
                               {"TCS_SIM_FAULT_UNTIL_MS", "4000"}});
            err = {kName + "I2C byte write of register 0x84 at address 0x29 failed: No such device or address", kLost,
                   kName + "I2C transfers at address 0x29 work again: " + std::to_string(c.failed_in_all) +
                       " failed in all"};
        }
        const Outcome run = run_process({kMonitor}, env);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(testutil::program_err_lines(run.err), err);
        const std::vector<LineRun> runs = runs_of(run.out);
        EXPECT_EQ(kinds(runs), c.kinds);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().lines, 1u) << "one dark line before the first conversion";
        for (size_t n = 1; n < runs.size(); ++n) {
            if (runs[n].kind == 'D') {
                EXPECT_LT(runs[n].lines * 154, 2000u) << "the reset is noticed within 2 s";
            }
        }
        EXPECT_GE(runs.back().lines, 50u) << "real counts to the end";
        EXPECT_EQ(testutil::traced_final_state(run.err),
                  "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x0CFF, AIHT 0xFF00");
    }
}

}  // namespace
