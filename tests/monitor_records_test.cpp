// The simulated monitor's records on the board's virtual clock: what they
// hold for known scenes, over intervals, through failed transfers and a lost
// configuration, and as Python's csv module and jq read them.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TCS34725.h"
#include "monitor/estimates.h"
#include "monitor/interval.h"
#include "monitor/record_format.h"
#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

namespace {

using testutil::Env;
using testutil::kFixedScene;
using testutil::kStartup;
using testutil::Outcome;
using testutil::run_process;
using testutil::split_lines;
using testutil::with;

// The build supplies the simulator's path as a macro. Each test below starts that program as a
// process of its own, apart from the last, which calls the driver and the record code directly.
const std::string kMonitor = MONITOR_SIM_PATH;

// Clear at the full scale of 154 ms (65535), and one count below it.
const char* const kClearFullScale = "17.06640625,0.25,0.125,0.0625";
// The simulated board gives 3840 counts per unit here, as 0.5 gives 1920. So 17.06640625 x 3840 =
// 65535 and 17.06614584 x 3840 = 65534.00003, which reads as 65534. The other three channels keep
// the fixed scene's values, so just the clear count differs between the cases.
const char* const kClearOneBelow = "17.06614584,0.25,0.125,0.0625";

// A field of one of the monitor's JSON lines, as written: the records are
// flat, and no string holds a comma or a quote.
std::string field(const std::string& line, const std::string& name)
{
    // The quotes and the colon are part of the key, so a name cannot match inside a longer name or
    // inside a value.
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        // A missing field comes back as visible text, so a comparison fails with the name in its
        // message. Through number() it throws instead, since std::stod finds no digits in it.
        return "<missing " + name + ">";
    }
    const size_t start = at + key.size();
    // A value ends at the next comma; the last field of the object has none after it and ends at
    // the closing brace.
    size_t end = line.find(',', start);
    if (end == std::string::npos) {
        end = line.find('}', start);
    }
    std::string value = line.substr(start, end - start);
    // Strings lose their quotes, so callers compare bare text. A JSON null and the string "null"
    // therefore look the same here.
    if (!value.empty() && value[0] == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The fields of a CSV row; none of the monitor's is quoted.
std::vector<std::string> columns(const std::string& row)
{
    // Empty fields are kept, because their place carries meaning: "a,,b" gives three fields and
    // "a," gives two. Tests index the result by the header's order.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = row.find(',', start);
        // At the last field comma is npos, and npos - start is still a huge count, which substr
        // cuts to the rest of the row.
        fields.push_back(row.substr(start, comma - start));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// Use it for fields known to hold a number: a null or a missing field makes std::stod throw.
double number(const std::string& line, const std::string& name) { return std::stod(field(line, name)); }

// What the records' estimates are for these counts at the monitor's
// integration time and gain: the driver's colour temperature and colour, and
// the illuminance of the counts as the records show it.
struct Expected {
    // Kept as text in the form the records use, so the tests compare exact strings and need no
    // numeric tolerance.
    std::string lux, cct, rgb888;
};

Expected estimates(std::uint16_t c, std::uint16_t r, std::uint16_t g, std::uint16_t b)
{
    char lux[32];
    std::snprintf(lux, sizeof lux, "%.10g", monitor::shown_illuminance(monitor::illuminance_lx(c, r, g, b, 60, 64)));
    IntegrationTime_t = TCS34725_INTEGRATIONTIME_154MS;
    Gain_t = TCS34725_GAIN_60X;
    RGB rgb;
    rgb.C = c;
    rgb.R = r;
    rgb.G = g;
    rgb.B = b;
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(TCS34725_GetRGB888(rgb)));
    return {lux, std::to_string(TCS34725_Get_ColorTemp(rgb)), colour};
}

// For CSV the first element is the header row, so callers expect one line more than the count and
// start at index 1.
std::vector<std::string> records_of(const Outcome& run)
{
    return split_lines(run.out);
}

TEST(MonitorRecords, AFixedSceneGivesItsCountsAndTheDriversEstimatesInBothFormats)
{
    // Computed once and used for both formats, so the two must carry the same figures as well as
    // the right ones.
    const Expected e = estimates(1920, 960, 480, 240);
    for (const char* format : {"jsonl", "csv"}) {
        SCOPED_TRACE(format);
        const Outcome run = run_process({kMonitor, std::string("--format=") + format, "--count=3"}, kFixedScene);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        // Records only, LF-terminated; the start-up messages on standard error.
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
        // An assertion rather than an expectation, because calling back() on an empty string is
        // undefined.
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        // In text mode the same start-up text opens standard output. With a record format it has
        // to move to standard error, or a parser would meet lines that are no records.
        EXPECT_NE(run.err.find(kStartup), std::string::npos) << run.err;
        std::vector<std::string> lines = records_of(run);
        if (std::string(format) == "csv") {
            // The header is not counted by --count: 3 records make 4 lines.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[0],
                      "time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,interrupt,"
                      "rgb888");
            for (size_t i = 1; i < lines.size(); ++i) {
                // A copy of the row, so that the two columns that are not tested here can be
                // overwritten and the rest compared in one step.
                std::vector<std::string> f = columns(lines[i]);
                ASSERT_EQ(f.size(), 13u) << lines[i];
                f[0] = "T";   // the time is checked in its own test
                f[11] = "I";  // the interrupt in its own
                // The integration time is the exact one, 64 cycles of 2.4 ms = 153.6, and not the
                // rounded 154 of the driver's constant.
                EXPECT_EQ(f, (std::vector<std::string>{"T", "1920.0", "960.0", "480.0", "240.0", "1", e.lux, e.cct,
                                                       "false", "60", "153.6", "I", e.rgb888}));
            }
        } else {
            ASSERT_EQ(lines.size(), 3u);
            for (const std::string& line : lines) {
                EXPECT_EQ(field(line, "clear"), "1920.0");
                EXPECT_EQ(field(line, "red"), "960.0");
                EXPECT_EQ(field(line, "green"), "480.0");
                EXPECT_EQ(field(line, "blue"), "240.0");
                EXPECT_EQ(field(line, "samples"), "1");
                EXPECT_EQ(field(line, "illuminance_lx"), e.lux);
                EXPECT_EQ(field(line, "cct_k"), e.cct);
                EXPECT_EQ(field(line, "saturated"), "false");
                EXPECT_EQ(field(line, "gain"), "60");
                EXPECT_EQ(field(line, "integration_ms"), "153.6");
                EXPECT_EQ(field(line, "rgb888"), e.rgb888);
            }
        }
    }
}

// Each scene runs in both formats because they mark an absent estimate differently: JSON writes
// null and CSV leaves the field empty. The pair of scenes pins the limit from both sides, 65535
// being saturated and 65534 not.
TEST(MonitorRecords, SaturationAtFullScaleNullsTheEstimatesAndOneCountBelowDoesNot)
{
    const struct {
        const char* scene;
        const char* clear;
        bool saturated;
    } cases[] = {
        {kClearFullScale, "65535.0", true},
        {kClearOneBelow, "65534.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        const Env env = with(kFixedScene, "TCS_SIM_SCENE", c.scene);
        const Outcome json = run_process({kMonitor, "-f", "jsonl", "-n", "2"}, env);
        const Outcome csv = run_process({kMonitor, "-f", "csv", "-n", "2"}, env);
        ASSERT_EQ(json.status, 0);
        ASSERT_EQ(csv.status, 0);
        const std::vector<std::string> records = records_of(json);
        const std::vector<std::string> rows = records_of(csv);
        ASSERT_EQ(records.size(), 2u);
        ASSERT_EQ(rows.size(), 3u);
        // std::stoi stops at the decimal point, so "65534.0" gives 65534. For the saturated case
        // the lux and colour temperature computed here go unused.
        const Expected e = estimates(static_cast<std::uint16_t>(std::stoi(c.clear)), 960, 480, 240);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(field(records[i], "clear"), c.clear);
            EXPECT_EQ(field(records[i], "saturated"), c.saturated ? "true" : "false");
            EXPECT_EQ(field(records[i], "illuminance_lx"), c.saturated ? "null" : e.lux);
            EXPECT_EQ(field(records[i], "cct_k"), c.saturated ? "null" : e.cct);
            // Row 0 is the header, so record i of the JSON run matches row i + 1.
            const std::vector<std::string> row = columns(rows[i + 1]);
            ASSERT_EQ(row.size(), 13u);
            EXPECT_EQ(row[1], c.clear);
            // Columns 6, 7 and 8 are illuminance_lx, cct_k and saturated in the header's order.
            EXPECT_EQ(row[6], c.saturated ? "" : e.lux);
            EXPECT_EQ(row[7], c.saturated ? "" : e.cct);
            EXPECT_EQ(row[8], c.saturated ? "true" : "false");
        }
    }
}

// The length fixes the zero-padded widths that the pattern alone leaves to matches(): 10
// characters of date, the T, 8 of time, a dot, 3 digits of milliseconds and the Z make 24.
bool is_time(const std::string& t)
{
    return testutil::matches(t, "#-#-#T#:#:#.#Z") && t.size() == 24;
}

// Milliseconds since the epoch. strptime reads the first 19 characters, timegm takes them as UTC
// whatever the machine's time zone, and the three digits after the dot start at index 20. A
// shorter string, such as the marker for a missing field, makes substr throw.
long long ms_of(const std::string& t)
{
    struct tm tm = {};
    strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    return static_cast<long long>(timegm(&tm)) * 1000 + std::stoi(t.substr(20, 3));
}

TEST(MonitorRecords, TimesFollowTheBoardsClockFromTheWallClockAtStart)
{
    // time() drops the fraction of a second, which makes this a lower bound. The matching upper
    // bound below adds 1000 ms for the same reason.
    const long long before = static_cast<long long>(time(nullptr)) * 1000;
    const Outcome each = run_process({kMonitor, "-f", "jsonl", "-n", "4"}, kFixedScene);
    const Outcome second = run_process({kMonitor, "-f", "jsonl", "-i", "1", "-n", "4"}, kFixedScene);
    const Outcome fifth = run_process({kMonitor, "-f", "jsonl", "--interval=0.2", "-n", "4"}, kFixedScene);
    const long long after = static_cast<long long>(time(nullptr)) * 1000 + 1000;
    const struct {
        const char* name;
        // A reference to one of the three runs above, which outlive the table.
        const Outcome& run;
        long long step_ms;
    } cases[] = {
        // The loop's period on the board: the integration time's wait.
        {"per acquisition", each, 154},
        {"1 s", second, 1000},
        {"0.2 s", fifth, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> records = records_of(c.run);
        ASSERT_EQ(records.size(), 4u) << c.run.err;
        long long previous = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            const std::string t = field(records[i], "time");
            ASSERT_TRUE(is_time(t)) << t;
            const long long ms = ms_of(t);
            // The board's few seconds counted from the wall clock at start.
            EXPECT_GE(ms, before);
            // The virtual clock runs ahead of the wall clock: four records at 1 s take about 4 s
            // of board time, while the process may end at once. The 5 s allow for that.
            EXPECT_LE(ms, after + 5000);
            // Records per acquisition carry no aligned time, so the check is for intervals only.
            // With a step of 200 ms, a time may end in .400 or .600 but not in .500.
            if (c.step_ms != 154) {
                EXPECT_EQ(ms % c.step_ms, 0) << t << ": intervals end at whole multiples";
            }
            if (i > 0) {
                // Exact equality holds because the board's clock is virtual: a loaded machine
                // cannot stretch a step.
                EXPECT_EQ(ms - previous, c.step_ms) << t;
            }
            previous = ms;
        }
    }
}

TEST(MonitorRecords, AnIntervalsRecordHoldsTheMeansOfItsAcquisitions)
{
    // The board's slow drift: counts change at every acquisition, the same
    // on every run of the virtual clock. The per-acquisition records, split
    // by the interval records' sample counts, give each interval's means.
    const Env drift{{"TCS_SIM_CLOCK", "virtual"}};
    const Outcome each = run_process({kMonitor, "-f", "jsonl", "-n", "60"}, drift);
    const Outcome intervals = run_process({kMonitor, "-f", "jsonl", "--interval=1.5", "-n", "4"}, drift);
    const std::vector<std::string> singles = records_of(each);
    const std::vector<std::string> records = records_of(intervals);
    ASSERT_EQ(singles.size(), 60u);
    ASSERT_EQ(records.size(), 4u);
    size_t next = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(records[k]);
        const unsigned samples = static_cast<unsigned>(std::stoul(field(records[k], "samples")));
        EXPECT_LE(samples, 10u);  // 1.5 s of 154 ms acquisitions
        if (k > 0) {
            EXPECT_GE(samples, 9u) << "only the first interval is partial";
        }
        ASSERT_LE(next + samples, singles.size());
        std::map<std::string, double> sum;
        bool interrupt = false;
        for (size_t i = next; i < next + samples; ++i) {
            for (const char* channel : {"clear", "red", "green", "blue"}) {
                sum[channel] += number(singles[i], channel);
            }
            interrupt = interrupt || field(singles[i], "interrupt") == "true";
        }
        next += samples;
        long rounded[4];
        int n = 0;
        for (const char* channel : {"clear", "red", "green", "blue"}) {
            const double mean = sum[channel] / samples;
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", std::round(mean * 10) / 10);
            EXPECT_EQ(field(records[k], channel), text) << channel;
            rounded[n++] = std::lround(mean);
        }
        const Expected e = estimates(static_cast<std::uint16_t>(rounded[0]), static_cast<std::uint16_t>(rounded[1]),
                                     static_cast<std::uint16_t>(rounded[2]), static_cast<std::uint16_t>(rounded[3]));
        // The illuminance of the means themselves, not of the rounded ones.
        char lux[32];
        std::snprintf(lux, sizeof lux, "%.10g",
                      monitor::shown_illuminance(monitor::illuminance_lx(sum["clear"] / samples, sum["red"] / samples,
                                                                         sum["green"] / samples,
                                                                         sum["blue"] / samples, 60, 64)));
        EXPECT_EQ(field(records[k], "illuminance_lx"), lux);
        EXPECT_EQ(field(records[k], "cct_k"), e.cct);
        EXPECT_EQ(field(records[k], "rgb888"), e.rgb888);
        EXPECT_EQ(field(records[k], "interrupt"), interrupt ? "true" : "false") << "asserted at any of its acquisitions";
    }
}

