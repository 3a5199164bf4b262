// The simulated monitor writing into a pipe: each line leaves the process as
// soon as it is complete, and a Ctrl-C while it is blocked on a full pipe
// loses nothing.
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::ChildProcess;
using testutil::kStartup;
using testutil::kStop;
using testutil::Outcome;
using testutil::kDarkLine;
using testutil::kSteadyScene;

const std::string kMonitor = MONITOR_SIM_PATH;
const std::string kSteadyLine = testutil::kSteadyLine + "\n";

// Every line between the start-up messages and the stop is a complete
// measurement line.
void expect_whole_lines_then_stop(const std::string& out)
{
    ASSERT_GE(out.size(), kStartup.size() + kStop.size());
    EXPECT_EQ(out.substr(0, kStartup.size()), kStartup);
    EXPECT_EQ(out.substr(out.size() - kStop.size()), kStop);
    const std::string body = out.substr(kStartup.size(), out.size() - kStartup.size() - kStop.size());
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    for (const std::string& line : testutil::split_lines(body)) {
        EXPECT_TRUE(testutil::is_measurement_line(line)) << line;
    }
}

TEST(MonitorPipe, EachLineLeavesTheProcessAsSoonAsItIsComplete)
{
    // Calls 1..30 bring the board and the sensor up; each iteration then
    // makes eleven, the first a call of millis. Call 65 is the first read of
    // the fourth iteration: three lines are complete, far fewer bytes than a
    // stdio buffer holds.
    ChildProcess child({kMonitor}, testutil::merged(kSteadyScene, {{"TCS_SIM_PAUSE_AT_CALL", "65"},
                                                                  {"TCS_SIM_SIGINT_AT_MS", "1000"}}));
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.wait_until_stopped()) << "the board stops the process at call 65";
    EXPECT_EQ(child.output_so_far(), kStartup + kDarkLine + kSteadyLine + kSteadyLine);
    child.resume();
    const Outcome run = child.finish();
    EXPECT_EQ(run.status, 0);
    expect_whole_lines_then_stop(run.out);
}

// The kernel's name for where pid sleeps, e.g. "pipe_write" (or
// "anon_pipe_write") while it waits for room in a pipe.
std::string wait_channel(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string name;
    std::getline(in, name);
    return name;
}

// Whether signo is still waiting to be delivered to pid (or its threads).
bool signal_pending(int pid, int signo)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (signo - 1);
    bool pending = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        }
    }
    return pending;
}

// Spins (yielding, never sleeping) until done() or a minute has passed.
template <typename Done>
bool spin_until(Done done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        sched_yield();
    }
    return true;
}

TEST(MonitorPipe, CtrlCWhileBlockedOnAFullPipeLosesNoLine)
{
    // A one-page pipe that nobody reads fills after some forty lines; the
    // monitor then blocks writing the next one. SIGINT arrives there, and
    // the pipe is drained only once it has been delivered, so that the
    // interrupted write has to be resumed.
    ChildProcess child({kMonitor}, kSteadyScene, 4096);
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(spin_until([&] { return wait_channel(child.pid()).find("pipe_write") != std::string::npos; }))
        << "the monitor never blocked on the full pipe";
    const size_t in_pipe = static_cast<size_t>(child.unread_output_bytes());
    ASSERT_EQ(kill(child.pid(), SIGINT), 0);
    ASSERT_TRUE(spin_until([&] { return !signal_pending(child.pid(), SIGINT); }));

    const Outcome run = child.finish();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    expect_whole_lines_then_stop(run.out);
    ASSERT_GT(run.out.size(), in_pipe);
    EXPECT_EQ(testutil::count_measurement_lines(run.out),
              testutil::count_measurement_lines(run.out.substr(0, in_pipe)) + 1)
        << "the line the monitor was blocked on, then the stop";
}

}  // namespace
