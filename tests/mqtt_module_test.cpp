// The MQTT module as a running monitor has it: loaded only when a broker is
// set, so that a monitor that publishes nothing maps neither libmosquitto nor
// OpenSSL; found where an installed monitor looks for it; and, where it
// cannot be loaded, one line naming it with dlerror's reason and status 1,
// before any device is touched.
#include "broker_fixture.h"
#include "monitor_output.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::string>;

// The module and its stand-ins, where the build has MQTT.
#ifndef MQTT_MODULE_PATH
#define MQTT_MODULE_PATH ""
#define MQTT_MODULE_NEEDING_GONE_PATH ""
#define MQTT_MODULE_OTHER_INTERFACE_PATH ""
#define MQTT_MODULE_FROM_PROGRAM ""
#endif
const bool kBuiltWithMqtt = std::string(MQTT_MODULE_PATH) != "";

// The objects whose loading a monitor that publishes nothing is spared.
const std::vector<std::string> kMqttObjects = {"libmosquitto.so", "libssl.so", "libcrypto.so", "tcs34725-mqtt.so"};

// The base names of the files pid maps (/proc/PID/maps; under qemu-user the
// emulator's, which holds the target program's mappings).
std::vector<std::string> mapped_files(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos) {
            files.push_back(line.substr(line.rfind('/') + 1));
        }
    }
    return files;
}

bool maps_object(const std::vector<std::string>& files, const std::string& object)
{
    for (const std::string& file : files) {
        if (file.rfind(object, 0) == 0) {
            return true;
        }
    }
    return false;
}

void copy_file(const std::string& from, const std::string& to, mode_t mode)
{
    testbroker::write_file(to, testbroker::read_file(from));
    ASSERT_EQ(chmod(to.c_str(), mode), 0) << to;
}

std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

// Read from the running monitor's own mappings, after its first line: with
// no broker none of them, with one (on a port nothing answers) all.
TEST(MqttModule, OnlyAMonitorWithABrokerMapsLibmosquittoAndOpenssl)
{
    struct Case {
        const char* what;
        Env env;
        bool mapped;
    };
    std::vector<Case> cases = {{"no broker", {}, false}};
    if (kBuiltWithMqtt) {
        cases.push_back({"a broker", {{"TCS_MQTT_URL", "mqtt://127.0.0.1:" + std::to_string(testbroker::free_port())}},
                         true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::ChildProcess monitor({MONITOR_SIM_PATH}, c.env);
        const bool measuring = testbroker::wait_until(
            [&] { return testutil::count_measurement_lines(monitor.output_so_far()) >= 1; }, 30s);
        const std::vector<std::string> files = mapped_files(monitor.pid());
        testbroker::signal_child(monitor.pid(), SIGINT);
        const testutil::Outcome run = monitor.finish();
        ASSERT_TRUE(measuring) << run.err;
        ASSERT_TRUE(run.exited && run.status == 0) << run.err;
        ASSERT_FALSE(files.empty());
        for (const std::string& object : kMqttObjects) {
            EXPECT_EQ(maps_object(files, object), c.mapped) << object;
        }
    }
}

// The monitor copied into a folder of its own, as an installed one is, with
// what each case puts where an installed monitor looks for its module
// (bin/../lib/tcs34725-monitor): the module itself, nothing, or something
// that cannot be loaded.
TEST(MqttModule, AModuleThatCannotBeLoadedIsSaidInOneLineWithStatus1)
{
    if (!kBuiltWithMqtt) {
        GTEST_SKIP() << "this build has no MQTT module: configure found no libmosquitto (install libmosquitto-dev)";
    }
    struct Case {
        const char* what;
        std::function<void(const std::string& module)> place;
        std::string reason;  // after the file's name; empty: loaded
    } cases[] = {
        {"the module", [](const std::string& module) { copy_file(MQTT_MODULE_PATH, module, 0644); }, ""},
        {"nothing", [](const std::string&) {}, "cannot open shared object file: No such file or directory"},
        {"no ELF file",
         [](const std::string& module) { testbroker::write_file(module, std::string(200, '#') + "\n"); },
         "invalid ELF header"},
        {"a module whose library is gone",
         [](const std::string& module) { copy_file(MQTT_MODULE_NEEDING_GONE_PATH, module, 0644); },
         "libtcs34725-gone.so: cannot open shared object file: No such file or directory"},
        {"a module of another interface",
         [](const std::string& module) { copy_file(MQTT_MODULE_OTHER_INTERFACE_PATH, module, 0644); },
         "it is of another build (" PROJECT_VERSION ", interface 2) than this monitor (" PROJECT_VERSION
         ", interface 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testbroker::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
        const std::string monitor = dir.file("bin/tcs34725-monitor-sim");
        copy_file(MONITOR_SIM_PATH, monitor, 0755);
        const std::string folder = dir.file("bin/" MQTT_MODULE_FROM_PROGRAM);
        ASSERT_EQ(testbroker::run_tool({"/bin/mkdir", "-p", folder}, dir.file("mkdir.log")), 0);
        const std::string module = real_path(folder) + "/tcs34725-mqtt.so";
        c.place(module);

        const testutil::Outcome run = testutil::run_process(
            {monitor}, {{"TCS_MQTT_URL", "mqtt://127.0.0.1:" + std::to_string(testbroker::free_port())},
                        {"TCS_SIM_CLOCK", "virtual"}, {"TCS_SIM_SIGINT_AT_MS", "500"}, {"TCS_SIM_TRACE", "1"}});
        if (c.reason.empty()) {
            EXPECT_TRUE(run.exited && run.status == 0) << run.err;
            EXPECT_GE(testutil::count_measurement_lines(run.out), 1u) << run.out;
            continue;
        }
        EXPECT_TRUE(run.exited && run.status == 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testutil::program_err_lines(run.err),
                  std::vector<std::string>{"tcs34725-monitor-sim: cannot load the MQTT module " + module + ": " +
                                           c.reason});
        EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched:\n" << run.err;
    }
}