TEST(MonitorRecords, TheInterruptFieldIsTheLineTheTextLoopPrints)
{
    // Under --count neither shows the first acquisition, before the sensor's
    // first conversion: record k is text line k.
    const Outcome text = run_process({kMonitor, "--count=8"}, kFixedScene);
    const Outcome json = run_process({kMonitor, "-f", "jsonl", "--count=8"}, kFixedScene);
    const std::vector<std::string> lines = split_lines(text.out);
    const std::vector<std::string> records = records_of(json);
    ASSERT_EQ(lines.size(), 2u + 8u);
    ASSERT_EQ(records.size(), 8u);
    unsigned set = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        const std::string& line = lines[2 + k];
        const bool on = line.find("Lux_Interrupt = 1") != std::string::npos;
        set += on;
        EXPECT_EQ(field(records[k], "interrupt"), on ? "true" : "false") << k;
    }
    EXPECT_GT(set, 0u) << "the scene latches the interrupt";
    EXPECT_LT(set, records.size()) << "and the loop clears it";
}

TEST(MonitorRecords, CountAndOnceStopWithStatusZeroAfterSoManyRecordsOrLines)
{
    const struct {
        std::vector<std::string> args;
        size_t lines;  // on standard output
        bool text;
    } cases[] = {
        {{"--once"}, 1, true},
        {{"--count=3"}, 3, true},
        {{"-f", "jsonl", "--once"}, 1, false},
        {{"-f", "jsonl", "-n", "7"}, 7, false},
        {{"-f", "csv", "-n", "2"}, 3, false},
        {{"--format=csv", "--once", "--interval=0.5"}, 2, false},
        {{"--count=5", "--once"}, 1, true},  // the last one given counts
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kMonitor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        const Outcome run = run_process(argv, kFixedScene);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0);
        if (c.text) {
            ASSERT_EQ(run.out.compare(0, kStartup.size(), kStartup), 0);
            const std::string lines = run.out.substr(kStartup.size());
            EXPECT_EQ(testutil::count_measurement_lines(lines), c.lines);
            for (const std::string& line : split_lines(lines)) {
                EXPECT_TRUE(testutil::is_measurement_line(line)) << line;
                // Readings only: never the zeros of the acquisition before
                // the sensor's first conversion.
                EXPECT_NE(line.find("RGB888=0XEE6622"), std::string::npos) << line;
            }
        } else {
            EXPECT_EQ(records_of(run).size(), c.lines);
        }
        EXPECT_EQ(run.out.find("Handler"), std::string::npos);
        EXPECT_EQ(run.err.find("Handler"), std::string::npos);
    }
}

