// What the monitor tells systemd, received on a notification socket of the
// test's own, as systemd hands one to a Type=notify service.
#include "broker_fixture.h"
#include "process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An AF_UNIX datagram socket bound in a temporary directory.
class NotifySocket {
public:
    NotifySocket()
    {
        path_ = dir_.file("notify");
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~NotifySocket() { close(fd_); }
    const std::string& path() const { return path_; }
    // Every message so far, one line of it each ("READY=1", "STATUS=...").
    std::vector<std::string> messages()
    {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
            std::string text(buffer, static_cast<std::size_t>(n));
            for (std::size_t at = 0; at < text.size();) {
                const auto end = text.find('\n', at);
                received_.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
                at = end == std::string::npos ? text.size() : end + 1;
            }
        }
        return received_;
    }

private:
    testbroker::TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> received_;
};

}  // namespace

TEST(SystemdNotify, ReadyAfterAGoodAcquisitionThenStatusWatchdogAndStopping)
{
#ifndef TCS34725_HAVE_LIBSYSTEMD
    GTEST_SKIP() << "this build does not notify systemd: configure found no libsystemd (install libsystemd-dev)";
#endif
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool ready;
    } cases[] = {
        {"a sensor that answers", {}, true},
        // Start-up fails: never ready, so systemd never calls it active.
        {"no sensor", {{"TCS_SIM_ID", "0"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotifySocket notify;
        std::map<std::string, std::string> env = {{"NOTIFY_SOCKET", notify.path()},
                                                  {"WATCHDOG_USEC", "2000000"},
                                                  {"TCS_SIM_CLOCK", "virtual"},
                                                  {"TCS_SIM_SIGINT_AT_MS", "30000"},
                                                  {"TCS_PUBLISH_INTERVAL", "5"}};
        env.insert(c.env.begin(), c.env.end());
        const auto outcome = testutil::run_process({MONITOR_SIM_PATH}, env);
        const auto messages = notify.messages();
        const auto ready = std::find(messages.begin(), messages.end(), "READY=1");
        EXPECT_EQ(ready != messages.end(), c.ready) << outcome.err;
        if (!c.ready) {
            continue;
        }
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.err;
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 1);
        EXPECT_EQ(messages.back(), "STOPPING=1");
        EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 1);
        // One short status line per interval: the last lux.
        std::vector<std::string> statuses;
        for (const auto& m : messages) {
            if (m.rfind("STATUS=", 0) == 0) {
                statuses.push_back(m.substr(7));
            }
        }
        ASSERT_FALSE(statuses.empty());
        EXPECT_LT(ready - messages.begin(), std::find(messages.begin(), messages.end(), "STATUS=" + statuses[0]) -
                                                messages.begin());
        for (const auto& s : statuses) {
            EXPECT_NE(s.find(" lx"), std::string::npos) << s;
            EXPECT_LT(s.size(), 80u) << s;
        }
    }
}
