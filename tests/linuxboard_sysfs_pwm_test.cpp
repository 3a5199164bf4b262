// The light on the kernel's PWM, against a made-up sysfs tree of plain files:
// what each attribute is given, the wait for udev's access rights, and the
// failures that need no kernel. The order of the writes and the kernel's own
// refusals are tested against the real kernel in the VM.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "linuxboard/pwm_record.h"
#include "linuxboard/sysfs_pwm.h"

namespace {

using linuxboard::AccessWait;
using linuxboard::PwmChannel;
using linuxboard::SysfsPwm;
using Opened = std::variant<std::unique_ptr<SysfsPwm>, std::string>;

constexpr uint64_t kPeriod = 10'000'000;

// root/pwmchip0 with export, unexport and npwm; the channel's folder appears
// when the test makes it, as the kernel makes it on export.
class FakePwmClass : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tcs-pwm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        chip_ = root_ + "/pwmchip0";
        ASSERT_EQ(mkdir(chip_.c_str(), 0755), 0);
        for (const char* file : {"export", "unexport"}) {
            put(chip_ + "/" + file, "");
        }
        put(chip_ + "/npwm", "2\n");
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    void make_channel(int n)
    {
        const std::string dir = chip_ + "/pwm" + std::to_string(n);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        put(dir + "/period", "0\n");
        put(dir + "/duty_cycle", "0\n");
        put(dir + "/enable", "0\n");
    }
    static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
    // The value last written: a shorter value overwrites the start of a
    // plain file, up to its newline.
    std::string value(const std::string& relative) const
    {
        std::ifstream in(chip_ + "/" + relative);
        std::string line;
        std::getline(in, line);
        return line;
    }
    static SysfsPwm& channel(Opened& opened)
    {
        if (auto* message = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *message;
            std::abort();
        }
        return *std::get<std::unique_ptr<SysfsPwm>>(opened);
    }

    std::string root_;
    std::string chip_;
};

