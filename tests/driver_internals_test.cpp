// The driver's file-local helpers, reached by building the driver source
// into this test.
#include "../TCS34725/TCS34725.cpp"

#include <algorithm>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace testutil;

// The driver's account of failed transfers lives as long as the process;
// each test starts with none open.
class DriverInternalsTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        TCS34725_bus_report = {};
    }
};

constexpr uint64_t kSecondUs = 1'000'000;

TEST_F(DriverInternalsTest, PersistenceAboveFifteenIsWrittenAsFifteen)
{
    const struct {
        uint8_t asked;
        uint8_t written;
    } cases[] = {{0, 0}, {2, 2}, {15, 15}, {16, 15}, {255, 15}};
    const int h = init_sensor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        board().clear_calls();
        TCS34725_Set_Interrupt_Persistence_Reg(c.asked);
        EXPECT_EQ(board().calls(), (Calls{write8(h, 0x8C, c.written)}));
    }
}

TEST_F(DriverInternalsTest, ThresholdsGoLowThresholdFirstLowByteFirst)
{
    const int h = init_sensor();
    TCS34725_Set_Interrupt_Threshold(0x1234, 0xABCD);
    EXPECT_EQ(board().calls(), (Calls{write8(h, 0x84, 0xCD), write8(h, 0x85, 0xAB), write8(h, 0x86, 0x34),
                                      write8(h, 0x87, 0x12)}));
}

TEST_F(DriverInternalsTest, CommandBitIsSetAndBitSevenOfTheRegisterGivesWayToIt)
{
    // Register numbers with and without bit 7: a missing command bit, or one
    // added instead of set, sends another byte for some of them.
    const struct {
        uint8_t add;
        uint8_t sent;
    } cases[] = {{0x00, 0x80}, {0x12, 0x92}, {0x34, 0xB4}, {0x7F, 0xFF},
                 {0x80, 0x80}, {0x81, 0x81}, {0xB4, 0xB4}, {0xFF, 0xFF}};
    init_sensor();
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.add});
        board().clear_calls();
        TCS34725_WriteByte(c.add, 0x00);
        TCS34725_ReadByte(c.add);
        TCS34725_ReadWord(c.add);
        std::vector<long long> registers;
        for (const Call& call : board().calls()) {
            if (call.function.rfind("wiringPiI2C", 0) == 0) {
                registers.push_back(call.args.at(1));
            }
        }
        EXPECT_EQ(registers, (std::vector<long long>{c.sent, c.sent, c.sent}));
    }
}

TEST_F(DriverInternalsTest, EnableWaitsAfterEachStep)
{
    const int h = init_device();
    TCS34725_Enable();
    EXPECT_EQ(board().calls(), (Calls{write8(h, 0x80, 0x01), delay_ms(3), write8(h, 0x80, 0x03), delay_ms(3)}));
}

TEST_F(DriverInternalsTest, ReadModifyWriteOfEnableWritesNothingWhenItsReadFails)
{
    struct Case {
        const char* name;
        bool sensor_started;  // else only the device layer is set up
        uint8_t (*operation)();
        uint8_t status;
        uint8_t enable_after;
    };
    const Case cases[] = {
        {"disable", true, [] { TCS34725_Disable(); return uint8_t{0}; }, 0, 0x13},
        {"interrupt disable", true, [] { TCS34725_Interrupt_Disable(); return uint8_t{0}; }, 0, 0x13},
        // A failed start-up too, since a transfer of it failed.
        {"interrupt enable at start-up", false, [] { return TCS34725_Init(); }, 1, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.sensor_started) {
            init_sensor();
        } else {
            init_device();
        }
        board().faults().aim({{sim::I2cOp::ReadByte, 0x80, 0x29}, 1, 1, sim::BusError::NoDevice});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.operation(), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  program_line("I2C byte read of register 0x80 at address 0x29 failed: No such device or address"));

        const auto& calls = board().calls();
        const auto failed = std::find(calls.begin(), calls.end(), read8(fd, 0x80, -1));
        ASSERT_NE(failed, calls.end()) << "the fault hit the read of ENABLE";
        EXPECT_TRUE(std::none_of(failed, calls.end(), [&](const Call& call) {
            return call.function == "wiringPiI2CWriteReg8" && call.args.at(1) == 0x80;
        })) << "no write of ENABLE after its failed read";
        EXPECT_EQ(sensor().reg(0x00), c.enable_after);
    }
}

