// The simulated monitor's command line: each option, each bad value, the
// usage text against the settings its board reads, the exit statuses.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"
#include "settings.h"  // the simulator's parser

namespace {

using testutil::kFixedScene;
using testutil::Outcome;
using testutil::run_process;
using testutil::split_lines;
using testutil::with;

const std::string kMonitor = MONITOR_SIM_PATH;
const std::string kName = "tcs34725-monitor-sim";
const std::string kTry = "Try 'tcs34725-monitor-sim --help' for more information.";

TEST(MonitorCommandLine, BadArgumentsEndItWithStatusTwoBeforeAnyDevice)
{
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--x"}, "unrecognized option '--x'"},
        {{"--formats=csv"}, "unrecognized option '--formats=csv'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"stray"}, "extra operand 'stray'"},
        {{"--once", "stray", "more"}, "extra operand 'stray'"},
        {{"--format"}, "option '--format' requires an argument"},
        {{"-n"}, "option requires an argument -- 'n'"},
        {{"--once=1"}, "option '--once' doesn't allow an argument"},
        {{"--format=xml"}, "invalid format 'xml': expected text, csv or jsonl"},
        {{"--format="}, "invalid format '': expected text, csv or jsonl"},
        {{"-f", "JSONL"}, "invalid format 'JSONL': expected text, csv or jsonl"},
        {{"--count=0"}, "invalid count '0': expected a whole number from 1"},
        {{"--count=-1"}, "invalid count '-1': expected a whole number from 1"},
        {{"-n", "1x"}, "invalid count '1x': expected a whole number from 1"},
        {{"--count= 5"}, "invalid count ' 5': expected a whole number from 1"},
        {{"--count=18446744073709551616"}, "invalid count '18446744073709551616': expected a whole number from 1"},
        {{"--interval=0.1"}, "invalid interval '0.1': expected a number of seconds from 0.2 to 86400"},
        {{"--interval=0.199"}, "invalid interval '0.199': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "86400.5"}, "invalid interval '86400.5': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "0"}, "invalid interval '0': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "-1"}, "invalid interval '-1': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "1s"}, "invalid interval '1s': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "inf"}, "invalid interval 'inf': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "nan"}, "invalid interval 'nan': expected a number of seconds from 0.2 to 86400"},
        {{"-i", "0x10"}, "invalid interval '0x10': expected a number of seconds from 0.2 to 86400"},
        {{"-i", ""}, "invalid interval '': expected a number of seconds from 0.2 to 86400"},
        {{"--interval=1"}, "--interval applies to records: give --format=csv or --format=jsonl"},
        {{"-f", "text", "-i", "1"}, "--interval applies to records: give --format=csv or --format=jsonl"},
        // The first error is the one told.
        {{"--count=0", "--x"}, "invalid count '0': expected a whole number from 1"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kMonitor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        // The trace would show any library call.
        const Outcome run = run_process(argv, with(kFixedScene, "TCS_SIM_TRACE", "1"));
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testutil::program_err_lines(run.err), (std::vector<std::string>{kName + ": " + c.error, kTry}));
        EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched";
    }
}

TEST(MonitorCommandLine, GoodArgumentsRun)
{
    const struct {
        std::vector<std::string> args;
        std::string first;  // the start of standard output
    } cases[] = {
        {{"--format=text", "--once"}, testutil::kStartup},
        {{"-f", "text", "-n", "1"}, testutil::kStartup},
        {{"-fcsv", "-n1"}, "time,clear,"},
        {{"--format", "jsonl", "--count", "1"}, "{\"time\":\""},
        {{"--form=jsonl", "--cou=1"}, "{\"time\":\""},  // unambiguous abbreviations
        {{"-f", "jsonl", "-i", "0.2", "--once"}, "{\"time\":\""},
        {{"-f", "jsonl", "--interval=.5", "--once"}, "{\"time\":\""},
        {{"-f", "jsonl", "--interval=2", "--once"}, "{\"time\":\""},
        {{"--once", "--", }, testutil::kStartup},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kMonitor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const Outcome run = run_process(argv, kFixedScene);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.compare(0, c.first.size(), c.first), 0) << run.out;
        EXPECT_EQ(testutil::program_err_lines(run.err).size(), c.first[0] == '{' || c.first[0] == 't' ? 2u : 0u)
            << run.err << "(the start-up messages only)";
    }
}

