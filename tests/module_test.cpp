// The modules as a running monitor has them: each loaded only when its
// setting is set (the MQTT module with a broker, the HTTP module with an
// address to listen on), so that a monitor that publishes nothing maps none
// of libmosquitto, OpenSSL, libmicrohttpd and GnuTLS; found where an
// installed monitor looks for them; and, where one cannot be loaded, one
// line naming it with dlerror's reason and status 1, before any device is
// touched.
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

// Each module and its stand-ins, where the build has it.
#ifndef MQTT_MODULE_PATH
#define MQTT_MODULE_PATH ""
#define MQTT_MODULE_NEEDING_GONE_PATH ""
#define MQTT_MODULE_OTHER_INTERFACE_PATH ""
#endif
#ifndef HTTP_MODULE_PATH
#define HTTP_MODULE_PATH ""
#define HTTP_MODULE_NEEDING_GONE_PATH ""
#define HTTP_MODULE_OTHER_INTERFACE_PATH ""
#endif

struct Module {
    const char* name;  // as the monitor's messages name it
    const char* file;
    std::string path;  // as built; empty where the build has none
    std::string other_interface;
    std::string needing_gone;
    // The setting that has a monitor load it.
    std::function<Env()> setting;
    // What a monitor maps once it has loaded it.
    std::vector<std::string> brings;
    // What a monitor without its setting must not map: what it brings, and
    // the libraries those bring.
    std::vector<std::string> spared;
};

const std::vector<Module>& modules()
{
    static const std::vector<Module> all = {
        {"MQTT",
         "tcs34725-mqtt.so",
         MQTT_MODULE_PATH,
         MQTT_MODULE_OTHER_INTERFACE_PATH,
         MQTT_MODULE_NEEDING_GONE_PATH,
         [] { return Env{{"TCS_MQTT_URL", "mqtt://127.0.0.1:" + std::to_string(testbroker::free_port())}}; },
         {"libmosquitto.so", "libssl.so", "libcrypto.so", "tcs34725-mqtt.so"},
         {"libmosquitto.so", "libssl.so", "libcrypto.so", "tcs34725-mqtt.so"}},
        {"HTTP",
         "tcs34725-http.so",
         HTTP_MODULE_PATH,
         HTTP_MODULE_OTHER_INTERFACE_PATH,
         HTTP_MODULE_NEEDING_GONE_PATH,
         [] { return Env{{"TCS_HTTP_LISTEN", "127.0.0.1:" + std::to_string(testbroker::free_port())}}; },
         {"libmicrohttpd.so", "tcs34725-http.so"},
         {"libmicrohttpd.so", "libgnutls.so", "libnettle.so", "libp11-kit.so", "tcs34725-http.so"}},
    };
    return all;
}

// An ELF file's machine (e_machine), or -1 for a file that is none.
int elf_machine(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char head[20] = {};
    if (!file.read(reinterpret_cast<char*>(head), sizeof head) || head[0] != 0x7f || head[1] != 'E' ||
        head[2] != 'L' || head[3] != 'F') {
        return -1;
    }
    // Little-endian (EI_DATA 1) on every architecture built here.
    return head[5] == 1 ? head[18] | head[19] << 8 : head[18] << 8 | head[19];
}

// The base names of the objects of the monitor's own architecture that pid
// maps (/proc/PID/maps): under qemu-user the emulator's, which holds the
// target program's mappings and the emulator's own libraries (GnuTLS among
// them), of this machine's architecture.
std::vector<std::string> mapped_files(int pid)
{
    const int machine = elf_machine(MONITOR_SIM_PATH);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && elf_machine(line.substr(slash)) == machine) {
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

// The simulated monitor copied into a folder of its own, as an installed one
// is, with the folder where it looks for its modules (bin/../lib/tcs34725-monitor).
struct InstalledMonitor {
    testbroker::TempDir dir;
    std::string program;
    std::string module_folder;

    InstalledMonitor()
    {
        EXPECT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
        program = dir.file("bin/tcs34725-monitor-sim");
        copy_file(MONITOR_SIM_PATH, program, 0755);
        const std::string folder = dir.file("bin/" MODULE_FROM_PROGRAM);
        EXPECT_EQ(testbroker::run_tool({"/bin/mkdir", "-p", folder}, dir.file("mkdir.log")), 0);
        module_folder = real_path(folder);
    }

    // A short run on the virtual clock, every library call traced.
    testutil::Outcome run(const Env& setting) const
    {
        Env env = {{"TCS_SIM_CLOCK", "virtual"}, {"TCS_SIM_SIGINT_AT_MS", "500"}, {"TCS_SIM_TRACE", "1"}};
        env.insert(setting.begin(), setting.end());
        return testutil::run_process({program}, env);
    }
};

}  // namespace

