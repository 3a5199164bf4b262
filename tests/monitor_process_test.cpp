// The simulated monitor as a whole process: exact output, exit status, stops.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::Outcome;
using testutil::kStartup;
using testutil::kStop;
using testutil::run_process;
using testutil::Env;
using testutil::kDarkLine;
using testutil::kFixedScene;
using testutil::with;

const std::string kMonitor = MONITOR_SIM_PATH;

const std::string kSceneLine = " RGB888 :R=238   G=102  B=34   RGB888=0XEE6622  RGB565=0XEB24  rgb=780 ";

TEST(MonitorProcess, FixedSceneOutputByteForByte)
{
    // Virtual time: conversions end at 156.6, 310.2, 463.8 ms; the loop reads
    // at 6, 160, 314, 468 ms. Clear 1920 is below the loop's low threshold
    // 0x0CFF, so the second out-of-range conversion in a row latches the
    // interrupt. SIGINT arrives in the fourth acquisition's wait.
    const Outcome run = run_process({kMonitor}, with(kFixedScene, "TCS_SIM_SIGINT_AT_MS", "500"));
    EXPECT_EQ(run.out, kStartup + kDarkLine + kSceneLine + "Lux_Interrupt = 0\r\n" + kSceneLine +
                           "Lux_Interrupt = 1\r\n" + kStop);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("simulated board"), std::string::npos) << run.err;
}

