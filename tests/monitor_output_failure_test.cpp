// The simulated monitor when its standard output cannot be written: one line
// on standard error, status 1, the board left as a stop leaves it.
#include <cstdlib>
#include <string>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::ChildOutput;
using testutil::ChildProcess;
using testutil::kStartup;
using testutil::kSteadyScene;
using testutil::merged;
using testutil::Outcome;

const std::string kMonitor = MONITOR_SIM_PATH;
const std::string kName = "tcs34725-monitor-sim: ";
// What a stop leaves on the board after the loop has run.
const std::string kStoppedState =
    "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x0CFF, AIHT 0xFF00";

TEST(MonitorOutputFailure, AFullDeviceEndsItAtTheFirstLine)
{
    const std::string full = kName + "cannot write standard output: No space left on device";
    const struct {
        const char* name;
        const char* setup_fail;
        std::vector<std::string> err;
    } cases[] = {
        {"the set-up message", "0", {full}},
        {"the message of a failed library set-up", "1", {kName + "GPIO library set-up failed: Permission denied", full}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child({kMonitor},
                           merged(kSteadyScene, {{"TCS_SIM_SIGINT_AT_MS", "1000"}, {"TCS_SIM_SETUP_FAIL", c.setup_fail}}),
                           ChildOutput{0, "/dev/full", false});
        ASSERT_GT(child.pid(), 0);
        const Outcome run = child.finish();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(testutil::program_err_lines(run.err), c.err);
    }
}

TEST(MonitorOutputFailure, APipeClosedByItsReader)
{
    // Started with SIGPIPE ignored (as a service manager starts it), the
    // failed write is a failure: one line, status 1. Started with it at its
    // default (a shell's `| head -1`), a reader that has what it wants is
    // normal use: no word, and the end is the signal's, as for a GNU tool.
    // Either way the monitor ignores SIGPIPE while it runs, so that its own
    // way out leaves the sensor and the light as a stop leaves them.
    const std::vector<std::string> broken_pipe{kName + "cannot write standard output: Broken pipe"};

    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(std::string("closed while it measures: the next line fails; SIGPIPE ignored at start: ") +
                     (ignored ? "yes" : "no"));
        // The stop, after some 390 lines, only bounds a monitor that misses the failure.
        ChildProcess child({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_TRACE", "1"}, {"TCS_SIM_SIGINT_AT_MS", "60000"}}),
                           ChildOutput{0, {}, ignored});
        ASSERT_GT(child.pid(), 0);
        const Outcome run = child.finish([&](int, const std::string& out) {
            if (testutil::count_measurement_lines(out) >= 1) {
                child.close_output();
            }
        });
        if (ignored) {
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(testutil::program_err_lines(run.err), broken_pipe);
        } else {
            EXPECT_TRUE(run.signaled);
            EXPECT_EQ(run.signal, SIGPIPE);
            EXPECT_TRUE(testutil::program_err_lines(run.err).empty()) << run.err;
        }
        const auto calls = testutil::traced_calls(run.err);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().call, "digitalRead(17) -> 1") << "nothing after the line that failed";
        EXPECT_EQ(testutil::traced_final_state(run.err), kStoppedState);
    }
    {
        SCOPED_TRACE("closed before the stop message");
        // Call 31 begins the first acquisition; SIGINT comes in its wait.
        ChildProcess child({kMonitor},
                           merged(kSteadyScene, {{"TCS_SIM_PAUSE_AT_CALL", "31"}, {"TCS_SIM_SIGINT_AT_MS", "7"}}),
                           ChildOutput{0, {}, true});
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.wait_until_stopped());
        EXPECT_EQ(child.output_so_far(), kStartup);
        child.close_output();
        child.resume();
        const Outcome run = child.finish();
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(testutil::program_err_lines(run.err), broken_pipe);
    }
}

// Started with standard output closed, the monitor writes its lines to
// /dev/null in its place: neither fails on the closed descriptor, nor lets
// one it opens itself (the Prometheus file's temporary file, made at every
// interval; with MQTT, an event descriptor) take it and receive its lines.
TEST(MonitorOutputFailure, AClosedStandardOutputIsNoDescriptorOfItsOwn)
{
    char folder[] = "/tmp/tcs34725-closed-stdout-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/light.prom";
    ChildProcess child({kMonitor, "--count=40"},
                       merged(kSteadyScene, {{"TCS_PROMETHEUS_TEXTFILE", file}, {"TCS_PUBLISH_INTERVAL", "0.2"}}),
                       ChildOutput{0, {}, false, true});
    ASSERT_GT(child.pid(), 0);
    const Outcome run = child.finish();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("cannot write"), std::string::npos) << run.err;
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
