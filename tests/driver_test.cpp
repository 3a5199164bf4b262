// Sensor driver: exact bus traffic of start-up, the interrupt check and the
// ENABLE read-modify-writes; clamps; acquisition waits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "DEV_Config.h"
#include "TCS34725.h"
#include "board_fixture.h"

namespace {

using namespace testutil;

// Runs the driver's functions against a simulated board and compares the recorded calls, register
// contents and outputs with what is expected. A test starts either from init_device(), before the
// sensor's start-up, or from init_sensor(), after it and with an empty call record. Register
// values, faults or transfer hooks are put in place next, then the driver function runs, and its
// effects are read from board(), sensor() and the driver's globals. Register numbers given to
// sensor() are bare, while those in the recorded transfers carry command bits: register 0x12 is
// read as 0x92.
class DriverTest : public BoardTest {};

TEST_F(DriverTest, InitConfiguresAndPowersTheSensorInOrder)
{
    init_device();
    EXPECT_EQ(TCS34725_Init(), 0);

    // Taken after the start-up, because its set-up call yields the handle that the transfers below
    // must carry.
    const int h = fd;
    const Calls expected{
        i2c_setup(0x29, h),
        read8(h, 0x92, 0x44),
        write8(h, 0x81, 0xC0),  // 154 ms
        write8(h, 0x8F, 0x03),  // 60x
        write8(h, 0x84, 0xFF),  // low threshold 0x00FF
        write8(h, 0x85, 0x00),
        write8(h, 0x86, 0x00),  // high threshold 0xFF00
        write8(h, 0x87, 0xFF),
        write8(h, 0x8C, 0x02),  // persistence
        write8(h, 0x80, 0x01),  // PON
        delay_ms(3),
        write8(h, 0x80, 0x03),  // PON | AEN
        delay_ms(3),
        read8(h, 0x80, 0x03),
        write8(h, 0x80, 0x13),  // + AIEN
        // Read back: the registers written before ENABLE, then ENABLE.
        read8(h, 0x81, 0xC0),
        read8(h, 0x8F, 0x03),
        read8(h, 0x84, 0xFF),
        read8(h, 0x85, 0x00),
        read8(h, 0x86, 0x00),
        read8(h, 0x87, 0xFF),
        read8(h, 0x8C, 0x02),
        read8(h, 0x80, 0x13),
        pwm_write(18, 40),
    };
    // Compares the whole list, so an extra, missing or reordered call fails. The light comes last:
    // it goes on only once the read-back has matched.
    EXPECT_EQ(board().calls(), expected);
    EXPECT_EQ(IntegrationTime_t, TCS34725_INTEGRATIONTIME_154MS);
    EXPECT_EQ(Gain_t, TCS34725_GAIN_60X);
    EXPECT_EQ(board().pwm_duty(18), 40);
}

TEST_F(DriverTest, InitAcceptsOnlyTheTwoKnownIdentities)
{
    struct Case {
        int id;
        uint8_t status;
    };
    // 0x45 and 0x4C are next to the accepted values, so a range or a masked comparison would let
    // them through. 0x00 and 0xFF are what a bus stuck low or high would give.
    const Case cases[] = {{0x44, 0}, {0x4D, 0}, {0x00, 1}, {0xFF, 1}, {0x45, 1}, {0x4C, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // A fresh device for each identity, so that the call list compared below holds this
        // start-up alone.
        init_device();
        sensor().set_reg(0x12, static_cast<uint8_t>(c.id));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TCS34725_Init(), c.status);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.status == 1) {
            EXPECT_EQ(board().calls(), (Calls{i2c_setup(0x29, fd), read8(fd, 0x92, c.id)}))
                << "nothing is written to an unrecognised sensor";
            char told[80];
            std::snprintf(told, sizeof told, "unrecognised sensor at address 0x29: identity 0x%02X, expected 0x44 or 0x4D",
                          c.id);
            EXPECT_EQ(err, program_line(told));
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(DriverTest, FailedIdentityReadIsToldOnceWithItsReason)
{
    // All ones from a silent bus are not taken for an identity.
    init_device();
    // The set-up call does not use up the fault: the first transfer after it, the identity read,
    // fails and returns -1.
    board().faults().fail_next(1, sim::BusError::Nack);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TCS34725_Init(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line("identity read at address 0x29 failed: Remote I/O error"));
    EXPECT_EQ(board().calls(), (Calls{i2c_setup(0x29, fd), read8(fd, 0x92, -1)}));
}

TEST_F(DriverTest, EnableReadModifyWritesKeepTheOtherBits)
{
    struct Case {
        const char* name;
        void (*operation)();
        uint8_t before;
        uint8_t written;
    };
    // Disable clears 0x03 and interrupt disable clears 0x10. The rows from 0xFF show that the rest
    // survives: 0xFF becomes 0xFC and 0xEF.
    const Case cases[] = {
        {"interrupt disable", TCS34725_Interrupt_Disable, 0x13, 0x03},
        {"disable", TCS34725_Disable, 0x03, 0x00},
        {"disable", TCS34725_Disable, 0xFF, 0xFC},
        {"interrupt disable", TCS34725_Interrupt_Disable, 0xFF, 0xEF},
        {"disable", TCS34725_Disable, 0x13, 0x10},
    };
    const int h = init_device();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.before));
        // The device is shared by the cases, so the calls of the previous one must go first.
        // Setting a register directly adds no call to the record.
        board().clear_calls();
        sensor().set_reg(0x00, c.before);
        c.operation();
        EXPECT_EQ(board().calls(), (Calls{read8(h, 0x80, c.before), write8(h, 0x80, c.written)}));
    }
}

