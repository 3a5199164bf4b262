// Every example of the simulated monitor's manual page (packaging/man/),
// run as it is written, shows what its text says: each has a row here, and
// a page's example without one, or a row the page no longer has, fails.
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_output.h"
#include "process.h"

namespace {

using testutil::ChildProcess;
using testutil::Outcome;
using testutil::split_lines;

// The commands of a page's EXAMPLES section: the .B line after each .TP.
std::vector<std::string> examples(const std::string& page)
{
    std::ifstream in(page);
    std::vector<std::string> commands;
    bool in_examples = false;
    bool after_tp = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            in_examples = line == "[EXAMPLES]";
        } else if (in_examples && line == ".TP") {
            after_tp = true;
        } else if (in_examples && after_tp && line.rfind(".B ", 0) == 0) {
            // The command as a reader sees it: without roff's \% (no
            // hyphenation in the word that follows).
            std::string command = line.substr(3);
            for (auto at = command.find("\\%"); at != std::string::npos; at = command.find("\\%")) {
                command.erase(at, 2);
            }
            commands.push_back(command);
            after_tp = false;
        }
    }
    return commands;
}

// NAME=value words before the program, then its arguments.
struct Command {
    std::map<std::string, std::string> env;
    std::string program;
    std::vector<std::string> args;
};

Command parse(const std::string& text)
{
    Command c;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (c.program.empty() && equals != std::string::npos && word.rfind("TCS_", 0) == 0) {
            c.env[word.substr(0, equals)] = word.substr(equals + 1);
        } else if (c.program.empty()) {
            c.program = word;
        } else {
            c.args.push_back(word);
        }
    }
    return c;
}

std::string field(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const auto at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const auto start = at + key.size();
    return json.substr(start, json.find_first_of(",}", start) - start);
}

struct Example {
    // Stop with SIGINT once standard output shows this (an example that runs
    // until Ctrl-C); empty: it ends by itself.
    std::function<bool(const std::string& out)> interrupt_when;
    std::function<void(const Outcome&)> check;
};

std::function<bool(const std::string&)> lines_at_least(std::size_t n)
{
    return [n](const std::string& out) { return testutil::count_measurement_lines(out) >= n; };
}

const std::map<std::string, Example>& sim_examples()
{
    static const std::map<std::string, Example> rows{
        {"tcs34725-monitor-sim",
         {lines_at_least(3),
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0);
              EXPECT_GE(testutil::count_measurement_lines(run.out), 3u);
              EXPECT_EQ(run.out.compare(0, testutil::kStartup.size(), testutil::kStartup), 0) << run.out;
              EXPECT_EQ(run.out.substr(run.out.size() - testutil::kStop.size()), testutil::kStop) << "until Ctrl-C";
          }}},
        {"TCS_SIM_CLOCK=virtual TCS_SIM_SCENE=0.5,0.25,0.125,0.0625 TCS_SIM_REFLECTANCE=0,0,0,0 "
         "tcs34725-monitor-sim --count=5",
         {nullptr,
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0);
              const std::vector<std::string> lines = split_lines(run.out.substr(testutil::kStartup.size()));
              ASSERT_EQ(lines.size(), 5u) << run.out;
              // The interrupt message after the counts may change: the scene is
              // below the low threshold, and the loop clears what it latched.
              auto counts = [](const std::string& line) { return line.substr(0, line.find("Lux_Interrupt")); };
              for (const std::string& line : lines) {
                  EXPECT_EQ(counts(line), counts(lines.front())) << "a fixed scene";
                  EXPECT_EQ(line.find("rgb=ffff"), std::string::npos) << "not saturated: " << line;
                  EXPECT_EQ(line.find("RGB888=0X0 "), std::string::npos) << "a reading: " << line;
              }
          }}},
        {"TCS_SIM_CLOCK=virtual TCS_SIM_FAULT_RATE=0.1 TCS_SIM_FAULT_FROM_MS=1000 tcs34725-monitor-sim "
         "--format=jsonl --interval=1 --count=20",
         {nullptr,
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0) << run.err;
              const std::vector<std::string> records = split_lines(run.out);
              ASSERT_EQ(records.size(), 20u);
              for (const std::string& record : records) {
                  EXPECT_GE(std::stoi(field(record, "samples")), 1) << record;
                  EXPECT_EQ(field(record, "time").substr(21, 4), "000Z") << "one a whole second: " << record;
              }
              EXPECT_NE(run.err.find("I2C byte read of register"), std::string::npos) << run.err;
              EXPECT_NE(run.err.find("more I2C transfers at address 0x29 failed in the last 10."), std::string::npos)
                  << run.err;
          }}},
        {"TCS_SIM_CLOCK=virtual TCS_SIM_SCENE=0.000522,0.0000664,0.000392,0.0000339 TCS_SIM_REFLECTANCE=0,0,0,0 "
         "tcs34725-monitor-sim --auto-range --format=csv --interval=10 --count=3",
         {nullptr,
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0) << run.err;
              const std::vector<std::string> rows = split_lines(run.out);
              ASSERT_EQ(rows.size(), 4u) << run.out;
              // time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,...
              std::vector<std::string> f;
              std::istringstream row(rows.back());
              for (std::string cell; std::getline(row, cell, ',');) {
                  f.push_back(cell);
              }
              ASSERT_GE(f.size(), 11u) << rows.back();
              EXPECT_EQ(f[9], "60");
              EXPECT_EQ(f[10], "614.4");
              EXPECT_NEAR(std::stod(f[6]), 0.05, 0.005) << rows.back();
          }}},
    };
    return rows;
}

