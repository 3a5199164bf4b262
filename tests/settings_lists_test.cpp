// Every setting the sources read is in the one list of its kind (a board's,
// or the monitor's own), and each monitor's --help shows exactly its board's
// and the monitor's, with the monitor's defaults: a new setting cannot be
// read without being listed, nor listed without being shown.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/settings.h"
#include "monitor/known_settings.h"
#include "monitor/monitor_settings.h"
#include "monitor_output.h"
#include "process.h"
#include "settings.h"  // the simulator's

namespace {

namespace fs = std::filesystem;
using testutil::Outcome;
using testutil::run_process;
using testutil::split_lines;

// Every "TCS_..." string literal in the program's, the monitor's and the
// boards' sources (the names they look up), but the test rig's TCS_VM_.
std::set<std::string> names_in_sources()
{
    const std::regex literal("\"(TCS_[A-Z0-9_]+)\"");
    std::set<std::string> names;
    for (const char* folder : {"TCS34725", "monitor", "linuxboard", "sim"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h") {
                continue;
            }
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            for (std::sregex_iterator m(source.begin(), source.end(), literal), end; m != end; ++m) {
                const std::string name = (*m)[1];
                if (name.rfind("TCS_VM_", 0) != 0) {
                    names.insert(name);
                }
            }
        }
    }
    return names;
}

std::set<std::string> sim_names()
{
    std::set<std::string> names;
    for (const auto& v : sim::kVariables) {
        names.insert(v.name);
    }
    return names;
}

std::set<std::string> linux_names()
{
    std::set<std::string> names;
    for (const auto& v : linuxboard::kVariables) {
        names.insert(v.name);
    }
    names.insert("TCS_LINUX_PWM_RELEASE");  // the service's command after a stop
    return names;
}

std::set<std::string> monitor_names()
{
    std::set<std::string> names;
    for (const auto& s : monitor::monitor_settings()) {
        names.insert(s.name);
    }
    return names;
}

std::set<std::string> section(const std::string& usage, const std::string& heading)
{
    const std::vector<std::string> names = testutil::usage_section(usage, heading);
    return {names.begin(), names.end()};
}

// The usage text's words as one line, for phrases that wrap.
std::string unwrapped(const std::string& usage)
{
    std::string out;
    std::istringstream words(usage);
    for (std::string word; words >> word;) {
        out += word + " ";
    }
    return out;
}

const char* const kMonitorHeading = "Settings of the monitor itself, on every board:";

TEST(SettingsLists, EveryNameTheSourcesReadIsListedAndEveryListedOneIsRead)
{
    std::set<std::string> listed = sim_names();
    for (const auto& names : {linux_names(), monitor_names()}) {
        listed.insert(names.begin(), names.end());
    }
    // Read, to be refused with its own message: a password is no setting.
    listed.insert("TCS_MQTT_PASSWORD");
    const std::set<std::string> read = names_in_sources();
    EXPECT_EQ(read, listed) << "a setting read but not listed, or listed but read nowhere";
    const std::set<std::string> known(monitor::known_settings().begin(), monitor::known_settings().end());
    EXPECT_EQ(known, listed) << "the names a misspelling is told against";
}

TEST(SettingsLists, HelpShowsTheBoardsAndTheMonitorsSettingsWithTheirDefaults)
{
    struct Monitor {
        std::string path;
        std::set<std::string> board;
    };
    std::vector<Monitor> monitors{{MONITOR_SIM_PATH, sim_names()}};
#ifdef MONITOR_LINUX_PATH
    monitors.push_back({MONITOR_LINUX_PATH, linux_names()});
#endif
    for (const auto& m : monitors) {
        SCOPED_TRACE(m.path);
        const Outcome run = run_process({m.path, "--help"}, {});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(section(run.out, "Environment:"), m.board);
        EXPECT_EQ(section(run.out, kMonitorHeading), monitor_names());
        const std::string text = unwrapped(run.out);
        for (const auto& s : monitor::monitor_settings()) {
            if (s.default_value[0] != '\0') {
                EXPECT_NE(text.find(std::string("default ") + s.default_value), std::string::npos) << s.name;
            }
        }
    }
}

}  // namespace