TEST(MonitorProcess, StartupFailuresExitWithStatusOne)
{
    const std::string init_error = "set wiringPi lib success  !!! \r\nTCS34725 initialization error!!\r\n";
    const std::string name = "tcs34725-monitor-sim: ";
    const std::string no_bus = name + "I2C open of address 0x29 failed: No such file or directory";
    const struct {
        const char* name;
        Env env;
        std::string out;
        std::vector<std::string> err;  // the program's own lines
    } cases[] = {
        {"unrecognised sensor", with(kFixedScene, "TCS_SIM_ID", "0x00"), init_error,
         {name + "unrecognised sensor at address 0x29: identity 0x00, expected 0x44 or 0x4D"}},
        {"sensor 0x45", with(kFixedScene, "TCS_SIM_ID", "69"), init_error,
         {name + "unrecognised sensor at address 0x29: identity 0x45, expected 0x44 or 0x4D"}},
        {"silent sensor", with(kFixedScene, "TCS_SIM_FAULT_RATE", "1"), init_error,
         {name + "identity read at address 0x29 failed: No such device or address"}},
        // The write of ENABLE <- PON|AEN, after the first 3 ms wait.
        {"failed configuration write", with(with(kFixedScene, "TCS_SIM_FAULT_RATE", "1"), "TCS_SIM_FAULT_FROM_MS", "3"),
         init_error, {name + "I2C byte write of register 0x80 at address 0x29 failed: No such device or address"}},
        {"library set-up", with(kFixedScene, "TCS_SIM_SETUP_FAIL", "1"), "set wiringPi lib failed\t!!! \r\n",
         {name + "GPIO library set-up failed: Permission denied"}},
        // By default the library itself ends the process when it cannot open the bus.
        {"no bus", with(kFixedScene, "TCS_SIM_NO_BUS", "1"), "set wiringPi lib success  !!! \r\n",
         {"Unable to open I2C device: No such file or directory"}},
        {"no bus, library in return-codes mode",
         with(with(kFixedScene, "TCS_SIM_NO_BUS", "1"), "TCS_SIM_RETURN_CODES", "1"), init_error,
         {no_bus, no_bus, name + "identity read at address 0x29 failed: Bad file descriptor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_process({kMonitor}, c.env);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(testutil::program_err_lines(run.err), c.err);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(MonitorProcess, SecondIdentityIsAcceptedToo)
{
    const Outcome run =
        run_process({kMonitor}, with(with(kFixedScene, "TCS_SIM_ID", "0x4D"), "TCS_SIM_SIGINT_AT_MS", "100"));
    EXPECT_EQ(run.out, kStartup + kStop);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, SigintDuringTheFirstWaitStopsBeforeAnyLine)
{
    const Outcome run = run_process({kMonitor}, with(kFixedScene, "TCS_SIM_SIGINT_AT_MS", "7"));
    EXPECT_EQ(run.out, kStartup + kStop);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, SigintBeforeTheHandlerIsInstalledTakesTheDefaultAction)
{
    // Call 1 is the library set-up, before the handler exists.
    const Outcome run = run_process({kMonitor}, with(kFixedScene, "TCS_SIM_SIGINT_AT_CALL", "1"));
    EXPECT_TRUE(run.signaled);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, "");
}

TEST(MonitorProcess, SigintWhileALineIsHalfWrittenLetsItFinish)
{
    // Library calls: 5 in the device set-up, 24 in the sensor start-up
    // (6..29: the configuration and its read-back), the light (30), then in
    // the first iteration the clock (31), 4 reads and a wait (32..36), 4
    // threshold writes (37..40) and the pin read (41). At call 37 the
    // measurement line is already printed but not yet ended.
    const Outcome run = run_process({kMonitor}, with(kFixedScene, "TCS_SIM_SIGINT_AT_CALL", "37"));
    EXPECT_EQ(run.out, kStartup + kDarkLine + kStop);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, SigintWhileALineIsBeingFinishedStopsBeforeTheNextAcquisition)
{
    // SIGINT at call 38, the second threshold write of the first iteration:
    // the iteration ends (two more writes, the pin read), then nothing else,
    // neither another read of the channels nor another wait.
    const Outcome run = run_process(
        {kMonitor}, with(with(kFixedScene, "TCS_SIM_SIGINT_AT_CALL", "38"), "TCS_SIM_TRACE", "1"));
    EXPECT_EQ(run.out, kStartup + kDarkLine + kStop);
    std::vector<std::string> after;
    for (const auto& call : testutil::traced_calls(run.err)) {
        if (call.number > 38) {
            after.push_back(call.function());
        }
    }
    EXPECT_EQ(after, (std::vector<std::string>{"wiringPiI2CWriteReg8", "wiringPiI2CWriteReg8", "digitalRead"}))
        << run.err;
}

TEST(MonitorProcess, StopLeavesTheLightAndTheSensorAsTheyWere)
{
    // Whether the stop comes after an acquisition or at the end of an
    // iteration, the last library call is the one the stop follows, and the
    // light and the sensor keep the loop's settings.
    const struct {
        const char* name;
        Env env;
        const char* last_call;
    } cases[] = {
        {"in the wait", with(kFixedScene, "TCS_SIM_SIGINT_AT_MS", "500"), "delay(154)"},
        {"at the end of an iteration", with(kFixedScene, "TCS_SIM_SIGINT_AT_CALL", "48"), "digitalRead(17) -> 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_process({kMonitor}, with(c.env, "TCS_SIM_TRACE", "1"));
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.out.substr(run.out.size() - kStop.size()), kStop);
        const auto calls = testutil::traced_calls(run.err);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().call, c.last_call);
        EXPECT_EQ(testutil::traced_final_state(run.err),
                  "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x0CFF, AIHT 0xFF00");
    }
}

TEST(MonitorProcess, TheLampAtSixtyAddsItsLightToTheCounts)
{
    // At duty 60 the lamp adds 0.6 x (0.1, 0.05, 0.03, 0.02) to the scene:
    // clear 1920 + 230.4, red 960 + 115.2, green 480 + 69.12, blue 240 + 46.08
    // at 60x and 154 ms (duty 40 would give clear 2073, full duty 4224).
    Env env = with(kFixedScene, "TCS_SIM_REFLECTANCE", "0.1,0.05,0.03,0.02");
    const Outcome run = run_process({kMonitor}, with(env, "TCS_SIM_SIGINT_AT_MS", "500"));
    const std::string lit = " RGB888 :R=209   G=89  B=30   RGB888=0XD1591E  RGB565=0XD2C3  rgb=866 ";
    EXPECT_EQ(run.out, kStartup + kDarkLine + lit + "Lux_Interrupt = 0\r\n" + lit + "Lux_Interrupt = 1\r\n" + kStop);
}

TEST(MonitorProcess, RealSigintDuringTheWaitOnARealClock)
{
    // The board runs at real time, as a sensor does: the first read comes
    // 150 ms before the first conversion ends, a margin that a loaded machine
    // or an emulator keeps (sped up, a few milliseconds of delay would turn
    // the first line into a lit one). The test sends SIGINT itself as soon as
    // two complete lines have arrived.
    Env env = kFixedScene;
    env["TCS_SIM_CLOCK"] = "real";
    env["TCS_SIM_TIME_SCALE"] = "1";
    bool sent = false;
    const Outcome run = run_process({kMonitor}, env, [&](int pid, const std::string& out) {
        if (!sent && testutil::count_measurement_lines(out) >= 2 && out.back() == '\n') {
            kill(pid, SIGINT);
            sent = true;
        }
    });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.out.size(), kStop.size());
    EXPECT_EQ(run.out.substr(run.out.size() - kStop.size()), kStop);
    EXPECT_EQ(run.out.substr(0, kStartup.size() + kDarkLine.size()), kStartup + kDarkLine);
    // Every line before the stop is complete.
    const std::string body = run.out.substr(kStartup.size(), run.out.size() - kStartup.size() - kStop.size());
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(body.back(), '\n');
    for (const std::string& line : testutil::split_lines(body)) {
        EXPECT_TRUE(testutil::is_measurement_line(line)) << line;
    }
}

TEST(MonitorProcess, DefaultSceneShowsTheInterruptBothWaysWithinTenSeconds)
{
    const Outcome run = run_process({kMonitor}, {{"TCS_SIM_CLOCK", "virtual"}, {"TCS_SIM_SIGINT_AT_MS", "10000"}});
    EXPECT_NE(run.out.find("Lux_Interrupt = 0\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Lux_Interrupt = 1\r\n"), std::string::npos);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, MalformedSettingIsRefusedBeforeTheBoardIsTouched)
{
    const Outcome run = run_process({kMonitor}, {{"TCS_SIM_ID", "0x1FF"}});
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("TCS_SIM_ID"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
