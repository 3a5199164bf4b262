// The simulated monitor with the automatic range, as a whole process on the
// virtual clock: the range it ends at for each light, the lines it prints
// (none of the old range's counts after a change), and that without it, or
// with TCS_AUTO_RANGE=0, the output is what it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::Env;
using testutil::Outcome;
using testutil::run_process;
using testutil::with;

const std::string kMonitor = MONITOR_SIM_PATH;

Env scene(const std::string& counts)
{
    return {{"TCS_SIM_CLOCK", "virtual"},
            {"TCS_SIM_SCENE", counts},
            {"TCS_SIM_REFLECTANCE", "0,0,0,0"},
            {"TCS_SIM_SIGINT_AT_MS", "3000"},
            {"TCS_SIM_TRACE", "1"}};
}

// The clear counts of the demonstration lines, in order, as printed (hex).
std::vector<std::string> clear_counts(const std::string& out)
{
    std::vector<std::string> counts;
    for (const std::string& line : testutil::split_lines(out)) {
        const auto at = line.find(" rgb=");
        if (at != std::string::npos) {
            counts.push_back(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
        }
    }
    return counts;
}

std::string final_range(const std::string& err)
{
    const auto at = err.find("ATIME ");
    return at == std::string::npos ? "" : err.substr(at, std::string("ATIME 0xC0, CONTROL 0x03").size());
}

// Lights in counts per cycle at 1x (clear, red, green, blue), from sunlight to
// darkness: the range the monitor holds after 3 s, and the clear counts of
// its lines from the start. The first line is the acquisition before the
// first conversion; after a change the acquisition that holds the old range's
// counts prints no line.
TEST(AutoRangeMonitor, EachLightEndsAtItsRange)
{
    const struct {
        const char* name;
        const char* counts;
        const char* range;
        std::vector<std::string> first_clears;
    } cases[] = {
        // Saturated at 60x: down to the 24 ms probe (9000), then 1x 153.6 ms.
        {"sunlight", "900,108,720,72", "ATIME 0xC0, CONTROL 0x00", {"0", "ffff", "2328", "e100", "e100"}},
        // 20 a cycle: saturated, the probe (200), then 16x 153.6 ms (20480).
        {"a lit room", "20,8,6,4", "ATIME 0xC0, CONTROL 0x02", {"0", "ffff", "c8", "5000", "5000"}},
        // 0.25 a cycle fills 1.5 % at 60x 153.6 ms (960): up to 60x 614.4 ms (3840).
        {"dim", "0.25,0.1,0.08,0.05", "ATIME 0x00, CONTROL 0x03", {"0", "3c0", "f00", "f00"}},
        // Within the window at the start-up's range: no change at all.
        {"the start-up's range fits", "8,4,2,1", "ATIME 0xC0, CONTROL 0x03", {"0", "7800", "7800", "7800"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_process({kMonitor}, with(scene(c.counts), "TCS_AUTO_RANGE", "1"));
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(final_range(run.err), c.range);
        std::vector<std::string> clears = clear_counts(run.out);
        ASSERT_GE(clears.size(), c.first_clears.size());
        clears.resize(c.first_clears.size());
        EXPECT_EQ(clears, c.first_clears);
    }
}

// Off by default and with TCS_AUTO_RANGE=0: the same bytes, the start-up's
// range to the end, even in a light that saturates it.
TEST(AutoRangeMonitor, OffUnlessAskedFor)
{
    const Env sunlight = scene("900,108,720,72");
    const Outcome plain = run_process({kMonitor}, sunlight);
    const Outcome off = run_process({kMonitor}, with(sunlight, "TCS_AUTO_RANGE", "0"));
    const Outcome on = run_process({kMonitor}, with(sunlight, "TCS_AUTO_RANGE", "1"));
    EXPECT_EQ(off.out, plain.out);
    EXPECT_EQ(final_range(plain.err), "ATIME 0xC0, CONTROL 0x03");
    EXPECT_EQ(final_range(off.err), "ATIME 0xC0, CONTROL 0x03");
    EXPECT_NE(on.out, plain.out);
}

// A failed read shows as 0xFFFF in its channel, which would pass for
// saturation: failed acquisitions never move the range. A light the
// start-up's range fits, a third of the transfers failing from 0.5 s on,
// for 20 s.
TEST(AutoRangeMonitor, FailedAcquisitionsLeaveTheRangeAlone)
{
    Env env = with(with(scene("8,4,2,1"), "TCS_AUTO_RANGE", "1"), "TCS_SIM_SIGINT_AT_MS", "20000");
    env["TCS_SIM_FAULT_RATE"] = "0.3";
    env["TCS_SIM_FAULT_FROM_MS"] = "500";
    const Outcome run = run_process({kMonitor}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("failed"), std::string::npos) << "no transfer failed";
    EXPECT_EQ(final_range(run.err), "ATIME 0xC0, CONTROL 0x03");
    EXPECT_EQ(run.err.find("wiringPiI2CWriteReg8(4, 0x81, 0xF6)"), std::string::npos) << "stepped down to the probe";
}

// The option and the setting: on, off, and what is refused (status 2, before
// the board is touched: no trace of any library call). The setting is known:
// no warning of a misspelt one.
TEST(AutoRangeMonitor, TheOptionAndTheSetting)
{
    const std::string on = "ATIME 0xC0, CONTROL 0x00";
    const std::string off = "ATIME 0xC0, CONTROL 0x03";
    const std::string name = "tcs34725-monitor-sim: ";
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* setting;  // nullptr: unset
        int status;
        std::string range_or_error;
    } cases[] = {
        {"--auto-range", {"--auto-range"}, nullptr, 0, on},
        {"TCS_AUTO_RANGE=1", {}, "1", 0, on},
        {"TCS_AUTO_RANGE=0", {}, "0", 0, off},
        {"--auto-range beats TCS_AUTO_RANGE=0", {"--auto-range"}, "0", 0, on},
        {"TCS_AUTO_RANGE=Yes: the on/off words of every switch", {}, "Yes", 0, on},
        {"TCS_AUTO_RANGE=off", {}, "off", 0, off},
        {"a bad setting", {}, "maybe", 2,
         name + "TCS_AUTO_RANGE: expected 1, on, yes, true or 0, off, no, false, got 'maybe'"},
        {"an empty setting is no setting's value", {}, "", 2,
         name + "TCS_AUTO_RANGE: expected 1, on, yes, true or 0, off, no, false, got ''"},
        {"the option takes no value", {"--auto-range=1"}, nullptr, 2,
         name + "option '--auto-range' doesn't allow an argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{kMonitor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Env env = scene("900,108,720,72");
        if (c.setting) {
            env["TCS_AUTO_RANGE"] = c.setting;
        }
        const Outcome run = run_process(argv, env);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.find("unknown setting TCS_AUTO_RANGE"), std::string::npos) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(final_range(run.err), c.range_or_error);
        } else {
            EXPECT_NE(run.err.find(c.range_or_error + "\n"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("sim-trace: 1 "), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
}

// A field of a JSON Lines record, as its text.
std::string field(const std::string& record, const std::string& name)
{
    std::smatch m;
    const std::regex re("\"" + name + "\":([^,}]*)");
    return std::regex_search(record, m, re) ? m[1].str() : "";
}

// Records in sunlight: each record's gain and integration time are those of
// its acquisitions (the counts fit only that range), the records of the
// probe and of the range chosen after it estimate the same light, beyond the
// driver's 65535 lx; with an interval, a record holds the acquisitions of
// one range, those after the last change.
TEST(AutoRangeMonitor, RecordsCarryTheRangeOfTheirAcquisitions)
{
    const Env sunlight = with(with(scene("900,108,720,72"), "TCS_SIM_TRACE", "0"), "TCS_SIM_SIGINT_AT_MS", "20000");
    const Outcome each = run_process({kMonitor, "--auto-range", "--format=jsonl", "--count=4"}, sunlight);
    ASSERT_EQ(each.status, 0) << each.err;
    const std::vector<std::string> records = testutil::split_lines(each.out);
    ASSERT_EQ(records.size(), 4u);
    const struct {
        const char* gain;
        const char* integration_ms;
        const char* clear;
        const char* saturated;
    } want[] = {
        {"60", "153.6", "65535.0", "true"},  // at the start-up's range
        {"1", "24.0", "9000.0", "false"},    // the probe, after the one set aside
        {"1", "153.6", "57600.0", "false"},
        {"1", "153.6", "57600.0", "false"},
    };
    for (std::size_t n = 0; n < records.size(); ++n) {
        SCOPED_TRACE(records[n]);
        EXPECT_EQ(field(records[n], "gain"), want[n].gain);
        EXPECT_EQ(field(records[n], "integration_ms"), want[n].integration_ms);
        EXPECT_EQ(field(records[n], "clear"), want[n].clear);
        EXPECT_EQ(field(records[n], "saturated"), want[n].saturated);
    }
    EXPECT_EQ(field(records[0], "illuminance_lx"), "null");
    const double probe = std::stod(field(records[1], "illuminance_lx"));
    const double chosen = std::stod(field(records[2], "illuminance_lx"));
    EXPECT_GT(chosen, 65535);
    EXPECT_NEAR(probe, chosen, 0.001 * chosen);

    // Interval boundaries fall where the wall clock's start puts them: a record
    // may hold the start-up range's acquisitions alone, or the probe's, but
    // never a mean of two ranges.
    const Outcome interval =
        run_process({kMonitor, "--auto-range", "--format=jsonl", "--interval=1", "--count=3"}, sunlight);
    ASSERT_EQ(interval.status, 0) << interval.err;
    const std::vector<std::string> pure{"60 153.6 65535.0", "1 24.0 9000.0", "1 153.6 57600.0"};
    const std::vector<std::string> interval_records = testutil::split_lines(interval.out);
    ASSERT_EQ(interval_records.size(), 3u);
    for (const std::string& record : interval_records) {
        const std::string range =
            field(record, "gain") + " " + field(record, "integration_ms") + " " + field(record, "clear");
        EXPECT_NE(std::find(pure.begin(), pure.end(), range), pure.end()) << record;
    }
    EXPECT_EQ(field(interval_records.back(), "clear"), "57600.0");
}

}  // namespace

namespace {

// A scene's illuminance as docs/simulator.md gives it: the driver's formula
// on the scene's counts per cycle at 1x, whatever the range it is read at.
double scene_lux(double clear, double red, double green, double blue)
{
    const double ir = std::max(0.0, (red + green + blue - clear) / 2);
    return 310.0 / 2.4 * (0.136 * (red - ir) + (green - ir) - 0.444 * (blue - ir));
}

}  // namespace

// Moonlight (0.05 lx) under the automatic range reads what it is, within the
// counts' resolution at the most sensitive range: not the 0 of the driver's
// whole lux.
TEST(AutoRangeMonitor, MoonlightReadsItsIlluminance)
{
    // Counts per cycle at 1x: at 60x and 614.4 ms, 8, 1, 6 and 0 counts.
    const double c = 8.02 / 15360, r = 1.02 / 15360, g = 6.02 / 15360, b = 0.52 / 15360;
    const std::string counts = std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(g) + "," +
                               std::to_string(b);
    const double expected = scene_lux(std::stod(std::to_string(c)), std::stod(std::to_string(r)),
                                      std::stod(std::to_string(g)), std::stod(std::to_string(b)));
    ASSERT_NEAR(expected, 0.05, 0.001);
    Env env = scene(counts);
    env.erase("TCS_SIM_SIGINT_AT_MS");
    const Outcome run = run_process({kMonitor, "--auto-range", "-f", "jsonl", "-i", "10", "-n", "3"}, env);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> records = testutil::split_lines(run.out);
    ASSERT_EQ(records.size(), 3u);
    const std::string& last = records.back();
    EXPECT_EQ(field(last, "gain"), "60") << last;
    EXPECT_EQ(field(last, "integration_ms"), "614.4") << last;
    const double lux = std::stod(field(last, "illuminance_lx"));
    EXPECT_GT(lux, 0) << last;
    EXPECT_NEAR(lux, expected, 0.1 * expected) << last;
}
