// The publishers' settings as the simulated monitor reads them: a hostile
// value ends the start with status 2 and one line naming its variable before
// any device is touched (the simulator's trace would show any library call),
// and before anything could wait on it.
#include "broker_fixture.h"
#include "monitor_output.h"
#include "monitor_scenes.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::string>;

const std::string kMonitor = MONITOR_SIM_PATH;
const std::string kName = "tcs34725-monitor-sim";

}  // namespace

TEST(PublishSettingsProcess, AHostileSettingEndsTheStartBeforeAnyDevice)
{
    testbroker::TempDir dir;
    const std::string fifo = dir.file("fifo"), garbage = dir.file("garbage");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testbroker::write_file(garbage, "no certificate here\n");
    const std::string broken = dir.file("broken.crt");
    testbroker::write_file(broken, "-----BEGIN CERTIFICATE-----\n!!!! not base64 !!!!\n-----END CERTIFICATE-----\n");
    const Env password = {{"TCS_MQTT_URL", "mqtt://127.0.0.1"}, {"TCS_MQTT_USERNAME", "u"}};
    const Env tls = {{"TCS_MQTT_URL", "mqtts://127.0.0.1"}};
    struct Case {
        Env env;
        std::string line;  // on standard error, after the program's name
    };
    std::vector<Case> cases = {
        // Read whole, it took all memory; a FIFO with no writer held the start for ever.
        {testutil::merged(password, {{"TCS_MQTT_PASSWORD_FILE", "/dev/zero"}}),
         "TCS_MQTT_PASSWORD_FILE: /dev/zero is not a regular file: it is a character device"},
        {testutil::merged(password, {{"TCS_MQTT_PASSWORD_FILE", fifo}}),
         "TCS_MQTT_PASSWORD_FILE: " + fifo + " is not a regular file: it is a FIFO"},
        // Found only at connect time, said twice, then nothing published.
        {testutil::merged(tls, {{"TCS_MQTT_CA_FILE", garbage}}), "TCS_MQTT_CA_FILE: " + garbage + " holds no PEM certificate"},
        {testutil::merged(tls, {{"TCS_MQTT_CA_FILE", fifo}}),
         "TCS_MQTT_CA_FILE: " + fifo + " is not a regular file: it is a FIFO"},
        {{{"TCS_MQTT_URL", "mqtt://127.0.0.1"}, {"TCS_MQTT_TOPIC", "bad\xff"}},
         "TCS_MQTT_TOPIC: expected text in UTF-8, got 'bad\\xff'"},
        {{{"TCS_MQTT_URL", "mqtt://127.0.0.1"}, {"TCS_HA_DISCOVERY", "$SYS"}},
         "TCS_HA_DISCOVERY: expected a topic that does not start with '$', which marks the broker's own, got '$SYS'"},
        {{{"TCS_MQTT_URL", ""}}, "TCS_MQTT_URL: expected mqtt://host[:port] or mqtts://host[:port], got ''"},
        {{{"TCS_MQTT_URL", "mqtt://sensor:hunter2@127.0.0.1"}},
         "TCS_MQTT_URL: a user name or password in the URL, not shown here: give the user name as TCS_MQTT_USERNAME "
         "and the password in a file that TCS_MQTT_PASSWORD_FILE names"},
    };
#ifdef TCS34725_HAVE_OPENSSL
    // Past its armour, parsed by the MQTT module once it is loaded.
    cases.push_back({testutil::merged(tls, {{"TCS_MQTT_CA_FILE", broken}}),
                     "TCS_MQTT_CA_FILE: " + broken + " does not parse as PEM certificates: bad base64 decode"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testutil::ChildProcess monitor({kMonitor}, testutil::merged(c.env, {{"TCS_SIM_TRACE", "1"}}));
        // Bounded, so that a start that waits fails here and says so.
        if (!testbroker::wait_until([&] { return testbroker::child_ended(monitor.pid()); }, 20s)) {
            ADD_FAILURE() << "the monitor did not end: " << testbroker::thread_states(monitor.pid());
            testbroker::signal_child(monitor.pid(), SIGKILL);
        }
        const testutil::Outcome run = monitor.finish();
        EXPECT_TRUE(run.exited && run.status == 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(testutil::program_err_lines(run.err), (std::vector<std::string>{kName + ": " + c.line}));
        EXPECT_TRUE(testutil::traced_calls(run.err).empty()) << "a device was touched:\n" << run.err;
    }
}
