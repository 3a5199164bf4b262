// tcs34725-bus-check, the service's condition on its I2C bus, against the
// monitor itself: for each form of TCS_LINUX_I2C_BUS both must name the same
// bus and reach the same decision, since the service waits on the one and
// runs the other. (The service test runs both under systemd on a real bus.)
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace {

using testutil::Outcome;
using testutil::run_process;

const std::string kMonitor = MONITOR_LINUX_PATH;
const std::string kCheck = BUS_CHECK_PATH;

// A folder with a regular file standing for a bus that is there, and a link
// to /dev/null standing for another name of a device.
class Folder {
public:
    Folder()
    {
        std::string pattern = ::testing::TempDir() + "tcs-bus-check-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
            const std::string file = there();
            std::FILE* made = std::fopen(file.c_str(), "w");
            if (made != nullptr) {
                std::fclose(made);
            }
            if (::symlink("/dev/null", null_link().c_str()) != 0) {
                path_.clear();
            }
        }
    }
    ~Folder()
    {
        if (!path_.empty()) {
            ::unlink(there().c_str());
            ::unlink(null_link().c_str());
            ::rmdir(path_.c_str());
        }
    }
    bool made() const { return !path_.empty(); }
    std::string there() const { return path_ + "/bus"; }
    std::string null_link() const { return path_ + "/null"; }

private:
    std::string path_;
};

TEST(BusCheck, TheConditionAndTheMonitorReadEveryFormAlike)
{
    Folder folder;
    ASSERT_TRUE(folder.made());
    enum Decision {
        Waits,    // the condition waits for the bus (1, one line naming it); the monitor cannot open it (1)
        Refused,  // the condition lets the monitor run (0, silent); it refuses the setting (2)
    };
    const struct {
        std::string value;
        Decision decision;
        std::string bus;  // the bus both name, for Waits
    } cases[] = {
        // No machine has a bus this high; all three forms name it.
        {"/dev/i2c-999999", Waits, "/dev/i2c-999999"},
        {"999999", Waits, "/dev/i2c-999999"},
        {"0999999", Waits, "/dev/i2c-999999"},
        {"/nonexistent/i2c-9", Waits, "/nonexistent/i2c-9"},
        {"i2c-999999", Refused, ""},
        {"dev/i2c-999999", Refused, ""},
        {"", Refused, ""},
        {"999999 ", Refused, ""},
        // There for the condition, which leaves its kind to the monitor.
        {folder.there(), Refused, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("TCS_LINUX_I2C_BUS='" + c.value + "'");
        // Lines by chip and offset are looked at only once the bus is open.
        const std::map<std::string, std::string> env{{"TCS_LINUX_I2C_BUS", c.value},
                                                     {"TCS_LINUX_INT_LINE", "gpiochip0:17"},
                                                     {"TCS_LINUX_LIGHT_LINE", "gpiochip0:18"}};
        const Outcome condition = run_process({kCheck}, env);
        const Outcome monitor = run_process({kMonitor}, env);
        ASSERT_TRUE(condition.exited && monitor.exited);
        if (c.decision == Waits) {
            EXPECT_EQ(condition.status, 1);
            EXPECT_EQ(condition.err.rfind("tcs34725-bus-check: waiting for I2C bus " + c.bus + ": ", 0), 0u)
                << condition.err;
            EXPECT_EQ(monitor.status, 1);
            EXPECT_EQ(monitor.err.rfind("tcs34725-monitor-linux: cannot open I2C bus " + c.bus + ": ", 0), 0u)
                << monitor.err;
        } else {
            EXPECT_EQ(condition.status, 0);
            EXPECT_EQ(condition.err, "");
            EXPECT_EQ(monitor.status, 2);
            EXPECT_EQ(monitor.err.rfind("tcs34725-monitor-linux: TCS_LINUX_I2C_BUS: expected ", 0), 0u) << monitor.err;
        }
        EXPECT_EQ(condition.out, "");
    }
}

// The condition runs as the service's user, and root may open anything: this
// test runs it as a user who is neither root nor the owner of the bus. As
// root, this process takes the user nobody for each spawn (its saved user id
// stays root, to come back), and the check is a copy in a folder that user
// may enter. Not as root, the test's own user is the one, the bus its file.
class UnprivilegedCheck {
public:
    UnprivilegedCheck()
    {
        std::string pattern = ::testing::TempDir() + "tcs-bus-access-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
            return;
        }
        folder_ = pattern;
        std::error_code error;
        std::filesystem::copy_file(kCheck, check(), error);
        std::FILE* bus_file = std::fopen(bus().c_str(), "w");
        if (bus_file != nullptr) {
            std::fclose(bus_file);
        }
        if (error || bus_file == nullptr || ::chmod(check().c_str(), 0755) != 0) {
            folder_.clear();
        }
    }
    ~UnprivilegedCheck()
    {
        if (!folder_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
        }
    }
    bool made() const { return !folder_.empty(); }
    static bool as_root() { return ::geteuid() == 0; }
    std::string bus() const { return folder_ + "/bus"; }

    // The condition on this bus, as that user.
    Outcome run() const
    {
        const std::map<std::string, std::string> env{{"TCS_LINUX_I2C_BUS", bus()}};
        if (!as_root()) {
            return run_process({check()}, env);
        }
        constexpr uid_t kNobody = 65534;
        std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
        groups.resize(static_cast<std::size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
        Outcome outcome;
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, 0) == 0 &&
            ::setresuid(kNobody, kNobody, 0) == 0) {
            outcome = run_process({check()}, env);
        }
        const bool back = ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0 &&
                          ::setgroups(groups.size(), groups.data()) == 0;
        if (!back) {
            std::abort();  // the tests after this one would run unprivileged
        }
        return outcome;
    }

