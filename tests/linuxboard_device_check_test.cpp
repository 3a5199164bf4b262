// Telling a bus or chip path's kind without opening it: files that are no
// device, a device of another kind (/dev/null), and where the kernel's tables
// (sysfs, /proc/devices) are made up or missing. The right kinds, an i2c-dev
// bus and a GPIO chip, are there in the VM tests only.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "linuxboard/device_check.h"

namespace {

using linuxboard::DeviceKind;
using linuxboard::DeviceTables;
using linuxboard::not_a_device_of_kind;

// A temporary folder with a regular file, a FIFO, a folder and a link to
// /dev/null; removed with what is in it.
class Paths {
public:
    Paths()
    {
        char pattern[] = "/tmp/tcs-device-check-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "/nonexistent";
        std::ofstream(file()) << "not a bus\n";
        EXPECT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
        EXPECT_EQ(::mkdir(folder().c_str(), 0700), 0);
        EXPECT_EQ(::symlink("/dev/null", null_link().c_str()), 0);
    }
    ~Paths() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;

    std::string file() const { return dir_ + "/file"; }
    std::string fifo() const { return dir_ + "/fifo"; }
    std::string folder() const { return dir_ + "/folder"; }
    std::string null_link() const { return dir_ + "/null"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a made-up /proc/devices and returns its path.
    std::string proc_devices(const std::string& characters)
    {
        const std::string at = path("devices-" + std::to_string(++tables_));
        std::ofstream(at) << "Character devices:\n" << characters << "\nBlock devices:\n  1 ramdisk\n";
        return at;
    }

    // Makes a sysfs whose dev/char files /dev/null (1:3) under subsystem.
    std::string sysfs_with_null_as(const std::string& subsystem) const
    {
        const std::string sys = path("sys-" + subsystem);
        EXPECT_EQ(std::system(("mkdir -p '" + sys + "/dev/char/1:3' '" + sys + "/class/" + subsystem + "'").c_str()),
                  0);
        EXPECT_EQ(::symlink(("../../../class/" + subsystem).c_str(), (sys + "/dev/char/1:3/subsystem").c_str()), 0);
        return sys;
    }

private:
    std::string dir_;
    int tables_ = 0;
};

TEST(DeviceCheck, FilesThatAreNoDeviceAreRefusedWithWhatTheyAre)
{
    const Paths paths;
    const struct {
        std::string path;
        const char* what;
    } cases[] = {
        {paths.file(), "a regular file"},
        {paths.fifo(), "a FIFO"},
        {paths.folder(), "a directory"},
    };
    for (const auto& c : cases) {
        for (const DeviceKind kind : {DeviceKind::I2cBus, DeviceKind::GpioChip}) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(not_a_device_of_kind(c.path, kind).value_or("taken"), c.what);
        }
    }
}

TEST(DeviceCheck, ACharacterDeviceOfAnotherKindIsRefusedWithItsSubsystem)
{
    const Paths paths;
    // Through a link too: what counts is the device it reaches.
    for (const std::string& path : {std::string("/dev/null"), paths.null_link()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(not_a_device_of_kind(path, DeviceKind::I2cBus).value_or("taken"), "a character device of mem");
        EXPECT_EQ(not_a_device_of_kind(path, DeviceKind::GpioChip).value_or("taken"), "a character device of mem");
    }
}

TEST(DeviceCheck, WhatCannotBeLookedAtIsLeftToItsOpen)
{
    // The open that follows reports these with their reason.
    const Paths paths;
    for (const std::string& path : {paths.path("missing"), paths.file() + "/below-a-file", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(not_a_device_of_kind(path, DeviceKind::I2cBus), std::nullopt);
    }
}

TEST(DeviceCheck, TheKindComesFromSysfsThenFromTheMajorsDriver)
{
    Paths paths;
    const std::string no_sysfs = paths.path("empty-sys");
    ASSERT_EQ(::mkdir(no_sysfs.c_str(), 0700), 0);
    const std::string sysfs_without_null = paths.path("sys-without-null");
    ASSERT_EQ(std::system(("mkdir -p '" + sysfs_without_null + "/dev/char'").c_str()), 0);
    const std::string no_proc = paths.path("no-such-devices");

    const struct {
        const char* what;
        DeviceTables tables;
        DeviceKind kind;
        const char* refused;  // nullptr: taken
    } cases[] = {
        {"sysfs says i2c-dev", {paths.sysfs_with_null_as("i2c-dev"), no_proc}, DeviceKind::I2cBus, nullptr},
        {"sysfs's subsystem wins over the major's driver",
         {paths.sysfs_with_null_as("gpio"), paths.proc_devices("  1 i2c")}, DeviceKind::I2cBus,
         "a character device of gpio"},
        {"without sysfs the major's driver", {no_sysfs, paths.proc_devices("  1 gpiochip\n 89 i2c")},
         DeviceKind::GpioChip, nullptr},
        {"without sysfs the driver refuses", {no_sysfs, paths.proc_devices("  1 mem\n 89 i2c")}, DeviceKind::I2cBus,
         "a character device of mem"},
        {"a block major of that number does not count", {no_sysfs, paths.proc_devices(" 89 i2c")}, DeviceKind::I2cBus,
         nullptr},
        {"a number no driver has", {sysfs_without_null, paths.proc_devices(" 89 i2c")}, DeviceKind::I2cBus,
         nullptr},
        {"neither sysfs nor /proc", {no_sysfs, no_proc}, DeviceKind::I2cBus,
         "a character device that cannot be told apart (neither sysfs nor /proc is mounted)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refused = not_a_device_of_kind("/dev/null", c.kind, c.tables);
        if (c.refused) {
            EXPECT_EQ(refused.value_or("taken"), c.refused);
        } else {
            EXPECT_EQ(refused, std::nullopt);
        }
    }
}

TEST(DeviceCheck, OneDeviceByTwoPathsIsOneDevice)
{
    const Paths paths;
    EXPECT_TRUE(linuxboard::same_character_device("/dev/null", paths.null_link()));
    EXPECT_FALSE(linuxboard::same_character_device("/dev/null", "/dev/zero"));
    // Without a device behind them the paths themselves are compared.
    EXPECT_TRUE(linuxboard::same_character_device("/dev/gpiochip99", "/dev/gpiochip99"));
    EXPECT_FALSE(linuxboard::same_character_device("/dev/gpiochip98", "/dev/gpiochip99"));
    EXPECT_FALSE(linuxboard::same_character_device(paths.file(), paths.null_link()));
}

}  // namespace
