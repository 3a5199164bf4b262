// The driver against a sensor that fails it: a start-up transfer that fails,
// and a sensor whose registers went back to their power-on values. Built with
// the driver source, so that each test starts with its accounts empty.
#include "../TCS34725/TCS34725.cpp"

#include <algorithm>
#include <string>

#include "board_fixture.h"

namespace {

using namespace testutil;
using sim::BusError;
using sim::I2cOp;

class DriverRecoveryTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        TCS34725_bus_report = {};
        TCS34725_config_check = {};
    }
};

// The start-up configuration as the bus sees it, from the ATIME write to the
// interrupt enable, on handle h of a sensor whose ENABLE starts at 0.
Calls configuration(int h)
{
    return {
        write8(h, 0x81, 0xC0), write8(h, 0x8F, 0x03), write8(h, 0x84, 0xFF), write8(h, 0x85, 0x00),
        write8(h, 0x86, 0x00), write8(h, 0x87, 0xFF), write8(h, 0x8C, 0x02), write8(h, 0x80, 0x01),
        delay_ms(3),           write8(h, 0x80, 0x03), delay_ms(3),           read8(h, 0x80, 0x03),
        write8(h, 0x80, 0x13),
    };
}

TEST_F(DriverRecoveryTest, AFailedStartUpTransferFailsTheStartUpAfterItsStep)
{
    // Each transfer of the configuration fails in turn. The step it belongs
    // to finishes, nothing after it is sent, the light stays where it was,
    // and the failure is told with its transfer. `last` indexes
    // configuration(): the last call of the failed step.
    struct Case {
        const char* transfer;
        sim::TransferMatch match;
        uint64_t nth;  // of the transfers match picks out
        size_t failed;  // index in configuration()
        size_t last;
        const char* told;
    };
    const Case cases[] = {
        {"ATIME", {I2cOp::WriteByte, 0x81, 0x29}, 1, 0, 0, "I2C byte write of register 0x81"},
        {"CONTROL", {I2cOp::WriteByte, 0x8F, 0x29}, 1, 1, 1, "I2C byte write of register 0x8F"},
        {"AILTL", {I2cOp::WriteByte, 0x84, 0x29}, 1, 2, 5, "I2C byte write of register 0x84"},
        {"AIHTH", {I2cOp::WriteByte, 0x87, 0x29}, 1, 5, 5, "I2C byte write of register 0x87"},
        {"PERS", {I2cOp::WriteByte, 0x8C, 0x29}, 1, 6, 6, "I2C byte write of register 0x8C"},
        {"ENABLE <- PON", {I2cOp::WriteByte, 0x80, 0x29}, 1, 7, 10, "I2C byte write of register 0x80"},
        {"ENABLE <- PON|AEN", {I2cOp::WriteByte, 0x80, 0x29}, 2, 9, 10, "I2C byte write of register 0x80"},
        {"ENABLE read back", {I2cOp::ReadByte, 0x80, 0x29}, 1, 11, 11, "I2C byte read of register 0x80"},
        {"ENABLE <- AIEN", {I2cOp::WriteByte, 0x80, 0x29}, 3, 12, 12, "I2C byte write of register 0x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transfer);
        SetUp();
        init_device();
        board().faults().aim({c.match, c.nth, 1, BusError::Nack});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TCS34725_Init(), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  program_line(std::string(c.told) + " at address 0x29 failed: Remote I/O error"));

        const int h = fd;
        const Calls full = configuration(h);
        Calls expected{i2c_setup(0x29, h), read8(h, 0x92, 0x44)};
        // From the failure on, the account of failures asks the time after
        // every transfer.
        unsigned int ms = 0;  // board time
        bool following = false;
        for (size_t n = 0; n <= c.last; ++n) {
            Call call = full[n];
            if (call.function == "delay") {
                ms += static_cast<unsigned int>(call.args.at(0));
            }
            if (n == c.failed) {
                call.result = -1;
                following = true;
            }
            expected.push_back(call);
            if (following && call.function != "delay") {
                expected.push_back(millis_call(ms));
            }
        }
        EXPECT_EQ(board().calls(), expected);
        EXPECT_EQ(board().pwm_duty(18), 10) << "the light as the device set-up left it";
    }
}

}  // namespace
