// The simulated monitor when its sensor loses its configuration: power-cycled
// while it runs (with and without failed transfers around the reset), at
// every step of its start-up, again and again for an hour; and registers
// changed one at a time under it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
const std::string kLostPrefix = kName + "sensor at address 0x29 lost its configuration (";
const std::string kLostSuffix = "): configuring it again";
std::string lost(const std::string& found)
{
    return kLostPrefix + found + kLostSuffix;
}
// What the once-a-second check reads of a power-cycled sensor.
const std::string kLost = lost("ENABLE 0x00, ATIME 0xFF, CONTROL 0x00, PERS 0x00");
const std::string kIntactState =
    "light 60 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x0CFF, AIHT 0xFF00";
const std::string kDark = " RGB888 :R=0   G=0  B=0   RGB888=0X0  RGB565=0X0  rgb=0 Lux_Interrupt = 0\r";
const std::string kSteadyInterrupt = kSteadyLine.substr(0, kSteadyLine.size() - 2) + "1\r";
const std::string kAllOnes =
    " RGB888 :R=253   G=253  B=253   RGB888=0XFDFDFD  RGB565=0XFFFF  rgb=ffff Lux_Interrupt = 0\r";

// The measurement lines as runs of one kind each: "S" real counts (the steady
// scene's line), "I" the same with the interrupt set, "D" zeros, "F" all
// ones from failed reads, "?" anything else; with the length of each run.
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
        const char kind = line == kSteadyLine ? 'S' : line == kSteadyInterrupt ? 'I' : line == kDark ? 'D' : line == kAllOnes ? 'F' : '?';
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
        EXPECT_EQ(testutil::traced_final_state(run.err), kIntactState);
    }
}