TEST_F(DriverTest, StartupEnableOrsInTheInterruptBit)
{
    // Right before start-up reads ENABLE back, the wait-enable bit appears in
    // it: the write that follows keeps it.
    init_device();
    // The hook runs before the read takes its value, so the driver sees 0x03 | 0x08 = 0x0B and
    // must write 0x0B | 0x10 = 0x1B. It runs again at the final read-back, where the bit is
    // already set.
    board().bus().on_transfer({sim::I2cOp::ReadByte, 0x80, 0x29}, [this](const sim::Transfer&) {
        sensor().set_reg(0x00, sensor().reg(0x00) | 0x08);
    });
    ASSERT_EQ(TCS34725_Init(), 0);
    const auto& calls = board().calls();
    const auto read = std::find(calls.begin(), calls.end(), read8(fd, 0x80, 0x0B));
    // Both asserts guard the dereference below: the read must be found and must not be the last
    // call.
    ASSERT_NE(read, calls.end());
    ASSERT_NE(read + 1, calls.end());
    EXPECT_EQ(*(read + 1), write8(fd, 0x80, 0x1B));
    EXPECT_EQ(sensor().reg(0x00), 0x1B) << "taken for configured: it has PON, AEN and AIEN";
}

TEST_F(DriverTest, InterruptCheckWithTheLineHighOnlyWritesThresholds)
{
    const int h = init_sensor();
    // The high threshold is the first argument and the low one the second, yet the low one is
    // written first, low byte before high: 0x0CFF goes out as 0xFF, then 0x0C.
    EXPECT_EQ(TCS34725_GetLux_Interrupt(0xFF00, 0x0CFF), 0);
    const Calls expected{
        write8(h, 0x84, 0xFF), write8(h, 0x85, 0x0C), write8(h, 0x86, 0x00), write8(h, 0x87, 0xFF),
        digital_read(17, 1),
    };
    EXPECT_EQ(board().calls(), expected);
}

TEST_F(DriverTest, InterruptCheckWithTheLineLowClearsAndRearms)
{
    const int h = init_sensor();
    sensor().set_reg(0x13, 0x11);  // AINT latched
    // Start-up left AIEN set, so the latched interrupt pulls the line low. Without this the check
    // would take the other branch.
    ASSERT_EQ(board().interrupt_line(), 0);

    EXPECT_EQ(TCS34725_GetLux_Interrupt(0xFF00, 0x0CFF), 1);
    const Calls expected{
        write8(h, 0x84, 0xFF), write8(h, 0x85, 0x0C), write8(h, 0x86, 0x00), write8(h, 0x87, 0xFF),
        digital_read(17, 0),
        write8(h, 0xE6, 0x00),  // special function: clear channel interrupt
        write8(h, 0x8C, 0x02),
    };
    EXPECT_EQ(board().calls(), expected);
    EXPECT_EQ(board().interrupt_line(), 1) << "the clear releases the line";
}

TEST_F(DriverTest, LightTakesDutiesUpToOneHundredOnly)
{
    init_sensor();
    TCS34725_SetLight(100);
    EXPECT_EQ(board().pwm_duty(18), 100);
    TCS34725_SetLight(0);
    EXPECT_EQ(board().pwm_duty(18), 0);
    // The duty is 0 at this point, so a value cut down to 100 would show. Values above 100 are
    // ignored, and the call list below confirms that they cause no PWM write.
    TCS34725_SetLight(101);
    TCS34725_SetLight(65535);
    EXPECT_EQ(board().pwm_duty(18), 0);
    EXPECT_EQ(board().calls(), (Calls{pwm_write(18, 100), pwm_write(18, 0)}));
}

