// The simulated monitor under bus faults and malformed board settings.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"
#include "settings.h"

namespace {

using testutil::Outcome;
using testutil::kStartup;
using testutil::kStop;
using testutil::run_process;
using testutil::Env;
using testutil::kSteadyLine;
using testutil::kSteadyScene;
using testutil::merged;

// Each test runs this program as a process of its own and judges it only by its output, its
// messages and how it ended, so one run leaves no state for the next.
const std::string kMonitor = MONITOR_SIM_PATH;

// The measurement lines between the start-up messages and the stop, which
// must both be there.
std::vector<std::string> measurement_lines(const std::string& out)
{
    // EXPECT and not ASSERT in this helper, because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_EQ(out.compare(0, kStartup.size(), kStartup), 0);
    // Without the size check, a short output in which the start-up text and the stop text overlap
    // could pass both comparisons.
    EXPECT_GE(out.size(), kStartup.size() + kStop.size());
    EXPECT_EQ(out.compare(out.size() - kStop.size(), kStop.size(), kStop), 0);
    return testutil::split_lines(out.substr(kStartup.size(), out.size() - kStartup.size() - kStop.size()));
}

// Board time at which the stop comes after `lines` measurement lines.
std::string stop_after_lines(int lines) { return std::to_string(6 + 154 * (lines + 1)); }

// The line count, the healthy lines before the faults, the damage during them and the recovery are
// checked in that order. The fixed seed makes the failures repeatable, so the limits below are not
// a matter of luck from run to run.
TEST(BusFaults, TenThousandIterationsThroughAFaultyStretchAndBack)
{
    // 10 % of transfers fail, seeded, from 1 s to 900 s of board time (about
    // 5,800 iterations); the bus is healthy again for the rest.
    const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {
                                                           {"TCS_SIM_FAULT_RATE", "0.1"},
                                                           {"TCS_SIM_FAULT_SEED", "42"},
                                                           {"TCS_SIM_FAULT_FROM_MS", "1000"},
                                                           {"TCS_SIM_FAULT_UNTIL_MS", "900000"},
                                                           {"TCS_SIM_SIGINT_AT_MS", stop_after_lines(10000)},
                                                       }));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    const auto lines = measurement_lines(run.out);
    ASSERT_EQ(lines.size(), 10000u);
    // ASSERT ends the test at the first malformed line, which keeps a broken format from being
    // reported ten thousand times.
    for (const auto& line : lines) {
        ASSERT_TRUE(testutil::is_measurement_line(line)) << line;
    }

    // Line k (from 0) is read at 6 + 154 k ms.
    const size_t first_faulty = (1000 - 6) / 154 + 1;
    const size_t recovered = (900000 - 6) / 154 + 1;
    const auto faulty_begin = lines.begin() + static_cast<long>(first_faulty);
    const auto faulty_end = lines.begin() + static_cast<long>(recovered);
    EXPECT_TRUE(std::all_of(lines.begin() + 1, faulty_begin, [](const auto& l) { return l == kSteadyLine; }))
        << "healthy before the faults";
    // The space after ffff closes the field, so only the full 16-bit value matches. With 5838
    // lines in the stretch and one read in ten failing, about 580 hits are expected, and the limit
    // of 300 below leaves wide room.
    const auto all_ones = std::count_if(faulty_begin, faulty_end,
                                        [](const auto& l) { return l.find("rgb=ffff ") != std::string::npos; });
    EXPECT_GT(all_ones, 300) << "a failed clear read shows as 0xFFFF";
    // All four channel reads succeed in about 0.9 to the fourth power, or 66 %, of the lines, some
    // 3800. The limit is far lower because a failed transfer elsewhere can also change a line.
    EXPECT_GT(std::count(faulty_begin, faulty_end, kSteadyLine), 2000) << "most reads still succeed";
    // After the recovery one check may still find an interrupt latched during
    // the faults; from then on every line is right.
    EXPECT_TRUE(std::all_of(faulty_end + 2, lines.end(), [](const auto& l) { return l == kSteadyLine; }))
        << "correct again once the bus recovers";
}