// Read from the running monitor's own mappings, after its first line: with
// nothing set none of the modules' libraries, with a module's setting (on a
// port nothing answers, or a free one to listen on) that module's and its
// libraries, and none of the other's.
TEST(Modules, EachModulesLibrariesAreMappedOnlyWithItsSetting)
{
    struct Case {
        std::string what;
        Env env;
        const Module* loaded;  // the module the setting loads, or none
    };
    std::vector<Case> cases = {{"nothing set", {}, nullptr}};
    for (const Module& module : modules()) {
        if (!module.path.empty()) {
            cases.push_back({std::string("the ") + module.name + " module's setting", module.setting(), &module});
        }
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
        for (const Module& module : modules()) {
            const bool loaded = c.loaded == &module;
            for (const std::string& object : loaded ? module.brings : module.spared) {
                EXPECT_EQ(maps_object(files, object), loaded) << object;
            }
        }
    }
}

// The monitor as installed, with what each case puts where it looks for a
// module: the module itself, nothing, or something that cannot be loaded.
TEST(Modules, AModuleThatCannotBeLoadedIsSaidInOneLineWithStatus1)
{
    struct Case {
        const char* what;
        std::function<void(const Module& module, const std::string& path)> place;
        std::string reason;  // after the file's name; empty: loaded
    } cases[] = {
        {"the module", [](const Module& module, const std::string& path) { copy_file(module.path, path, 0644); },
         ""},
        {"nothing", [](const Module&, const std::string&) {},
         "cannot open shared object file: No such file or directory"},
        {"no ELF file",
         [](const Module&, const std::string& path) { testbroker::write_file(path, std::string(200, '#') + "\n"); },
         "invalid ELF header"},
        {"a module whose library is gone",
         [](const Module& module, const std::string& path) { copy_file(module.needing_gone, path, 0644); },
         "libtcs34725-gone.so: cannot open shared object file: No such file or directory"},
        {"a module of another interface",
         [](const Module& module, const std::string& path) { copy_file(module.other_interface, path, 0644); },
         "it is of another build (" PROJECT_VERSION ", interface 2) than this monitor (" PROJECT_VERSION
         ", interface 1)"},
    };
    bool any = false;
    for (const Module& module : modules()) {
        if (module.path.empty()) {
            continue;
        }
        any = true;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(module.name) + ", " + c.what);
            const InstalledMonitor monitor;
            const std::string path = monitor.module_folder + "/" + module.file;
            c.place(module, path);

            const testutil::Outcome run = monitor.run(module.setting());
            if (c.reason.empty()) {
                EXPECT_TRUE(run.exited && run.status == 0) << run.err;
                EXPECT_GE(testutil::count_measurement_lines(run.out), 1u) << run.out;
                continue;
            }
            EXPECT_TRUE(run.exited && run.status == 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(testutil::program_err_lines(run.err),
                      std::vector<std::string>{"tcs34725-monitor-sim: cannot load the " + std::string(module.name) +
                                               " module " + path + ": " + c.reason});
            EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched:\n" << run.err;
        }
    }
    if (!any) {
        GTEST_SKIP() << "this build has no module: configure found neither libmosquitto (install libmosquitto-dev) "
                        "nor libmicrohttpd (install libmicrohttpd-dev)";
    }
}

// A bad address is the setting's own error, status 2, where the HTTP module
// could not be loaded either: it is refused before any module is looked for,
// a broker's included.
TEST(Modules, ABadAddressIsRefusedBeforeAnyModuleIsLoaded)
{
    if (std::string(HTTP_MODULE_PATH).empty()) {
        GTEST_SKIP() << "this build has no web server: configure found no libmicrohttpd (install libmicrohttpd-dev)";
    }
    const InstalledMonitor monitor;
    Env env = {{"TCS_HTTP_LISTEN", "localhost:8080"}};
    if (!std::string(MQTT_MODULE_PATH).empty()) {
        env["TCS_MQTT_URL"] = "mqtt://127.0.0.1:" + std::to_string(testbroker::free_port());
    }
    const testutil::Outcome run = monitor.run(env);
    EXPECT_TRUE(run.exited && run.status == 2) << run.err;
    EXPECT_EQ(testutil::program_err_lines(run.err),
              std::vector<std::string>{"tcs34725-monitor-sim: TCS_HTTP_LISTEN: expected [ADDRESS:]PORT, a PORT from 1 "
                                       "to 65535 and an IPv4 ADDRESS or an IPv6 one in brackets, got 'localhost:8080'"});
    EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched:\n" << run.err;
}
