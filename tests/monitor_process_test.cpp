// The simulated monitor as a whole process: exact output, exit status, stops.
#include <signal.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "process.h"

namespace {

using testutil::Outcome;
using testutil::kStartup;
using testutil::kStop;
using testutil::run_process;
using Env = std::map<std::string, std::string>;

const std::string kMonitor = MONITOR_SIM_PATH;

// A fixed scene whose counts come out exact: clear 1920, red 960, green 480,
// blue 240 at 60x and 154 ms, with the lamp's reflection switched off.
Env fixed_scene()
{
    return {
        {"TCS_SIM_CLOCK", "virtual"},
        {"TCS_SIM_SCENE", "0.5,0.25,0.125,0.0625"},
        {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
    };
}

Env with(Env env, const std::string& name, const std::string& value)
{
    env[name] = value;
    return env;
}

// The first reading is taken before the first conversion completes.
const std::string kDarkLine =
    " RGB888 :R=0   G=0  B=0   RGB888=0X0  RGB565=0X0  rgb=0 Lux_Interrupt = 0\r\n";
const std::string kSceneLine = " RGB888 :R=238   G=102  B=34   RGB888=0XEE6622  RGB565=0XEB24  rgb=780 ";

TEST(MonitorProcess, FixedSceneOutputByteForByte)
{
    // Virtual time: conversions end at 156.6, 310.2, 463.8 ms; the loop reads
    // at 6, 160, 314, 468 ms. Clear 1920 is below the loop's low threshold
    // 0x0CFF, so the second out-of-range conversion in a row latches the
    // interrupt. SIGINT arrives in the fourth acquisition's wait.
    const Outcome run = run_process({kMonitor}, with(fixed_scene(), "TCS_SIM_SIGINT_AT_MS", "500"));
    EXPECT_EQ(run.out, kStartup + kDarkLine + kSceneLine + "Lux_Interrupt = 0\r\n" + kSceneLine +
                           "Lux_Interrupt = 1\r\n" + kStop);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("simulated board"), std::string::npos) << run.err;
}

TEST(MonitorProcess, StartupFailuresExitWithStatusOne)
{
    const struct {
        const char* name;
        Env env;
        std::string out;
    } cases[] = {
        {"unrecognised sensor", with(fixed_scene(), "TCS_SIM_ID", "0x00"),
         "set wiringPi lib success  !!! \r\nTCS34725 initialization error!!\r\n"},
        {"sensor 0x45", with(fixed_scene(), "TCS_SIM_ID", "69"),
         "set wiringPi lib success  !!! \r\nTCS34725 initialization error!!\r\n"},
        {"library set-up", with(fixed_scene(), "TCS_SIM_SETUP_FAIL", "1"), "set wiringPi lib failed\t!!! \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_process({kMonitor}, c.env);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(MonitorProcess, SecondIdentityIsAcceptedToo)
{
    const Outcome run =
        run_process({kMonitor}, with(with(fixed_scene(), "TCS_SIM_ID", "0x4D"), "TCS_SIM_SIGINT_AT_MS", "100"));
    EXPECT_EQ(run.out, kStartup + kStop);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, SigintDuringTheFirstWaitStopsBeforeAnyLine)
{
    const Outcome run = run_process({kMonitor}, with(fixed_scene(), "TCS_SIM_SIGINT_AT_MS", "7"));
    EXPECT_EQ(run.out, kStartup + kStop);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, SigintBeforeTheHandlerIsInstalledTakesTheDefaultAction)
{
    // Call 1 is the library set-up, before the handler exists.
    const Outcome run = run_process({kMonitor}, with(fixed_scene(), "TCS_SIM_SIGINT_AT_CALL", "1"));
    EXPECT_TRUE(run.signaled);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, "");
}

TEST(MonitorProcess, SigintWhileALineIsHalfWrittenLetsItFinish)
{
    // Library calls: 5 in the device set-up, 16 in the sensor start-up
    // (6..21), the light (22), then in the first iteration 4 reads and a wait
    // (23..27), 4 threshold writes (28..31) and the pin read (32). At call 29
    // the measurement line is already printed but not yet ended.
    const Outcome run = run_process({kMonitor}, with(fixed_scene(), "TCS_SIM_SIGINT_AT_CALL", "29"));
    EXPECT_EQ(run.out, kStartup + kDarkLine + kStop);
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorProcess, RealSigintDuringTheWaitOnARealClock)
{
    // The board runs 20 times faster than real time; the test sends SIGINT
    // itself as soon as two complete lines have arrived.
    Env env = fixed_scene();
    env["TCS_SIM_CLOCK"] = "real";
    env["TCS_SIM_TIME_SCALE"] = "20";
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
