// The driver's file-local helpers, reached by building the driver source
// into this test.
#include "../TCS34725/TCS34725.cpp"

#include "board_fixture.h"

namespace {

using namespace testutil;

class DriverInternalsTest : public BoardTest {};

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

TEST_F(DriverInternalsTest, CommandBitReplacesBitSevenOfTheRegister)
{
    const int h = init_sensor();
    TCS34725_WriteByte(0x81, 0x55);
    TCS34725_ReadByte(0x12);
    TCS34725_ReadWord(0xB4);
    EXPECT_EQ(board().calls(), (Calls{write8(h, 0x81, 0x55), read8(h, 0x92, 0x44), read16(h, 0xB4, 0)}));
}

TEST_F(DriverInternalsTest, EnableWaitsAfterEachStep)
{
    const int h = init_device();
    TCS34725_Enable();
    EXPECT_EQ(board().calls(), (Calls{write8(h, 0x80, 0x01), delay_ms(3), write8(h, 0x80, 0x03), delay_ms(3)}));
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