TEST_F(FakePwmClass, ExportsSetsPeriodDutyAndEnableThenDisablesAndUnexportsOnClose)
{
    make_channel(1);
    Opened opened = SysfsPwm::open(root_, PwmChannel{0, 1}, kPeriod, 1'000'000);
    SysfsPwm& pwm = channel(opened);
    EXPECT_EQ(value("export"), "1");
    EXPECT_EQ(value("pwm1/period"), "10000000");
    EXPECT_EQ(value("pwm1/duty_cycle"), "1000000");
    EXPECT_EQ(value("pwm1/enable"), "1");
    EXPECT_EQ(value("unexport"), "");
    EXPECT_EQ(pwm.polls_waited(), 0);

    ASSERT_EQ(pwm.set_duty_ns(600'000), 0);
    EXPECT_EQ(value("pwm1/duty_cycle"), "600000");
    EXPECT_EQ(pwm.duty_ns(), 600'000u);

    pwm.close();
    EXPECT_EQ(value("pwm1/enable"), "0") << "the light goes off";
    EXPECT_EQ(value("unexport"), "1");
    put(chip_ + "/unexport", "");
    pwm.close();
    EXPECT_EQ(value("unexport"), "") << "closed once only";
}

TEST_F(FakePwmClass, WaitsForTheChannelsFilesThenGivesUpAfterTheBound)
{
    // Stands in for udev: the channel's files become reachable at the
    // given poll, or never (-1).
    struct Case {
        int appears_at;
        int max_polls;
        bool opens;
    };
    for (const Case& c : {Case{0, 5, true}, Case{7, 2000, true}, Case{19, 19, true}, Case{20, 19, false},
                          Case{-1, 50, false}}) {
        SCOPED_TRACE("appears at poll " + std::to_string(c.appears_at) + ", bound " + std::to_string(c.max_polls));
        std::system(("rm -rf '" + chip_ + "/pwm0'").c_str());
        put(chip_ + "/unexport", "");
        int polls = 0;
        if (c.appears_at == 0) {
            make_channel(0);
        }
        AccessWait wait{c.max_polls, [&] {
                            if (++polls == c.appears_at) {
                                make_channel(0);
                            }
                        }};
        Opened opened = SysfsPwm::open(root_, PwmChannel{0, 0}, kPeriod, 0, wait);
        if (c.opens) {
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SysfsPwm>>(opened)) << std::get<std::string>(opened);
            EXPECT_EQ(std::get<std::unique_ptr<SysfsPwm>>(opened)->polls_waited(), c.appears_at);
            EXPECT_EQ(value("pwm0/enable"), "1");
            EXPECT_EQ(value("unexport"), "");
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(opened));
            EXPECT_EQ(std::get<std::string>(opened),
                      "cannot open " + chip_ + "/pwm0/period for writing: No such file or directory");
            EXPECT_EQ(polls, c.max_polls);
            EXPECT_EQ(value("unexport"), "0") << "a channel that cannot be used is not left exported";
        }
    }
}

TEST_F(FakePwmClass, AChipThatIsNotThereIsNamedWithTheOverlayThatMakesIt)
{
    Opened opened = SysfsPwm::open(root_, PwmChannel{3, 0}, kPeriod, 0);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_EQ(std::get<std::string>(opened),
              "cannot export PWM channel pwmchip3:0: No such file or directory (no PWM chip pwmchip3 in " + root_ +
                  "; on a Raspberry Pi, dtoverlay=pwm,pin=18,func=2 in config.txt makes one)");
}

TEST_F(FakePwmClass, EveryChannelStillOpenIsClosedAtExit)
{
    make_channel(0);
    EXPECT_EXIT(
        {
            Opened opened = SysfsPwm::open(root_, PwmChannel{0, 0}, kPeriod, 3'000'000);
            if (!std::holds_alternative<std::unique_ptr<SysfsPwm>>(opened)) {
                std::_Exit(3);
            }
            // exit() destroys no local: its own clean-up alone must do it.
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(value("pwm0/duty_cycle"), "0") << "the duty 0 first, for a chip whose output idles high";
    EXPECT_EQ(value("pwm0/enable"), "0");
    EXPECT_EQ(value("unexport"), "0");
    EXPECT_FALSE(exists(root_ + "/tcs34725-monitor-pwmchip0-0-uid" + std::to_string(getuid())))
        << "the record goes with the export";
}

TEST_F(FakePwmClass, AChannelLeftInversedIsSetNormalWhileDisabled)
{
    make_channel(0);
    put(chip_ + "/pwm0/polarity", "inversed\n");
    put(chip_ + "/pwm0/enable", "1\n");
    Opened opened = SysfsPwm::open(root_, PwmChannel{0, 0}, kPeriod, 6'000'000);
    SysfsPwm& pwm = channel(opened);
    EXPECT_EQ(value("pwm0/polarity"), "normal");
    EXPECT_EQ(value("pwm0/enable"), "1");
    pwm.close();

    // Left normal, the polarity is not written at all: a chip without
    // polarity support may refuse any write of it.
    put(chip_ + "/pwm0/polarity", "normal\n");
    chmod((chip_ + "/pwm0/polarity").c_str(), 0444);
    Opened again = SysfsPwm::open(root_, PwmChannel{0, 0}, kPeriod, 6'000'000);
    channel(again).close();
}

TEST_F(FakePwmClass, TheExportIsRecordedWithThisProcessAndTheChannelsFolder)
{
    make_channel(1);
    Opened opened = SysfsPwm::open(root_, PwmChannel{0, 1}, kPeriod, 0);
    SysfsPwm& pwm = channel(opened);
    struct stat folder {};
    ASSERT_EQ(stat((chip_ + "/pwm1").c_str(), &folder), 0);
    const std::string path = root_ + "/tcs34725-monitor-pwmchip0-1-uid" + std::to_string(getuid());
    const linuxboard::RecordPlace place{{root_}, "tcs34725-monitor-pwmchip0-1"};
    const auto record = linuxboard::find_record(place, folder.st_ino);
    ASSERT_TRUE(record.has_value()) << "no record of this export";
    EXPECT_EQ(record->first, path);
    EXPECT_FALSE(linuxboard::find_record(place, folder.st_ino + 1).has_value()) << "another export's folder";
    EXPECT_EQ(record->second.pid, static_cast<long>(getpid()));
    EXPECT_EQ(record->second.inode, static_cast<unsigned long long>(folder.st_ino));
    EXPECT_EQ(linuxboard::holder(record->second, folder.st_ino), linuxboard::Holder::Monitor) << "this process runs";
    pwm.close();
    EXPECT_FALSE(exists(path));
}

// A record is believed only from a user who could have exported the
// channel: anyone may leave a file of its name in /run/lock, and a forged
// record of a monitor gone must not make the release take another
// program's channel.
TEST_F(FakePwmClass, ARecordLeftByAUserWithoutThePwmChipsIsNotBelieved)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    make_channel(1);
    put(chip_ + "/pwm1/duty_cycle", "6000000\n");
    put(chip_ + "/pwm1/enable", "1\n");
    struct stat folder {};
    ASSERT_EQ(stat((chip_ + "/pwm1").c_str(), &folder), 0);
    const linuxboard::RecordPlace place{{root_}, "tcs34725-monitor-pwmchip0-1"};
    const std::string forged = root_ + "/tcs34725-monitor-pwmchip0-1-uid65534";
    // No process runs under pid 4194304 (above the kernel's limit).
    put(forged, "4194304 0 " + std::to_string(folder.st_ino) + "\n");
    ASSERT_EQ(chown(forged.c_str(), 65534, 65534), 0) << "nobody, who is not in the group gpio";
    EXPECT_FALSE(linuxboard::find_record(place, folder.st_ino).has_value());
    EXPECT_EQ(SysfsPwm::release_left(root_, PwmChannel{0, 1}), 0);
    EXPECT_EQ(value("pwm1/enable"), "1") << "another program's channel was released";
    EXPECT_TRUE(exists(forged));

    // The same record of this process's own user is believed and released.
    ASSERT_EQ(chown(forged.c_str(), getuid(), getgid()), 0);
    EXPECT_TRUE(linuxboard::find_record(place, folder.st_ino).has_value());
    EXPECT_EQ(SysfsPwm::release_left(root_, PwmChannel{0, 1}), 0);
    EXPECT_EQ(value("pwm1/enable"), "0");
    EXPECT_FALSE(exists(forged));
}

}  // namespace