// Changing the 154 ms step, the number of transfers in a step or the ten-second interval changes
// the numbers expected here, so they have to be worked out again together.
TEST(BusFaults, FailuresAreToldAtOnceThenCountedEveryTenSecondsThenToldOver)
{
    // Every transfer fails from 1 s to 31 s. All transfers happen at
    // 6 + 154 m ms: four threshold writes, then, while failures are being
    // followed, the read of ENABLE back, then the next four channel reads.
    // The first to fail is the write of 0x84 at 1084 ms (m = 7); counts follow
    // at 11094 and 21104 ms, 585 failures each (9 a step); the last failure is
    // at 30960 ms (m = 201), so at 40970 ms, 10 s on, transfers work again
    // after 195 x 9 = 1755 failures.
    const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {
                                                           {"TCS_SIM_FAULT_RATE", "1"},
                                                           {"TCS_SIM_FAULT_FROM_MS", "1000"},
                                                           {"TCS_SIM_FAULT_UNTIL_MS", "31000"},
                                                           {"TCS_SIM_SIGINT_AT_MS", "60000"},
                                                       }));
    EXPECT_EQ(run.status, 0);
    const std::string name = "tcs34725-monitor-sim: ";
    // The whole list is compared, so an extra message or another order fails too. Ten seconds
    // round up to 65 steps, 10010 ms, and 65 x 9 gives 585. The last 65 failing steps get no line
    // of their own: the next count would be due at 31104 ms, after the faults end, so they show
    // only in the total.
    EXPECT_EQ(testutil::program_err_lines(run.err),
              (std::vector<std::string>{
                  name + "I2C byte write of register 0x84 at address 0x29 failed: No such device or address",
                  name + "585 more I2C transfers at address 0x29 failed in the last 10.0 s",
                  name + "585 more I2C transfers at address 0x29 failed in the last 10.0 s",
                  name + "I2C transfers at address 0x29 work again: 1755 failed in all",
              }));
    // 389 whole steps of 154 ms fit before the stop: 6 + 154 x 389 = 59912 ms, and the next would
    // end at 60066 ms, after 60000. Faults must not change this number.
    EXPECT_EQ(measurement_lines(run.out).size(), 389u) << "standard output goes on as before";
}

TEST(BusFaults, FailureReasonFollowsTheKindOfFault)
{
    // The first transfer from 100 ms on is the threshold write at 160 ms.
    const struct {
        // The kind is passed as TCS_SIM_FAULT_ERROR; the reason is the Linux error text for
        // EREMOTEIO or ETIMEDOUT. The test above sets no kind and gets the text for ENXIO.
        const char* kind;
        const char* reason;
    } cases[] = {{"nack", "Remote I/O error"}, {"timeout", "Connection timed out"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Outcome run = run_process({kMonitor}, merged(kSteadyScene, {
                                                               {"TCS_SIM_FAULT_RATE", "1"},
                                                               {"TCS_SIM_FAULT_FROM_MS", "100"},
                                                               {"TCS_SIM_FAULT_ERROR", c.kind},
                                                               {"TCS_SIM_SIGINT_AT_MS", "500"},
                                                           }));
        // Exactly one message is expected: the stop at 500 ms comes long before the ten seconds
        // after which further failures would be counted.
        EXPECT_EQ(testutil::program_err_lines(run.err),
                  (std::vector<std::string>{"tcs34725-monitor-sim: I2C byte write of register 0x84 at address 0x29 "
                                            "failed: " + std::string(c.reason)}));
    }
}

TEST(BusFaults, SensorThatStopsAnsweringAltogether)
{
    // Dead from the start: the identity read fails, an unrecognised sensor.
    const Outcome dead = run_process({kMonitor}, merged(kSteadyScene, {{"TCS_SIM_FAULT_RATE", "1"}}));
    // Compared in full and not through measurement_lines, because this run ends before the
    // complete start-up text and prints no stop message.
    EXPECT_EQ(dead.out, "set wiringPi lib success  !!! \r\nTCS34725 initialization error!!\r\n");
    // Status 1 stands for a sensor that cannot be initialised; malformed settings end with 2, as
    // the tests below expect.
    EXPECT_EQ(dead.status, 1);

    // Dead after 1 s: every channel reads 0xFFFF and the monitor goes on.
    const Outcome later = run_process({kMonitor}, merged(kSteadyScene, {
                                                              {"TCS_SIM_FAULT_RATE", "1"},
                                                              {"TCS_SIM_FAULT_FROM_MS", "1000"},
                                                              {"TCS_SIM_SIGINT_AT_MS", stop_after_lines(100)},
                                                          }));
    ASSERT_TRUE(later.exited);
    EXPECT_EQ(later.status, 0);
    const auto lines = measurement_lines(later.out);
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines[5], kSteadyLine);
    // 253 is 0xFD, whose upper five or six bits are all ones, so the RGB565 value comes out as
    // 0xFFFF. The carriage return is still there because lines are split at the newline.
    EXPECT_EQ(lines.back(),
              " RGB888 :R=253   G=253  B=253   RGB888=0XFDFDFD  RGB565=0XFFFF  rgb=ffff Lux_Interrupt = 0\r");
}