// The page's examples against the rows, each run with binary standing for
// program; an example that a row says another test runs is only named.
void run_examples(const std::string& page, const std::string& program, const std::string& binary,
                  const std::map<std::string, Example>& rows, const std::vector<std::string>& run_elsewhere = {})
{
    const std::vector<std::string> commands = examples(std::string(SOURCE_DIR) + "/packaging/man/" + page);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.size(), rows.size() + run_elsewhere.size())
        << "a row here for each example of the page, and no other";
    for (const std::string& text : commands) {
        SCOPED_TRACE(text);
        if (std::find(run_elsewhere.begin(), run_elsewhere.end(), text) != run_elsewhere.end()) {
            continue;
        }
        const auto row = rows.find(text);
        ASSERT_NE(row, rows.end()) << "an example without a row here";
        const Command command = parse(text);
        ASSERT_EQ(command.program, program);
        std::vector<std::string> argv{binary};
        argv.insert(argv.end(), command.args.begin(), command.args.end());
        ChildProcess child(argv, command.env);
        ASSERT_GT(child.pid(), 0);
        const Example& example = row->second;
        bool interrupted = false;
        const Outcome run = child.finish([&](int pid, const std::string& out) {
            if (!interrupted && example.interrupt_when && example.interrupt_when(out)) {
                interrupted = true;
                kill(pid, SIGINT);
            }
        });
        EXPECT_TRUE(run.exited);
        example.check(run);
    }
}

TEST(ManExamples, EveryExampleOfTheSimulatedMonitorsPageDoesWhatItSays)
{
    run_examples("tcs34725-monitor-sim.h2m", "tcs34725-monitor-sim", MONITOR_SIM_PATH, sim_examples());
}

// The monitor on the GPIO library, with the simulator in the library's place.
TEST(ManExamples, EveryExampleOfTheLibraryMonitorsPageDoesWhatItSays)
{
    const std::map<std::string, Example> rows{
        {"tcs34725-monitor",
         {lines_at_least(3),
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0);
              EXPECT_GE(testutil::count_measurement_lines(run.out), 3u);
              EXPECT_EQ(run.out.substr(run.out.size() - testutil::kStop.size()), testutil::kStop) << "until Ctrl-C";
          }}},
        {"tcs34725-monitor --format=csv --interval=60",
         {[](const std::string& out) { return split_lines(out).size() >= 3; },
          [](const Outcome& run) {
              EXPECT_EQ(run.status, 0) << run.err;
              const std::vector<std::string> rows = split_lines(run.out);
              ASSERT_GE(rows.size(), 3u) << run.out;
              EXPECT_EQ(rows[0].rfind("time,clear,", 0), 0u) << rows[0];
              for (std::size_t n = 1; n < rows.size(); ++n) {
                  EXPECT_EQ(rows[n].substr(17, 7), "00.000Z") << "a record at each whole minute: " << rows[n];
              }
          }}},
    };
    run_examples("tcs34725-monitor.h2m", "tcs34725-monitor", MONITOR_ON_LIBRARY_PATH, rows,
                 {"sudo systemctl enable --now tcs34725-monitor"});
}

}  // namespace
