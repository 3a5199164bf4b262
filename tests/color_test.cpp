// Colour conversion of a reading into RGB888 and RGB565.
#include <cstdint>

#include <gtest/gtest.h>

#include "TCS34725.h"

namespace {

struct ColorCase {
    uint16_t r, g, b;
    uint32_t rgb888;
    uint16_t rgb565;
};

TEST(ColorConversion, PacksScaledChannelsWithTheBlackLevelRemoved)
{
    const ColorCase cases[] = {
        {0, 0, 0, 0x000000, 0x0000},
        {1000, 500, 250, 0xF96B24, 0xFB44},
        {255, 255, 255, 0x6D6D6D, 0x6B6D},
        {254, 0, 0, 0xFD0000, 0xF800},
        {65535, 65535, 65535, 0xFDFDFD, 0xFFFF},
        // Black level: 30 and below are black, so brightness never drops as a
        // channel rises past it.
        {30, 30, 30, 0x000000, 0x0000},
        {31, 31, 31, 0x010101, 0x0000},
        {1000, 100, 40, 0xF90000, 0xF800},
        // Each channel keeps its own place in the packing.
        {0, 1000, 0, 0x00F900, 0x07C0},
        {0, 0, 1000, 0x0000F9, 0x001F},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.r << ", " << c.g << ", " << c.b << ")");
        const RGB rgb{c.r, c.g, c.b, 0};
        EXPECT_EQ(TCS34725_GetRGB888(rgb), c.rgb888);
        EXPECT_EQ(TCS34725_GetRGB565(rgb), c.rgb565);
    }
}

TEST(ColorConversion, ClearCountDoesNotMatter)
{
    EXPECT_EQ(TCS34725_GetRGB888(RGB{1000, 500, 250, 0}), TCS34725_GetRGB888(RGB{1000, 500, 250, 65535}));
    EXPECT_EQ(TCS34725_GetRGB565(RGB{1000, 500, 250, 0}), TCS34725_GetRGB565(RGB{1000, 500, 250, 65535}));
}

TEST(ColorConversion, ScaledValuesStayInRangeAndRiseWithTheChannel)
{
    // Over every red count with green and blue dark: RGB888 red never exceeds
    // 253 and never falls as the count rises within one scale step.
    uint32_t previous = 0;
    uint16_t previous_scale = 0;
    for (uint32_t r = 0; r <= 65535; ++r) {
        const uint32_t red = TCS34725_GetRGB888(RGB{static_cast<uint16_t>(r), 0, 0, 0}) >> 16;
        ASSERT_LE(red, 253u) << r;
        const uint16_t scale = static_cast<uint16_t>(r / 255 + 1);
        if (scale == previous_scale) {
            ASSERT_GE(red, previous) << r;
        }
        previous = red;
        previous_scale = scale;
    }
}

}  // namespace