// Each malformed value is tried in a run with only that variable set, so the refusal can have no
// other cause. A variable added to sim::kVariables needs a row in the table, and one removed there
// must lose its row.
TEST(BoardSettings, EveryVariableRejectsMalformedValues)
{
    // Tried on every variable whatever its type, so a value may stand here only if no variable
    // accepts it.
    const std::vector<std::string> common{"", "abc", "1x", " 1", "99999999999999999999999999"};
    // Many values lie just beyond a limit: 256 for a byte, 4294967296 for a 32-bit seed.
    // 18446744073709552 ms still fits 64 bits, but times 1000 for microseconds it does not.
    const std::map<std::string, std::vector<std::string>> specific{
        {"TCS_SIM_ID", {"256", "-1", "0x", "0x100", "1.5"}},
        {"TCS_SIM_SETUP_FAIL", {"2", "-1", "yes"}},
        {"TCS_SIM_SCENE", {"1,2,3", "1,2,3,4,5", "1,2,3,65536", "1,2,-3,4", "1,2,3,1e400", "1,,3,4", "nan,1,2,3"}},
        {"TCS_SIM_REFLECTANCE", {"1,2,3", "0,0,0,70000", "inf,0,0,0", "1,2,3,4,"}},
        {"TCS_SIM_CLOCK", {"fast", "Real", "virtual ", "real,virtual"}},
        {"TCS_SIM_TIME_SCALE", {"0", "0.0001", "1001", "-1", "nan"}},
        {"TCS_SIM_SIGINT_AT_CALL", {"0", "-5", "1.0"}},
        {"TCS_SIM_SIGINT_AT_MS", {"-1", "2.5", "18446744073709552"}},
        {"TCS_SIM_SIGNAL", {"SIGTERM", "term", "15", "KILL", "INT "}},
        {"TCS_SIM_RESET_AT_MS", {"-1", "1.5", "18446744073709552"}},
        {"TCS_SIM_RESET_EVERY_MS", {"0", "-1", "2.5"}},
        {"TCS_SIM_RESET_AT_CALL", {"0", "-1", "1.5"}},
        {"TCS_SIM_POKE", {"1", "0x01=", "=0xFF", "0x12=0x00", "0x01=256", "0x01=0xFF,", "0x01=0xFF,,0x0F=0"}},
        {"TCS_SIM_POKE_AT_MS", {"-1", "1.5"}},
        {"TCS_SIM_FAULT_RATE", {"1.5", "-0.1", "inf"}},
        {"TCS_SIM_FAULT_SEED", {"4294967296", "-1"}},
        {"TCS_SIM_FAULT_FROM_MS", {"-1", "1e3"}},
        {"TCS_SIM_FAULT_UNTIL_MS", {"-1", "10ms"}},
        {"TCS_SIM_FAULT_ERROR", {"Nack", "timeout ", "enxio", "2"}},
        {"TCS_SIM_NO_BUS", {"2", "true"}},
        {"TCS_SIM_RETURN_CODES", {"2", "-1"}},
        {"TCS_SIM_TRACE", {"2", "on"}},
        {"TCS_SIM_PAUSE_AT_CALL", {"0", "-1", "1.5"}},
    };
    std::set<std::string> covered;
    for (const sim::Variable& variable : sim::kVariables) {
        const std::string name = variable.name;
        // Stops here with the variable's name; otherwise specific.at() below would throw for a
        // variable without a row.
        ASSERT_TRUE(specific.count(name)) << name << " has no malformed values in this table";
        covered.insert(name);
        std::vector<std::string> values = common;
        values.insert(values.end(), specific.at(name).begin(), specific.at(name).end());
        for (const std::string& value : values) {
            SCOPED_TRACE(name + "='" + value + "'");
            const Outcome run = run_process({kMonitor}, {{name, value}});
            EXPECT_TRUE(run.exited);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "") << "the board is not touched";
            // One newline means one message, and the next check wants it to begin with the
            // variable's name.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.find("tcs34725-monitor-sim: " + name + ": "), 0u) << run.err;
        }
    }
    // Every covered name was found in the table, so equal sizes leave no row over.
    EXPECT_EQ(covered.size(), specific.size()) << "the table names a variable the board does not read";
}

