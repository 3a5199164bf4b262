// Device configuration layer: set-up order and messages, handles, byte order.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "DEV_Config.h"
#include "board_fixture.h"

namespace {

using namespace testutil;

class DeviceLayerTest : public BoardTest {};

TEST_F(DeviceLayerTest, InitSetsUpLibraryBusLightAndInterruptPinInOrder)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DEV_ModuleInit(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "set wiringPi lib success  !!! \r\n");

    const int handle = fd;
    const Calls expected{
        {"wiringPiSetupGpio", {}, 0},
        i2c_setup(0x29, handle),
        {"softPwmCreate", {18, 10, 100}, 0},
        {"pinMode", {17, 0}, std::nullopt},
        {"pullUpDnControl", {17, 2}, std::nullopt},
    };
    EXPECT_EQ(board().calls(), expected);
    EXPECT_EQ(board().pwm_duty(18), 10);
    EXPECT_EQ(board().interrupt_line(), 1) << "pulled-up interrupt line idles high";
}

TEST_F(DeviceLayerTest, FailedLibrarySetupWritesOnlyTheFailureAndTouchesNothingElse)
{
    board().set_setup_fails(true);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), program_line("GPIO library set-up failed: Permission denied"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "set wiringPi lib failed\t!!! \r\n");
    EXPECT_EQ(board().calls(), (Calls{{"wiringPiSetupGpio", {}, -1}}));
}

TEST_F(DeviceLayerTest, FailedBusOpenIsToldAndLeavesNoHandle)
{
    // In the library's return-codes mode a failed open comes back as -1.
    board().set_return_codes(true);
    board().bus().set_present(false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DEV_ModuleInit(), 0) << "the library itself is set up";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line("I2C open of address 0x29 failed: No such file or directory"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "set wiringPi lib success  !!! \r\n");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(DEV_I2C_ReadByte(0x92), 0xFF);
    EXPECT_EQ(DEV_I2C_Error(), EBADF);
}

TEST_F(DeviceLayerTest, WordReadIsLowByteFirst)
{
    const int handle = init_device();
    sensor().set_reg(0x14, 0x34);
    sensor().set_reg(0x15, 0x12);
    EXPECT_EQ(DEV_I2C_ReadWord(0xB4), 0x1234) << "auto-increment: n, then n+1";
    EXPECT_EQ(DEV_I2C_ReadWord(0x94), 0x3434) << "repeated byte: n twice";
    EXPECT_EQ(DEV_I2C_ReadByte(0x95), 0x12);
    // The register argument reaches the library unchanged: no framing here.
    EXPECT_EQ(board().calls(), (Calls{read16(handle, 0xB4, 0x1234), read16(handle, 0x94, 0x3434),
                                      read8(handle, 0x95, 0x12)}));
}

TEST_F(DeviceLayerTest, WritesReachTheRegisters)
{
    init_device();
    DEV_I2C_WriteByte(0x81, 0xC0);
    DEV_I2C_WriteWord(0xA4, 0x0CFF);  // AILTL, AILTH by auto-increment
    EXPECT_EQ(sensor().reg(0x01), 0xC0);
    EXPECT_EQ(sensor().word(0x04), 0x0CFF);
}

TEST_F(DeviceLayerTest, FailedTransfersArriveAsAllOnes)
{
    init_device();
    board().faults().fail_next(2);
    EXPECT_EQ(DEV_I2C_ReadByte(0x92), 0xFF);
    EXPECT_EQ(DEV_I2C_ReadWord(0xB4), 0xFFFF);
    EXPECT_EQ(DEV_I2C_ReadByte(0x92), 0x44) << "the bus recovers";
}

TEST_F(DeviceLayerTest, ErrorTellsEachTransferOutcomeWithItsErrno)
{
    using sim::BusError;
    const struct {
        const char* name;
        void (*transfer)();
        BusError error;
        int expected;
    } cases[] = {
        {"byte read, no device", [] { DEV_I2C_ReadByte(0x92); }, BusError::NoDevice, ENXIO},
        {"word read, refused", [] { DEV_I2C_ReadWord(0xB4); }, BusError::Nack, EREMOTEIO},
        {"byte write, bus timeout", [] { DEV_I2C_WriteByte(0x81, 0xC0); }, BusError::Timeout, ETIMEDOUT},
        {"word write, refused", [] { DEV_I2C_WriteWord(0xA4, 0x0CFF); }, BusError::Nack, EREMOTEIO},
    };
    init_device();
    EXPECT_EQ(DEV_I2C_Error(), 0) << "before any transfer";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board().faults().fail_next(1, c.error);
        errno = 0;
        c.transfer();
        EXPECT_EQ(DEV_I2C_Error(), c.expected);
        c.transfer();
        EXPECT_EQ(DEV_I2C_Error(), 0) << "the next one goes through";
    }

    // A register that holds all ones is no failure.
    sensor().set_reg(0x14, 0xFF);
    sensor().set_reg(0x15, 0xFF);
    EXPECT_EQ(DEV_I2C_ReadWord(0xB4), 0xFFFF);
    EXPECT_EQ(DEV_I2C_Error(), 0);
}

bool is_open(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

TEST_F(DeviceLayerTest, NewAddressReplacesAndReleasesTheOldHandle)
{
    const int first = init_device();
    DEV_Set_I2CAddress(0x30);
    const int second = fd;
    EXPECT_NE(second, first);
    EXPECT_FALSE(is_open(first)) << "the replaced handle is released";
    EXPECT_EQ(DEV_I2C_ReadByte(0x92), 0xFF) << "nothing answers at 0x30";
    EXPECT_EQ(DEV_I2C_Error(), ENXIO);

    DEV_Set_I2CAddress(0x29);
    const int third = fd;
    EXPECT_FALSE(is_open(second));
    EXPECT_EQ(DEV_I2C_ReadByte(0x92), 0x44);
    EXPECT_EQ(board().calls(), (Calls{i2c_setup(0x30, second), read8(second, 0x92, -1),
                                      i2c_setup(0x29, third), read8(third, 0x92, 0x44)}));
}

TEST_F(DeviceLayerTest, NeverClosesADescriptorItDidNotOpen)
{
    init_device();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    fd = pipe_ends[0];  // somebody else's descriptor
    DEV_Set_I2CAddress(0x29);
    EXPECT_TRUE(is_open(pipe_ends[0]));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
