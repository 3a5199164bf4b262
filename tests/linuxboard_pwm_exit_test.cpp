// A process with the light's PWM thread running, as tcs34725-monitor-linux
// has one (pwm_exit_helper): SIGINT reaches the main thread, and exit() stops
// the PWM thread cleanly. Needs no device, so it runs wherever the tests do.
#include <string>

#include <gtest/gtest.h>

#include "process.h"

namespace {

using testutil::Outcome;
using testutil::run_process;

TEST(PwmThreadProcess, SigintGoesToTheMainThreadAndExitStopsThePwmThread)
{
    const Outcome run = run_process({PWM_EXIT_HELPER_PATH}, {});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "handled on the main thread\n");
    EXPECT_EQ(run.err, "") << "a sanitizer has nothing to say";
}

}  // namespace