// Sets all variables in one run, using accepted edges such as 65535, 4294967295 and a time scale
// of 0.001, and other notations such as 0x4d, .5 and 010.
TEST(BoardSettings, WellFormedValuesAreAccepted)
{
    const Env accepted{
        {"TCS_SIM_ID", "0x4d"},          {"TCS_SIM_SETUP_FAIL", "0"},       {"TCS_SIM_SCENE", "0,.5,1.25,65535"},
        {"TCS_SIM_REFLECTANCE", "0,0,0,0"}, {"TCS_SIM_CLOCK", "virtual"},   {"TCS_SIM_TIME_SCALE", "0.001"},
        {"TCS_SIM_SIGINT_AT_CALL", "100000"}, {"TCS_SIM_SIGINT_AT_MS", "500"}, {"TCS_SIM_FAULT_RATE", "0"},
        {"TCS_SIM_FAULT_SEED", "4294967295"}, {"TCS_SIM_FAULT_FROM_MS", "0"}, {"TCS_SIM_FAULT_UNTIL_MS", "010"},
        {"TCS_SIM_FAULT_ERROR", "timeout"},  {"TCS_SIM_NO_BUS", "0"},          {"TCS_SIM_RETURN_CODES", "1"},
        {"TCS_SIM_TRACE", "0"},              {"TCS_SIM_PAUSE_AT_CALL", "100000"},
        {"TCS_SIM_SIGNAL", "TERM"},          {"TCS_SIM_RESET_AT_MS", "0x10"},
        {"TCS_SIM_RESET_EVERY_MS", "60000"}, {"TCS_SIM_RESET_AT_CALL", "100000"},
        {"TCS_SIM_POKE", "0x01=0xC0,15=3"},  {"TCS_SIM_POKE_AT_MS", "0"},
    };
    // Only the number is compared, which is enough to make a newly added variable fail until it
    // gets a value here.
    ASSERT_EQ(accepted.size(), sim::kVariables.size());
    // The stop at 500 ms ends the run, long before library call 100000, so the events set for that
    // call are accepted but do not happen.
    const Outcome run = run_process({kMonitor}, accepted);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.compare(0, kStartup.size(), kStartup), 0);
}

}  // namespace