private:
    std::string check() const { return folder_ + "/tcs34725-bus-check"; }

    std::string folder_;
};

// The bus is there, but the service's user may not open it (udev has not yet
// given it to the group i2c): the condition waits, as for a bus that is not
// there. The monitor then looks at the device's kind (here a file, which it
// refuses) before opening it; on a real bus, the service test runs both.
TEST(BusCheck, TheConditionWaitsForABusItsUserMayNotOpen)
{
    UnprivilegedCheck condition;
    ASSERT_TRUE(condition.made());
    // The user's rights on the bus: the other users' bits when root owns it,
    // the owner's when the test's user does.
    const int shift = UnprivilegedCheck::as_root() ? 0 : 6;
    const struct {
        const char* what;
        mode_t rights;
        bool waits;
    } cases[] = {
        {"no access", 0, true},
        {"read only", 04, true},
        {"write only", 02, true},
        {"read and write", 06, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(condition.bus().c_str(), c.rights << shift), 0);
        const Outcome run = condition.run();
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, c.waits ? 1 : 0);
        EXPECT_EQ(run.err, c.waits ? "tcs34725-bus-check: waiting for I2C bus " + condition.bus() +
                                         ": Permission denied (the service is started once udev has given it to "
                                         "the group i2c)\n"
                                   : "");
        EXPECT_EQ(run.out, "");
    }
}

TEST(BusCheck, ABusThatAppearedIsTheServicesOnlyWhenTheSettingNamesIt)
{
    Folder folder;
    ASSERT_TRUE(folder.made());
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"the default", {}, {"--is", "/dev/i2c-1"}, 0},
        {"the default, another bus", {}, {"--is", "/dev/i2c-10"}, 1},
        {"a number with a leading zero", {{"TCS_LINUX_I2C_BUS", "01"}}, {"--is", "/dev/i2c-1"}, 0},
        {"a number, another bus", {{"TCS_LINUX_I2C_BUS", "11"}}, {"--is", "/dev/i2c-1"}, 1},
        {"a path", {{"TCS_LINUX_I2C_BUS", "/dev/i2c-3"}}, {"--is", "/dev/i2c-3"}, 0},
        {"a relative path, refused", {{"TCS_LINUX_I2C_BUS", "i2c-3"}}, {"--is", "/dev/i2c-3"}, 1},
        // The monitor refuses it; the failure is the administrator's to see, and
        // its bus decides whether a bus that appeared is the service's.
        {"a malformed setting of another variable", {{"TCS_LINUX_LIGHT_PWM", "pwmchip0"}}, {"--is", "/dev/i2c-1"}, 0},
        {"another name of the device", {{"TCS_LINUX_I2C_BUS", folder.null_link()}}, {"--is", "/dev/null"}, 0},
        {"another device", {{"TCS_LINUX_I2C_BUS", folder.null_link()}}, {"--is", "/dev/zero"}, 1},
        // The monitor on the GPIO library opens its bus whatever the setting.
        {"a fixed bus", {{"TCS_LINUX_I2C_BUS", "3"}}, {"--fixed", "/dev/i2c-1", "--is", "/dev/i2c-1"}, 0},
        {"a fixed bus, the setting's", {{"TCS_LINUX_I2C_BUS", "3"}}, {"--fixed", "/dev/i2c-1", "--is", "/dev/i2c-3"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{kCheck};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome run = run_process(argv, c.env);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out + run.err, "");
    }
}

TEST(BusCheck, AWrongUseFailsTheUnitInsteadOfLeavingItWaiting)
{
    for (const auto& args : {std::vector<std::string>{"--is"}, {"--bogus"}, {"i2c-1"}}) {
        std::vector<std::string> argv{kCheck};
        argv.insert(argv.end(), args.begin(), args.end());
        const Outcome run = run_process(argv, {});
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 255) << args.front();
        EXPECT_NE(run.err.find("usage: tcs34725-bus-check"), std::string::npos) << run.err;
    }
}

}  // namespace