// The lines of the program's standard error that tell a lost configuration.
std::vector<std::string> loss_lines(const std::string& err)
{
    std::vector<std::string> lines;
    for (const std::string& line : testutil::program_err_lines(err)) {
        if (line.rfind(kLostPrefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Board time in ms of the last call of millis() traced before the first line
// of err that starts with text; -1 if there is none.
long traced_ms_before(const std::string& err, const std::string& text)
{
    long ms = -1;
    const std::string millis = "millis() -> ";
    for (const std::string& line : testutil::split_lines(err)) {
        if (line.rfind(text, 0) == 0) {
            return ms;
        }
        const size_t at = line.find(millis);
        if (line.rfind(testutil::kTracePrefix, 0) == 0 && at != std::string::npos) {
            ms = std::stol(line.substr(at + millis.size()));
        }
    }
    return -1;
}

TEST(SensorReset, AResetAtEveryStepOfStartUpIsNoticedAndRealCountsFollow)
{
    // The sensor is power-cycled right before one library call of the
    // start-up: 1..5 set up the board, 6 opens the sensor's handle, 7 reads
    // its identity, 8..20 write the configuration, 21..28 read it back, 29
    // and 30 set the light; 31 starts the first acquisition. Whatever was
    // written before the reset is lost; the read-back names what it found
    // different, ENABLE first. Without a loss the first line is dark as at
    // every start (no conversion yet); after one, the first acquisition waits
    // for the first conversion of the configuration written again, since the
    // counts before it may come from the lost one: real counts throughout.
    // Where the reset lost PERS while conversions ran (persistence 0: every
    // conversion interrupts), the interrupt latched then shows in the first
    // line, whose counts are real.
    const std::string before_enable = "ATIME 0xFF, CONTROL 0x00, AILTL 0x00, AIHTH 0x00, PERS 0x00";
    const struct {
        int call;
        const char* before;
        std::string found;  // in the loss line; empty: nothing was lost
        const char* kinds = "S";
    } cases[] = {
        {2, "the sensor's handle opens", "", "DS"},
        {7, "the identity read", "", "DS"},
        {8, "the ATIME write", "", "DS"},
        {9, "the CONTROL write", "ENABLE 0x13, ATIME 0xFF"},
        {10, "the AILTL write", "ENABLE 0x13, ATIME 0xFF, CONTROL 0x00"},
        {11, "the AILTH write", "ENABLE 0x13, ATIME 0xFF, CONTROL 0x00, AILTL 0x00"},
        {13, "the AIHTH write", "ENABLE 0x13, ATIME 0xFF, CONTROL 0x00, AILTL 0x00"},
        {14, "the PERS write", "ENABLE 0x13, ATIME 0xFF, CONTROL 0x00, AILTL 0x00, AIHTH 0x00"},
        {15, "the PON write", "ENABLE 0x13, " + before_enable, "IS"},
        {16, "the wait after PON", "ENABLE 0x13, " + before_enable, "IS"},
        {17, "the PON|AEN write", "ENABLE 0x13, " + before_enable, "IS"},
        // ENABLE read back as 0: the interrupt enable writes AIEN alone.
        {18, "the wait after PON|AEN", "ENABLE 0x10, " + before_enable},
        {19, "the read of ENABLE", "ENABLE 0x10, " + before_enable},
        {20, "the AIEN write", "ENABLE 0x13, " + before_enable},
        {21, "the read-back of ATIME", "ENABLE 0x00, " + before_enable},
        {22, "the read-back of CONTROL", "ENABLE 0x00, CONTROL 0x00, AILTL 0x00, AIHTH 0x00, PERS 0x00"},
        {24, "the read-back of AILTH", "ENABLE 0x00, AIHTH 0x00, PERS 0x00"},
        {27, "the read-back of PERS", "ENABLE 0x00, PERS 0x00"},
        {28, "the read-back of ENABLE", "ENABLE 0x00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("reset before ") + c.before);
        const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_RESET_AT_CALL", std::to_string(c.call)},
                                                                         {"TCS_SIM_SIGINT_AT_MS", "3000"},
                                                                         {"TCS_SIM_TRACE", "1"}}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(testutil::program_err_lines(run.err),
                  c.found.empty() ? std::vector<std::string>{} : std::vector<std::string>{lost(c.found)});
        const std::vector<LineRun> runs = runs_of(run.out);
        EXPECT_EQ(kinds(runs), c.kinds);
        ASSERT_FALSE(runs.empty());
        if (c.found.empty()) {
            EXPECT_EQ(runs.front().lines, 1u);
        }
        EXPECT_EQ(testutil::traced_final_state(run.err), kIntactState);
    }
}

TEST(SensorReset, AResetRightAfterStartUpIsNoticedWithinTwoSeconds)
{
    // Calls 29 and 30 set the light, after the read-back; the first line is
    // the start's dark one, then zeros until the once-a-second check.
    for (const char* call : {"29", "31"}) {
        SCOPED_TRACE(call);
        const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_RESET_AT_CALL", call},
                                                                         {"TCS_SIM_SIGINT_AT_MS", "5000"},
                                                                         {"TCS_SIM_TRACE", "1"}}));
        EXPECT_EQ(testutil::program_err_lines(run.err), std::vector<std::string>{kLost});
        const std::vector<LineRun> runs = runs_of(run.out);
        ASSERT_EQ(kinds(runs), "DS");
        EXPECT_LT(runs.front().lines * 154, 2000u);
        EXPECT_EQ(testutil::traced_final_state(run.err), kIntactState);
    }
}

TEST(RegistersChangedAlone, EachIsNoticedWithinTwoSecondsAndWrittenAgain)
{
    // At 3000 ms, without a power cycle, registers take other values. Those
    // the once-a-second check reads (ATIME, CONTROL, PERS, ENABLE) are told
    // within 2 s and the configuration is written again; ENABLE with only
    // some of PON, AEN and AIEN is a lost configuration too. The thresholds
    // are written again by the interrupt check of every iteration. Lines
    // other than the steady scene's may come between the change and the
    // configuration written again, never after it.
    const struct {
        const char* poke;
        const char* found;  // nullptr: nothing to tell
    } cases[] = {
        {"0x01=0xFF", "ENABLE 0x13, ATIME 0xFF"},
        {"0x0F=0x00", "ENABLE 0x13, CONTROL 0x00"},
        {"0x01=0xFF,0x0F=0x00", "ENABLE 0x13, ATIME 0xFF, CONTROL 0x00"},
        {"0x0C=0x05", "ENABLE 0x13, PERS 0x05"},
        {"0x00=0x00", "ENABLE 0x00"},
        {"0x00=0x01", "ENABLE 0x01"},
        {"0x00=0x02", "ENABLE 0x02"},
        {"0x00=0x03", "ENABLE 0x03"},
        {"0x00=0x10", "ENABLE 0x10"},
        {"0x00=0x11", "ENABLE 0x11"},
        {"0x00=0x12", "ENABLE 0x12"},
        // An ENABLE bit the driver does not set is left as it is.
        {"0x00=0x1B", nullptr},
        {"0x04=0x00,0x07=0x00", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poke);
        const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_POKE", c.poke},
                                                                         {"TCS_SIM_POKE_AT_MS", "3000"},
                                                                         {"TCS_SIM_SIGINT_AT_MS", "8000"},
                                                                         {"TCS_SIM_TRACE", "1"}}));
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        const std::vector<LineRun> runs = runs_of(run.out);
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(runs.front().kind, 'D');
        EXPECT_EQ(runs.back().kind, 'S');
        EXPECT_GE(runs.back().lines, 20u) << "real counts to the end";
        if (c.found) {
            EXPECT_EQ(testutil::program_err_lines(run.err), std::vector<std::string>{lost(c.found)});
            const long noticed_ms = traced_ms_before(run.err, kLostPrefix);
            EXPECT_GE(noticed_ms, 3000);
            EXPECT_LT(noticed_ms, 5000) << "noticed within 2 s";
            EXPECT_EQ(testutil::traced_final_state(run.err), kIntactState);
        } else {
            EXPECT_EQ(testutil::program_err_lines(run.err), std::vector<std::string>{});
            EXPECT_EQ(kinds(runs), "DS");
        }
    }
}