TEST_F(DriverInternalsTest, FirstFailedTransferIsToldAtOnceWithOperationRegisterAndReason)
{
    using sim::BusError;
    using sim::I2cOp;
    struct Case {
        I2cOp op;
        uint8_t reg;
        BusError error;
        void (*transfer)();
        const char* told;
    };
    const Case cases[] = {
        {I2cOp::ReadWord, 0xB4, BusError::Nack, [] { TCS34725_ReadWord(0xB4); },
         "I2C word read of register 0xB4 at address 0x29 failed: Remote I/O error"},
        {I2cOp::WriteByte, 0x8F, BusError::Timeout, [] { TCS34725_Set_Gain(TCS34725_GAIN_4X); },
         "I2C byte write of register 0x8F at address 0x29 failed: Connection timed out"},
        {I2cOp::ReadByte, 0x80, BusError::NoDevice, [] { TCS34725_ReadByte(0x00); },
         "I2C byte read of register 0x80 at address 0x29 failed: No such device or address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        SetUp();
        init_sensor();
        board().faults().aim({{c.op, c.reg, 0x29}, 1, 1, c.error});
        ::testing::internal::CaptureStderr();
        c.transfer();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), program_line(c.told));
        EXPECT_EQ(board().calls().back(), millis_call(6)) << "the time of the failure";
    }
}

TEST_F(DriverInternalsTest, FailuresAreCountedEveryTenSecondsThenToldOverAcrossTheWrapOfMillis)
{
    // One failed write a second from 15 s before millis() wraps, for 20 s;
    // then one good write a second. The sensor is not started, so the clock
    // can jump far ahead.
    init_device();
    board().virtual_clock().advance_us((uint64_t{1} << 32) * 1000 - 15 * kSecondUs);
    board().faults().aim({{sim::I2cOp::WriteByte, 0x8F, 0x29}, 1, sim::BusFaults::kForever, sim::BusError::Nack});
    auto one_write_a_second = [&](int seconds) {
        ::testing::internal::CaptureStderr();
        for (int n = 0; n < seconds; ++n) {
            TCS34725_Set_Gain(TCS34725_GAIN_16X);
            board().virtual_clock().advance_us(kSecondUs);
        }
        return ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(one_write_a_second(21),
              program_line("I2C byte write of register 0x8F at address 0x29 failed: Remote I/O error") +
                  program_line("10 more I2C transfers at address 0x29 failed in the last 10.0 s") +
                  program_line("10 more I2C transfers at address 0x29 failed in the last 10.0 s"));
    board().faults().clear();
    EXPECT_EQ(one_write_a_second(9), "") << "less than 10 s since the last failure";
    EXPECT_EQ(one_write_a_second(2), program_line("I2C transfers at address 0x29 work again: 21 failed in all"));

    // Once transfers work again, the clock is no longer asked.
    board().clear_calls();
    TCS34725_Set_Gain(TCS34725_GAIN_16X);
    EXPECT_EQ(board().calls(), (Calls{write8(fd, 0x8F, 0x02)}));
}

TEST_F(DriverInternalsTest, FailedWordReadShowsAsAllOnesInThatChannel)
{
    init_sensor();
    board().faults().fail_next(1);
    ::testing::internal::CaptureStderr();
    const RGB rgb = TCS34725_Get_RGBData();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rgb.C, 0xFFFF);
    EXPECT_EQ(rgb.R, 0);
}

TEST(FloatToCount, TruncatesAndSaturatesInThirtyTwoBits)
{
    const struct {
        float in;
        uint32_t out;
    } cases[] = {
        {0.0f, 0}, {0.99f, 0}, {254.999f, 254}, {-1.0f, 0}, {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0}, {4294967040.0f, 4294967040u},
        {4294967296.0f, 4294967295u}, {std::numeric_limits<float>::infinity(), 4294967295u},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TCS34725_Float_To_U32(c.in), c.out) << c.in;
    }
}

}  // namespace