TEST(MonitorCommandLine, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    for (const char* option : {"--help", "-h", "--he", "--help --x", "-V", "--version", "--vers"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> argv{kMonitor};
        const std::string text = option;
        argv.push_back(text.substr(0, text.find(' ')));
        if (text.find(' ') != std::string::npos) {
            argv.push_back(text.substr(text.find(' ') + 1));
        }
        const Outcome run = run_process(argv, with(kFixedScene, "TCS_SIM_TRACE", "1"));
        EXPECT_EQ(run.status, 0);
        // Not even the simulated board's line: nothing but the text (and the
        // trace this test asked for).
        for (const std::string& line : split_lines(run.err)) {
            EXPECT_EQ(line.rfind("sim-trace: ", 0), 0u) << line;
        }
        EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched";
        if (text[1] == 'V' || text.find("--v") == 0) {
            EXPECT_EQ(run.out, kName + " " + PROJECT_VERSION + "\n");
        } else {
            const std::vector<std::string> lines = split_lines(run.out);
            ASSERT_GT(lines.size(), 10u);
            EXPECT_EQ(lines[0], "Usage: " + kName + " [OPTION]...");
            for (const char* o : {"  -f, --format=FORMAT", "  -i, --interval=SECONDS", "  -n, --count=N",
                                  "      --once", "  -h, --help", "  -V, --version"}) {
                EXPECT_NE(run.out.find(std::string("\n") + o), std::string::npos) << o;
            }
            EXPECT_NE(lines.back().find("docs/records.md"), std::string::npos) << "it ends with where the docs are";
            for (const std::string& line : lines) {
                EXPECT_LE(line.size(), 79u) << line;
            }
        }
    }
}

// What a service sets in its environment stands for the options it does
// not give: TCS_FORMAT, TCS_INTERVAL; an option given wins.
TEST(MonitorCommandLine, SettingsStandForTheOptionsNotGiven)
{
    const std::string json = "{\"time\":\"";
    const struct {
        const char* what;
        std::vector<std::string> args;
        testutil::Env settings;
        int status;
        std::string out_or_error;  // the start of standard output, or the error line
    } cases[] = {
        {"TCS_FORMAT=jsonl", {"--once"}, {{"TCS_FORMAT", "jsonl"}}, 0, json},
        {"TCS_FORMAT=csv", {"--once"}, {{"TCS_FORMAT", "csv"}}, 0, "time,clear,"},
        {"--format wins over TCS_FORMAT", {"--format=text", "--once"}, {{"TCS_FORMAT", "jsonl"}}, 0,
         testutil::kStartup},
        {"--interval with the format of TCS_FORMAT", {"-i", "2", "--once"}, {{"TCS_FORMAT", "jsonl"}}, 0, json},
        {"TCS_INTERVAL with records: aligned to it", {"--once"},
         {{"TCS_FORMAT", "jsonl"}, {"TCS_INTERVAL", "3600"}}, 0, json},
        {"TCS_INTERVAL is not used by the text line", {"--once"}, {{"TCS_INTERVAL", "60"}}, 0, testutil::kStartup},
        {"a bad TCS_FORMAT", {"--once"}, {{"TCS_FORMAT", "xml"}}, 2,
         kName + ": TCS_FORMAT: expected text, csv or jsonl, got 'xml'"},
        {"an empty TCS_FORMAT", {"--once"}, {{"TCS_FORMAT", ""}}, 2,
         kName + ": TCS_FORMAT: expected text, csv or jsonl, got ''"},
        {"a bad TCS_INTERVAL, even where it is not used", {"--once"}, {{"TCS_INTERVAL", "0.1"}}, 2,
         kName + ": TCS_INTERVAL: expected seconds from 0.2 to 86400, got '0.1'"},
        {"a bad TCS_INTERVAL under --interval", {"-f", "jsonl", "-i", "1", "--once"}, {{"TCS_INTERVAL", "x"}}, 0,
         json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{kMonitor};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testutil::Env env = with(kFixedScene, "TCS_SIM_TRACE", "1");
        env.insert(c.settings.begin(), c.settings.end());
        const Outcome run = run_process(argv, env);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.out.compare(0, c.out_or_error.size(), c.out_or_error), 0) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(testutil::program_err_lines(run.err), std::vector<std::string>{c.out_or_error});
            EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched";
        }
    }
    // An interval of an hour: the record's time is at a whole hour.
    const Outcome hourly =
        run_process({kMonitor, "--once"}, with(with(kFixedScene, "TCS_FORMAT", "jsonl"), "TCS_INTERVAL", "3600"));
    EXPECT_NE(hourly.out.find(":00:00.000Z\""), std::string::npos) << hourly.out;
}

// The names of the Environment section of the usage text.
std::set<std::string> settings_in_usage(const std::string& usage)
{
    const std::vector<std::string> names = testutil::usage_section(usage, "Environment:");
    return {names.begin(), names.end()};
}

TEST(MonitorCommandLine, HelpNamesEverySettingTheBoardsParserReads)
{
    std::set<std::string> read;
    sim::parse_settings([&](const char* name) -> const char* {
        read.insert(name);
        return nullptr;
    });
    ASSERT_FALSE(read.empty());
    const Outcome run = run_process({kMonitor, "--help"}, {});
    EXPECT_EQ(settings_in_usage(run.out), read);
    std::set<std::string> listed;
    for (const auto& v : sim::kVariables) {
        listed.insert(v.name);
    }
    EXPECT_EQ(listed, read) << "sim::kVariables, which --help shows, and the parser agree";
}

TEST(MonitorCommandLine, AMalformedSettingStillEndsItWithStatusTwo)
{
    // The board's settings are read before main; options come next.
    const Outcome run = run_process({kMonitor, "--help"}, with(kFixedScene, "TCS_SIM_ID", "x"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

}  // namespace
