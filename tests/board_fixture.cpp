/*
 * Builds the call records that tests compare with the board's log, and brings the driver up on a
 * freshly installed board. SetUp must come first; init_sensor goes through init_device, and both
 * clear the log at the end, so a test sees only the calls it causes afterwards.
 */
#include "board_fixture.h"

#include <cerrno>
#include <memory>

#include "DEV_Config.h"
#include "TCS34725.h"

namespace testutil {

Call i2c_setup(int dev_id, int handle) { return {"wiringPiI2CSetup", {dev_id}, handle}; }
Call read8(int fd, int reg, int result) { return {"wiringPiI2CReadReg8", {fd, reg}, result}; }
Call read16(int fd, int reg, int result) { return {"wiringPiI2CReadReg16", {fd, reg}, result}; }
Call write8(int fd, int reg, int data, int result) { return {"wiringPiI2CWriteReg8", {fd, reg, data}, result}; }
Call delay_ms(unsigned int ms) { return {"delay", {ms}, std::nullopt}; }
Call digital_read(int pin, int level) { return {"digitalRead", {pin}, level}; }
Call pwm_write(int pin, int value) { return {"softPwmWrite", {pin, value}, std::nullopt}; }
Call millis_call(unsigned int ms) { return {"millis", {}, ms}; }

std::string program_line(const std::string& text)
{
    return std::string(program_invocation_short_name) + ": " + text + "\n";
}

void BoardTest::SetUp()
{
    // The installer takes ownership; board_ only borrows the board and is replaced by the next
    // SetUp.
    board_ = &sim::install_board(std::make_unique<sim::Board>());
}

int BoardTest::init_device()
{
    ::testing::internal::CaptureStdout();
    const uint8_t status = DEV_ModuleInit();
    ::testing::internal::GetCapturedStdout();
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(status, 0);
    board_->clear_calls();
    return fd;
}

int BoardTest::init_sensor()
{
    init_device();
    EXPECT_EQ(TCS34725_Init(), 0);
    board_->clear_calls();
    return fd;
}

}  // namespace testutil