TEST(MonitorRecords, FailedAcquisitionsAreLeftOutAndAnIntervalWithNoneGivesNoRecord)
{
    // Every transfer fails from 2.0 s to 4.5 s of board time.
    const Env faults = with(with(with(kFixedScene, "TCS_SIM_FAULT_RATE", "1"), "TCS_SIM_FAULT_FROM_MS", "2000"),
                            "TCS_SIM_FAULT_UNTIL_MS", "4500");
    // The outage lasts 2.5 s, so it covers at least one whole interval of 1 s and at least eleven
    // of 0.2 s.
    for (const char* interval : {"--interval=1", "--interval=0.2"}) {
        SCOPED_TRACE(interval);
        // Twelve records carry both runs past the outage: only ten ends of 0.2 s intervals fit in
        // the 2.0 s before it, so the last records must come after 4.5 s.
        const Outcome run = run_process({kMonitor, "-f", "jsonl", interval, "--count=12"}, faults);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> records = records_of(run);
        ASSERT_EQ(records.size(), 12u);
        long long previous = 0;
        long long longest_gap = 0;
        for (const std::string& line : records) {
            // A failed read gives 0xFFFF: in no mean.
            EXPECT_EQ(field(line, "clear"), "1920.0") << line;
            EXPECT_EQ(field(line, "blue"), "240.0") << line;
            const long long ms = ms_of(field(line, "time"));
            // Zero stands for no earlier record; real times are milliseconds since the epoch and
            // far from it.
            if (previous != 0) {
                longest_gap = std::max(longest_gap, ms - previous);
            }
            previous = ms;
        }
        // With 1 s intervals, a single one left out puts 2000 ms between neighbouring records.
        // With 0.2 s intervals, eleven left out make 2400 ms.
        EXPECT_GE(longest_gap, 2000) << "the intervals without a working acquisition have no record";
        EXPECT_NE(run.err.find("no record for the interval ending "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("records again after "), std::string::npos) << run.err;
    }
}

TEST(MonitorRecords, NoRecordHoldsCountsOfASensorThatLostItsConfiguration)
{
    // The sensor is power-cycled: its registers, counts included, go back to
    // their power-on values, and the driver writes its configuration again.
    for (const char* reset_ms : {"1000", "1100", "1300"}) {
        // In the --once case the later --count=14 wins, which leaves one record per acquisition.
        // That still takes the run past the latest reset, as 14 x 154 ms is about 2.2 s. The three
        // reset times fall at different points of the 154 ms period.
        for (const char* interval : {"--interval=1", "--interval=0.2", "--once"}) {
            SCOPED_TRACE(std::string(reset_ms) + " " + interval);
            const std::vector<std::string> args{kMonitor, "-f", "jsonl", interval, "--count=14"};
            const Outcome run = run_process(args, with(kFixedScene, "TCS_SIM_RESET_AT_MS", reset_ms));
            EXPECT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> records = records_of(run);
            // Without this, a run with no records would pass the loop below without checking
            // anything.
            ASSERT_FALSE(records.empty());
            for (const std::string& line : records) {
                EXPECT_EQ(field(line, "clear"), "1920.0") << line;
                EXPECT_EQ(field(line, "red"), "960.0") << line;
            }
            // Shows that the reset took place and was noticed within the run, so that the correct
            // counts above mean something.
            EXPECT_NE(run.err.find("lost its configuration"), std::string::npos) << run.err;
        }
    }
}

TEST(MonitorRecords, AGapSaysTheLossEvenWhenWritingTheConfigurationAgainFailed)
{
    // Power-cycled at 5.4 s; the check finds the loss at about 5.55 s, and
    // from its first write on the configuration written again fails for
    // 0.75 s, whole intervals long: their gaps are the loss's, whose check's
    // own reads worked.
    Env env = with(kFixedScene, "TCS_SIM_RESET_AT_MS", "5400");
    env = with(with(with(env, "TCS_SIM_FAULT_RATE", "1"), "TCS_SIM_FAULT_FROM_MS", "5553"), "TCS_SIM_FAULT_UNTIL_MS",
               "6300");
    const Outcome run = run_process({kMonitor, "-f", "csv", "--interval=0.2", "--count=40"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("lost its configuration"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failed: "), std::string::npos) << "the fault was hit: " << run.err;
    EXPECT_NE(run.err.find(": the sensor lost its configuration\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("the read-back of the sensor's configuration failed"), std::string::npos) << run.err;
}

// A bus that fails now and then: a read-back of the configuration that fails
// on the bus says nothing of the configuration, and drops no interval; most
// intervals have a record, each the mean of good acquisitions only.
TEST(MonitorRecords, ReadBacksThatFailOnTheBusDropNoInterval)
{
    Env env = with(with(kFixedScene, "TCS_SIM_FAULT_RATE", "0.15"), "TCS_SIM_FAULT_FROM_MS", "1000");
    // Twenty whole intervals of one second, on the virtual clock.
    env = with(env, "TCS_SIM_SIGINT_AT_MS", "21500");
    const Outcome run = run_process({kMonitor, "-f", "jsonl", "--interval=1"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> records = records_of(run);
    EXPECT_GE(records.size(), 18u) << run.err;
    for (const std::string& line : records) {
        EXPECT_EQ(field(line, "clear"), "1920.0") << line;
        EXPECT_EQ(field(line, "red"), "960.0") << line;
        EXPECT_EQ(field(line, "green"), "480.0") << line;
        EXPECT_EQ(field(line, "blue"), "240.0") << line;
    }
    EXPECT_EQ(run.err.find("lost its configuration"), std::string::npos) << run.err;
}

TEST(MonitorRecords, EachRecordLeavesAtOnceThroughAPipe)
{
    // The board stops the process in its 10th acquisition or so: what the
    // pipe holds by then is whole records, every one that is complete.
    testutil::ChildProcess child({kMonitor, "-f", "jsonl"}, with(kFixedScene, "TCS_SIM_PAUSE_AT_CALL", "150"));
    // The process is stopped and not ended, so no flush at exit can have filled the pipe: what is
    // read next was written while the monitor was running.
    ASSERT_TRUE(child.wait_until_stopped());
    const std::string out = child.output_so_far();
    ASSERT_FALSE(out.empty()) << "records held back in a buffer";
    EXPECT_EQ(out.back(), '\n');
    // Well below the ten or so acquisitions made by then, so the test does not depend on the exact
    // number of library calls in each.
    EXPECT_GE(split_lines(out).size(), 5u);
}

TEST(MonitorRecords, AMisspeltSettingIsWarnedOfAndChangesNothingOnStandardOutput)
{
    const Outcome plain = run_process({kMonitor, "--count=4"}, kFixedScene);
    const struct {
        const char* name;
        std::vector<std::string> warnings;
    } cases[] = {
        {"TCS_LINUX_I2C_BUSS",
         {"tcs34725-monitor-sim: unknown setting TCS_LINUX_I2C_BUSS ignored: did you mean TCS_LINUX_I2C_BUS?"}},
        {"TCS_SIM_FAULT_RAT",
         {"tcs34725-monitor-sim: unknown setting TCS_SIM_FAULT_RAT ignored: did you mean TCS_SIM_FAULT_RATE?"}},
        {"TCS_LINUX_I2C_BUS", {}},  // another board's: no word
        {"TCS_HA_DISCOVERY", {}},   // a feature's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = run_process({kMonitor, "--count=4"}, with(kFixedScene, c.name, "1"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(testutil::program_err_lines(run.err), c.warnings);
    }
}

// A tool's output for a file, or the reason it cannot run.
std::string run_tool(const std::string& command, const std::string& input, bool* ran)
{
    // A writable array, because mkstemp puts the name it chose in place of the X characters.
    char path[] = "/tmp/monitor-records-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *ran = false;
        return "mkstemp failed";
    }
    // Only the descriptor is closed. The file stays, and the stream on the next line opens it
    // again by name.
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(path) << input;
    std::string out;
    // The shell gives the file to the tool as standard input, so the pipe is needed in one
    // direction only. The command is shell text and must bring its own quoting.
    FILE* pipe = popen((command + " < " + path).c_str(), "r");
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        *ran = pclose(pipe) == 0;
    } else {
        *ran = false;
    }
    // Comes after pclose, which waits for the tool to end, so the file is there for as long as the
    // tool reads it.
    unlink(path);
    return out;
}

bool have(const char* tool)
{
    // The shell's own lookup: its status is 0 only when the name resolves to something it can run,
    // and its output is discarded.
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(MonitorRecords, PythonsCsvModuleAndJqReadTheSameRecords)
{
    if (!have("python3") || !have("jq")) {
        GTEST_SKIP() << "needs python3 and jq (Debian's python3 and jq packages)";
    }
    // Each record as name:type:value, time without its value, in both tools.
    const std::string python =
        "python3 -c '\n"
        "import csv, sys\n"
        "for row in csv.DictReader(sys.stdin):\n"
        "    out = []\n"
        "    for name, text in row.items():\n"
        "        if text == \"\": kind, value = \"null\", \"null\"\n"
        "        elif text in (\"true\", \"false\"): kind, value = \"boolean\", text\n"
        "        else:\n"
        "            try:\n"
        "                v = float(text); kind = \"number\"; value = str(int(v)) if v.is_integer() else repr(v)\n"
        "            except ValueError: kind, value = \"string\", text\n"
        "        out.append(name + \":\" + kind + (\"\" if name == \"time\" else \":\" + value))\n"
        "    print(\" \".join(out))\n"
        "'";
    const std::string jq =
        "jq -r 'to_entries | map(.key + \":\" + (.value | type) + (if .key == \"time\" then \"\" else \":\" + "
        "(.value | tostring) end)) | join(\" \")'";
    const Expected e = estimates(1920, 960, 480, 240);
    const struct {
        const char* scene;
        std::string record;
    } cases[] = {
        {"0.5,0.25,0.125,0.0625",
         "time:string clear:number:1920 red:number:960 green:number:480 blue:number:240 samples:number:6 "
         "illuminance_lx:number:" + e.lux + " cct_k:number:" + e.cct +
             " saturated:boolean:false gain:number:60 integration_ms:number:153.6 interrupt:boolean:true "
             "rgb888:string:" + e.rgb888},
        {kClearFullScale,
         "time:string clear:number:65535 red:number:960 green:number:480 blue:number:240 samples:number:6 "
         "illuminance_lx:null:null cct_k:null:null saturated:boolean:true gain:number:60 integration_ms:number:153.6 "
         "interrupt:boolean:true rgb888:string:" + e.rgb888},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        // Whole intervals of 1 s hold 6 or 7 acquisitions: the second and third.
        const Env env = with(kFixedScene, "TCS_SIM_SCENE", c.scene);
        const Outcome csv = run_process({kMonitor, "-f", "csv", "-i", "1", "-n", "3"}, env);
        const Outcome json = run_process({kMonitor, "-f", "jsonl", "-i", "1", "-n", "3"}, env);
        bool ran = false;
        const std::vector<std::string> from_csv = split_lines(run_tool(python, csv.out, &ran));
        ASSERT_TRUE(ran) << csv.out;
        const std::vector<std::string> from_json = split_lines(run_tool(jq, json.out, &ran));
        ASSERT_TRUE(ran) << json.out;
        ASSERT_EQ(from_csv.size(), 3u);
        // The two runs start at different wall-clock times: their intervals
        // may hold 6 or 7 acquisitions and end at either interrupt state.
        auto normalised = [](std::vector<std::string> records) {
            for (std::string& record : records) {
                const size_t samples = record.find("samples:number:");
                if (samples != std::string::npos && record.compare(samples + 15, 2, "7 ") == 0) {
                    record.replace(samples + 15, 1, "6");
                }
                const size_t interrupt = record.find("interrupt:boolean:false");
                if (interrupt != std::string::npos) {
                    record.replace(interrupt + 18, 5, "true");
                }
            }
            return records;
        };
        // The first interval is partial, and how much of it each run saw
        // depends on its start: the two whole ones are compared.
        const std::vector<std::string> records = normalised(from_csv);
        const std::vector<std::string> json_records = normalised(from_json);
        ASSERT_EQ(json_records.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()),
                  std::vector<std::string>(json_records.begin() + 1, json_records.end()))
            << "the two formats carry the same records";
        EXPECT_EQ(records[1], c.record);
        EXPECT_EQ(records[2], c.record);
    }
}

}  // namespace

namespace {

// The record the VM test expects of the Linux board's monitor for the I2C
// stub's preloaded counts (tests/vm/monitor/checks.sh: C 1800, R 1000,
// G 500, B 250, the interrupt line at its pull-up), made here as the monitor
// makes it from the driver's own functions, so that the two cannot drift.
TEST(MonitorRecords, TheVmTestsExpectedRecordIsTheDriversForTheStubsCounts)
{
    std::ifstream file(VM_EXPECTED_RECORD);
    std::string expected;
    ASSERT_TRUE(std::getline(file, expected)) << VM_EXPECTED_RECORD;

    monitor::Interval interval;
    interval.samples = 1;
    interval.clear = 1800;
    interval.red = 1000;
    interval.green = 500;
    interval.blue = 250;
    const monitor::Counts c = monitor::rounded_means(interval);
    IntegrationTime_t = TCS34725_INTEGRATIONTIME_154MS;
    Gain_t = TCS34725_GAIN_60X;
    RGB rgb;
    rgb.C = c.clear;
    rgb.R = c.red;
    rgb.G = c.green;
    rgb.B = c.blue;
    const monitor::Record record = monitor::make_record(interval, TCS34725_Get_ColorTemp(rgb), TCS34725_GetRGB888(rgb));
    std::string json = monitor::to_json(record);
    // Without its time, as the VM test compares it.
    json.replace(0, json.find(",\"clear\"") + 1, "{");
    EXPECT_EQ(json, expected);
}

}  // namespace
