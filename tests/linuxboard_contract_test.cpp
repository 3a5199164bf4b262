// The Linux board's small promises to the program, through the library's own
// entry points where no kernel device is needed: what a call that fails
// returns, the time base of millis() and of delay(), a delay that a signal
// ends, and the order in which the GPIO chips are searched.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <softPwm.h>
#include <wiringPi.h>
#include <wiringPiI2C.h>

#include "linuxboard/clock.h"
#include "linuxboard/gpio_chip.h"

namespace {

// The board is made from the environment at its first use: an interrupt line
// that no chip has, so that the set-up fails wherever the test runs.
const char* const kMissingLine = "NO_SUCH_LINE_TCS";
[[maybe_unused]] const bool environment_set = (setenv("TCS_LINUX_INT_LINE", kMissingLine, 1) == 0);

// A handle that is no I2C device.
class NotI2c {
public:
    NotI2c() : fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)) {}
    ~NotI2c() { ::close(fd_); }
    NotI2c(const NotI2c&) = delete;
    NotI2c& operator=(const NotI2c&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What the program holds after an I2C open that failed.
constexpr int kFailedOpen = -1;

// The reason the system itself gives for an SMBus transfer on fd (ENOTTY for
// no I2C device, EBADF for no handle; a user-mode emulator may know no such
// request at all).
int system_reason(int fd)
{
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data request{I2C_SMBUS_READ, 0x92, I2C_SMBUS_BYTE_DATA, &data};
    errno = 0;
    return ::ioctl(fd, I2C_SMBUS, &request) < 0 ? errno : 0;
}

// The errno the set-up reports for a line of no chip: ENOENT, unless a chip
// could not be read, where the line may be.
int missing_line_errno()
{
    const auto scan = linuxboard::scan_chips();
    return scan.unreadable.empty() ? ENOENT : scan.unreadable.front().err;
}

TEST(LinuxBoardLibrary, ACallThatFailsReturnsMinusOneWithTheReasonInErrno)
{
    // The program reads a failed transfer's -1 as all ones (0xFF, 0xFFFF):
    // any other negative number would pass for a reading.
    const NotI2c h;
    const int no_device = system_reason(h.fd());
    const int no_handle = system_reason(kFailedOpen);
    const struct {
        const char* what;
        std::function<int()> call;
        int err;
    } cases[] = {
        {"byte read, no I2C device", [&] { return wiringPiI2CReadReg8(h.fd(), 0x92); }, no_device},
        {"word read, no I2C device", [&] { return wiringPiI2CReadReg16(h.fd(), 0xB4); }, no_device},
        {"byte write, no I2C device", [&] { return wiringPiI2CWriteReg8(h.fd(), 0x80, 0x03); }, no_device},
        {"word write, no I2C device", [&] { return wiringPiI2CWriteReg16(h.fd(), 0x84, 0xFF00); }, no_device},
        {"byte read, handle of a failed open", [] { return wiringPiI2CReadReg8(kFailedOpen, 0x92); }, no_handle},
        {"word read, handle of a failed open", [] { return wiringPiI2CReadReg16(kFailedOpen, 0xB4); }, no_handle},
        {"byte write, handle of a failed open", [] { return wiringPiI2CWriteReg8(kFailedOpen, 0x80, 3); }, no_handle},
        {"word write, handle of a failed open", [] { return wiringPiI2CWriteReg16(kFailedOpen, 0x84, 0xFF); },
         no_handle},
        {"set-up with a line that no chip has", [] { return wiringPiSetupGpio(); }, missing_line_errno()},
        {"PWM on a pin that is not wired", [] { return softPwmCreate(5, 10, 100); }, EINVAL},
        {"PWM with range 0", [] { return softPwmCreate(18, 10, 0); }, EINVAL},
        {"PWM with a range above 10000", [] { return softPwmCreate(18, 10, 10001); }, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        errno = 0;
        const int result = c.call();
        const int err = errno;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        EXPECT_NE(c.err, 0);
        EXPECT_EQ(err, c.err);
    }
}

volatile sig_atomic_t signals_handled = 0;
void count_signal(int) { signals_handled = signals_handled + 1; }

TEST(LinuxBoardLibrary, DelayEndsAtASignalAndMillisCountsTheMillisecondsItSlept)
{
    // The monitor stops at a Ctrl-C that comes in the wait between two
    // acquisitions, and its handler has SA_RESTART: the library's single
    // sleep still ends there. A timer signals every 20 ms from now, so one
    // comes while delay sleeps, whenever it begins.
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    constexpr unsigned int kAsked = 20000;

    const int64_t before_first = linuxboard::monotonic_ns();
    const unsigned int first = millis();
    const int64_t after_first = linuxboard::monotonic_ns();
    const itimerval every_20_ms{{0, 20000}, {0, 20000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_20_ms, nullptr), 0);
    delay(kAsked);
    const int64_t before_second = linuxboard::monotonic_ns();
    const unsigned int second = millis();
    const int64_t after_second = linuxboard::monotonic_ns();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_GE(signals_handled, 1);
    const double slept_ms = static_cast<double>(before_second - after_first) / 1e6;
    EXPECT_LT(slept_ms, kAsked) << "delay went back to sleep after the signal";
    // At least 20 ms went by (the timer's first signal); millis() counts
    // them in milliseconds of the same clock, whole ones, rounded down.
    const double outer_ms = static_cast<double>(after_second - before_first) / 1e6;
    const unsigned int counted = second - first;
    EXPECT_GT(counted + 1.0, slept_ms);
    EXPECT_LT(counted, outer_ms + 1.0);
}

// A folder of made-up device nodes, gone with the test. It is on a RAM file
// system where there is one, as /dev is: a 32-bit program under user-mode
// emulation cannot list an ext4 folder (its 64-bit offsets overflow).
class DevFolder {
public:
    explicit DevFolder(const std::vector<std::string>& names)
    {
        struct stat shm {};
        const bool ram = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && ::access("/dev/shm", W_OK) == 0;
        std::string pattern = (ram ? std::string("/dev/shm/") : ::testing::TempDir()) + "tcs-dev-XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
        for (const auto& name : names) {
            const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
            }
            names_.push_back(name);
        }
    }
    ~DevFolder()
    {
        for (const auto& name : names_) {
            ::unlink((path_ + "/" + name).c_str());
        }
        ::rmdir(path_.c_str());
    }
    DevFolder(const DevFolder&) = delete;
    DevFolder& operator=(const DevFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> names_;
};

TEST(LinuxBoardChips, ChipsAreSearchedInTheOrderOfTheirNumbers)
{
    // A line name found on two chips is taken from the first one searched:
    // gpiochip2 comes before gpiochip10, whatever order the folder lists them
    // in. Names that only begin like a chip's are no chips.
    const DevFolder dev({"gpiochip10", "gpiochip2", "gpiochip0", "gpiochip11", "gpiochip1", "gpiochip",
                         "gpiochip3a", "gpiochipX", "i2c-1", "xgpiochip4"});
    ASSERT_FALSE(dev.path().empty());
    const std::string d = dev.path() + "/";
    EXPECT_EQ(linuxboard::chip_paths(dev.path()), (std::vector<std::string>{d + "gpiochip0", d + "gpiochip1",
                                                                             d + "gpiochip2", d + "gpiochip10",
                                                                             d + "gpiochip11"}));
}

}  // namespace