TEST_F(DriverTest, AcquisitionReadsFourWordsThenWaitsForTheSetting)
{
    struct Case {
        uint32_t time;
        uint8_t atime_written;
        unsigned int wait_ms;  // 0: no wait at all
    };
    // The wait is chosen by the whole stored value, not by the byte sent: 0x1C0 writes 0xC0 like
    // the 154 ms setting but gets no wait. 0x80 matches no setting either.
    const Case cases[] = {
        {0xFF, 0xFF, 3},   {0xF6, 0xF6, 24},  {0xEB, 0xEB, 50},   {0xD5, 0xD5, 101},
        {0xC0, 0xC0, 154}, {0x00, 0x00, 700}, {0x80, 0x80, 0},     {0x1C0, 0xC0, 0},
        {0x1FF, 0xFF, 0},
    };
    const int h = init_sensor();
    // Each acquisition asks the clock first; the first starts the interval of
    // the configuration check, and ATIME, CONTROL, PERS and ENABLE are read
    // back once a second of it has passed, ATIME as last set.
    std::optional<unsigned int> last_check_ms;
    // The order of the cases matters, as board time carries over. The first six waits add up to 3
    // + 24 + 50 + 101 + 154 + 700 = 1032 ms, so the configuration check falls in the 0x80 case and
    // must expect that ATIME.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        TCS34725_Set_Integration_Time(static_cast<TCS34725IntegrationTime_t>(c.time));
        EXPECT_EQ(IntegrationTime_t, c.time) << "stored whole";
        EXPECT_EQ(sensor().reg(0x01), c.atime_written);

        board().clear_calls();
        const uint64_t before = board().clock().now_us();
        const auto now_ms = static_cast<unsigned int>(before / 1000);
        TCS34725_Get_RGBData();
        Calls expected{millis_call(now_ms)};
        if (!last_check_ms) {
            last_check_ms = now_ms;
        } else if (now_ms - *last_check_ms >= 1000) {
            for (const Call& read : {read8(h, 0x81, c.atime_written), read8(h, 0x8F, 0x03), read8(h, 0x8C, 0x02),
                                     read8(h, 0x80, 0x13)}) {
                expected.push_back(read);
            }
            // The interval restarts at the check, so the last two cases, at the same board time,
            // expect no further one.
            last_check_ms = now_ms;
        }
        // Expected counts come from the sensor's own registers, so this pins the order and
        // addresses of the reads, not the light values.
        for (const Call& read : {read16(h, 0xB4, sensor().word(0x14)), read16(h, 0xB6, sensor().word(0x16)),
                                 read16(h, 0xB8, sensor().word(0x18)), read16(h, 0xBA, sensor().word(0x1A))}) {
            expected.push_back(read);
        }
        if (c.wait_ms > 0) {
            expected.push_back(delay_ms(c.wait_ms));
        }
        EXPECT_EQ(board().calls(), expected);
        // Only the wait moves board time here, so a setting without one must leave the clock
        // unchanged.
        EXPECT_EQ(board().clock().now_us() - before, uint64_t{c.wait_ms} * 1000);
    }
}

TEST_F(DriverTest, AcquisitionMapsChannelsIntoTheReading)
{
    init_sensor();
    // The eight bytes all differ, so swapped channels or swapped bytes would show: 0x08 at 0x14
    // and 0x07 at 0x15 make C 0x0708.
    const uint8_t data[8] = {0x08, 0x07, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05};  // C, R, G, B low first
    for (int n = 0; n < 8; ++n) {
        sensor().set_reg(static_cast<uint8_t>(0x14 + n), data[n]);
    }
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(rgb.C, 0x0708);
    EXPECT_EQ(rgb.R, 0x0102);
    EXPECT_EQ(rgb.G, 0x0304);
    EXPECT_EQ(rgb.B, 0x0506);
}

TEST_F(DriverTest, GainWritesItsLowByteAndIsStoredWhole)
{
    init_sensor();
    TCS34725_Set_Gain(TCS34725_GAIN_4X);
    EXPECT_EQ(board().calls(), (Calls{write8(fd, 0x8F, 0x01)}));
    EXPECT_EQ(Gain_t, TCS34725_GAIN_4X);
    // A value wider than the register: 0x102 reaches the sensor as 0x02, while Gain_t keeps 0x102.
    TCS34725_Set_Gain(static_cast<TCS34725Gain_t>(0x102));
    EXPECT_EQ(sensor().reg(0x0F), 0x02);
    EXPECT_EQ(Gain_t, 0x102u);
}

}  // namespace