TEST(LossReport, AnHourOfFailuresAroundOneResetGivesOneLine)
{
    // Half of all transfers fail from 2 s on; the sensor is power-cycled at
    // 5 s. The configuration written again is cut short again and again; what
    // it leaves (ENABLE 0x01, 0x03) is the driver's own doing, not a loss.
    const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_FAULT_RATE", "0.5"},
                                                                     {"TCS_SIM_FAULT_FROM_MS", "2000"},
                                                                     {"TCS_SIM_RESET_AT_MS", "5000"},
                                                                     {"TCS_SIM_SIGINT_AT_MS", "3600000"}}));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(loss_lines(run.err), std::vector<std::string>{kLost});
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), 10000) << "the monitor ran the hour";
    // The configuration is finished in the end: a line whose four reads all
    // worked shows real counts (about one in 16).
    size_t real = 0;
    for (const LineRun& r : runs_of(run.out)) {
        real += r.kind == 'S' ? r.lines : 0;
    }
    EXPECT_GE(real, 500u);
}

TEST(LossReport, ASensorLosingItEveryThreeSecondsIsToldAtMostOnceInTenSeconds)
{
    // Power-cycled every 3 s for an hour: 1199 losses, each found and written
    // again. The line comes at most once in 10 s; each after the first says
    // how many it held back and over how long, which is at least 10 s.
    const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_RESET_EVERY_MS", "3000"},
                                                                     {"TCS_SIM_SIGINT_AT_MS", "3600000"}}));
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = loss_lines(run.err);
    EXPECT_EQ(testutil::program_err_lines(run.err).size(), lines.size()) << "nothing else is told";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 360u);
    EXPECT_EQ(lines.front(), kLost);
    unsigned long told = 1;
    for (size_t n = 1; n < lines.size(); ++n) {
        SCOPED_TRACE(lines[n]);
        const std::string held = "; ";
        const size_t at = lines[n].find(held);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(lines[n].substr(0, at), kLost.substr(0, kLost.size() - kLostSuffix.size()));
        unsigned long more = 0;
        unsigned int seconds = 0;
        unsigned int tenths = 0;
        ASSERT_EQ(std::sscanf(lines[n].c_str() + at, "; %lu more held back in the last %u.%u s): configuring it again",
                              &more, &seconds, &tenths),
                  3);
        EXPECT_GE(seconds, 10u);
        EXPECT_LT(seconds, 14u) << "told at the first loss after 10 s";
        EXPECT_GE(more, 2u);
        told += 1 + more;
    }
    // The last few losses, held back, wait for a line that never comes.
    EXPECT_LE(told, 1199u);
    EXPECT_GE(told, 1195u);
}

}  // namespace
