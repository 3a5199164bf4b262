// The simulated monitor stopped by SIGINT and by SIGTERM: the same stop for
// both, wherever it lands.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::Env;
using testutil::kDarkLine;
using testutil::kFixedScene;
using testutil::kStartup;
using testutil::kStop;
using testutil::merged;
using testutil::Outcome;
using testutil::run_process;

const std::string kMonitor = MONITOR_SIM_PATH;

TEST(MonitorSignals, SigtermStopsExactlyAsSigintDoes)
{
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        std::string out;
        // With the trace: what the board holds at exit; empty when the signal
        // ends the process.
        const char* final_state;
    } moments[] = {
        // Call 10 is a register write of the sensor's start-up: it is finished
        // whole, and the stop follows the first acquisition.
        {"during the sensor start-up", "TCS_SIM_SIGINT_AT_CALL", "10", kStartup + kStop,
         "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x00FF, AIHT 0xFF00"},
        {"in the first wait", "TCS_SIM_SIGINT_AT_MS", "7", kStartup + kStop,
         "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x00FF, AIHT 0xFF00"},
        // Call 37: the first line is printed, not yet ended.
        {"while a line is half written", "TCS_SIM_SIGINT_AT_CALL", "37", kStartup + kDarkLine + kStop,
         "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x0CFF, AIHT 0xFF00"},
        // Call 1, the library set-up, comes before the handler exists.
        {"before the handler is installed", "TCS_SIM_SIGINT_AT_CALL", "1", "", ""},
    };
    const struct {
        const char* setting;
        int signo;
    } signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}};
    for (const auto& s : signals) {
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string("SIG") + s.setting + " " + m.name);
            const Outcome run = run_process(
                {kMonitor}, merged(kFixedScene, {{m.variable, m.value}, {"TCS_SIM_SIGNAL", s.setting},
                                                 {"TCS_SIM_TRACE", "1"}}));
            EXPECT_EQ(run.out, m.out);
            if (*m.final_state == '\0') {
                EXPECT_TRUE(run.signaled);
                EXPECT_EQ(run.signal, s.signo);
                continue;
            }
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(testutil::traced_final_state(run.err), m.final_state);
            EXPECT_EQ(testutil::program_err_lines(run.err), std::vector<std::string>{});
        }
    }
}

}  // namespace
