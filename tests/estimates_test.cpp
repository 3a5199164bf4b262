// Lux and colour temperature estimates from a reading and the driver settings.
#include <cstdint>

#include "TCS34725.h"
#include "board_fixture.h"

namespace {

using namespace testutil;

struct Reading {
    uint16_t r, g, b, c;
};

TEST(ColorTemperature, FromTheCompensatedBlueRedRatio)
{
    const struct {
        Reading in;
        uint16_t kelvin;
    } cases[] = {
        {{1000, 500, 250, 1800}, 2343},
        {{200, 100, 100, 400}, 3296},
        {{100, 200, 300, 700}, 12821},
        {{100, 100, 1000, 1300}, 39491},
        // 34523.998 in double rounds to 34524.0 in single precision first.
        {{517, 0, 4496, 5013}, 34524},
        {{0, 0, 10, 10}, 65535},  // red compensates to 0: infinite
        {{0, 0, 0, 0}, 0},        // 0/0
        // Infrared above every channel: everything compensates to 0, not a wrap.
        {{30, 30, 30, 0}, 0},
        {{65535, 65535, 65535, 0}, 0},
        // 249689741 K saturates instead of keeping its low 16 bits.
        {{1, 0, 65535, 65535}, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.in.r << ", " << c.in.g << ", " << c.in.b << ", " << c.in.c << ")");
        EXPECT_EQ(TCS34725_Get_ColorTemp(RGB{c.in.r, c.in.g, c.in.b, c.in.c}), c.kelvin);
    }
}

class LuxTest : public BoardTest {};

TEST_F(LuxTest, ScalesByTheIntegrationTimeAndGainSetLast)
{
    const struct {
        Reading in;
        uint32_t time;
        uint32_t gain;
        uint16_t lux;
    } cases[] = {
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 17},
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_700MS, TCS34725_GAIN_1X, 264},
        // 67812.49 lux saturates.
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_2_4MS, TCS34725_GAIN_1X, 65535},
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_4X, 264},
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_16X, 66},
        // A gain outside the enumeration computes like 1x.
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_154MS, 7, 1059},
        {{1000, 500, 250, 1800}, TCS34725_INTEGRATIONTIME_154MS, 0x103, 1059},
        // An integration time above 256 makes the time huge: lux 0.
        {{1000, 500, 250, 1800}, 0x1C0, TCS34725_GAIN_1X, 0},
        // 0x80 is no enumerator but still 128 cycles.
        {{1000, 500, 250, 1800}, 0x80, TCS34725_GAIN_1X, 529},
        {{200, 100, 100, 400}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 2},
        {{100, 100, 1000, 1300}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 0},  // negative
        {{0, 0, 10, 10}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 0},
        {{0, 0, 0, 0}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 0},
        {{30, 30, 30, 0}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 0},
        {{65535, 65535, 65535, 0}, TCS34725_INTEGRATIONTIME_154MS, TCS34725_GAIN_60X, 0},
    };
    init_sensor();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.in.r << ", " << c.in.g << ", " << c.in.b << ", " << c.in.c
                                          << ") time " << c.time << " gain " << c.gain);
        TCS34725_Set_Integration_Time(static_cast<TCS34725IntegrationTime_t>(c.time));
        TCS34725_Set_Gain(static_cast<TCS34725Gain_t>(c.gain));
        board().clear_calls();
        EXPECT_EQ(TCS34725_Get_Lux(RGB{c.in.r, c.in.g, c.in.b, c.in.c}), c.lux);
        EXPECT_TRUE(board().calls().empty()) << "a pure computation";
    }
}

}  // namespace
