// The range controller on its own: the window and its edges, saturation,
// darkness, the range chosen for a light, and that every light it can be
// brought to settles and stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "TCS34725.h"
#include "auto_range.h"

namespace {

using monitor::Counts;
using monitor::Range;

// What the sensor counts for a light of `light` counts per cycle at 1x.
Counts sensed(double light, Range r)
{
    const double fs = monitor::full_scale(r);
    const auto c = static_cast<std::uint16_t>(std::min(fs, std::floor(light * r.gain * r.cycles)));
    return {c, static_cast<std::uint16_t>(c / 3), static_cast<std::uint16_t>(c / 3), static_cast<std::uint16_t>(c / 4)};
}

Counts clear_only(std::uint16_t c) { return {c, 0, 0, 0}; }

::testing::AssertionResult same_range(Range got, Range want)
{
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << got.gain << "x " << got.cycles << " cycles, want " << want.gain
                                         << "x " << want.cycles << " cycles";
}

// The ladder's integration times are the driver's settings, whose waits the
// driver knows.
TEST(AutoRangeLadder, IntegrationTimesAreTheDriversSettings)
{
    const std::vector<std::uint8_t> driver{TCS34725_INTEGRATIONTIME_2_4MS, TCS34725_INTEGRATIONTIME_24MS,
                                           TCS34725_INTEGRATIONTIME_50MS,  TCS34725_INTEGRATIONTIME_101MS,
                                           TCS34725_INTEGRATIONTIME_154MS, TCS34725_INTEGRATIONTIME_700MS};
    ASSERT_EQ(monitor::kCycles.size(), driver.size());
    for (std::size_t n = 0; n < driver.size(); ++n) {
        EXPECT_EQ(monitor::atime({1, monitor::kCycles[n]}), driver[n]) << monitor::kCycles[n] << " cycles";
    }
    EXPECT_DOUBLE_EQ(monitor::integration_ms({1, 1}), 2.4);
    EXPECT_DOUBLE_EQ(monitor::integration_ms({1, 256}), 614.4);
}

TEST(AutoRangeLadder, FullScaleIsTheAnalogThenTheDigitalLimit)
{
    struct Case { unsigned cycles; unsigned full_scale; };
    for (const Case& c : std::vector<Case>{{1, 1024}, {10, 10240}, {43, 44032}, {64, 65535}, {256, 65535}}) {
        EXPECT_EQ(monitor::full_scale({60, c.cycles}), c.full_scale) << c.cycles << " cycles";
    }
}

// The window is [10 %, 80 %] of the full scale of the range in force, on the
// largest channel; saturation is any channel at the full scale.
TEST(AutoRange, WindowEdgesAndSaturation)
{
    const Range start{60, 64};  // full scale 65535
    struct Case { const char* what; Counts counts; bool stays; bool saturated; };
    const std::vector<Case> cases{
        {"half full", clear_only(32768), true, false},
        {"at 10 %", clear_only(6554), true, false},
        {"below 10 %", clear_only(6552), false, false},
        {"at 80 %", clear_only(52428), true, false},
        {"above 80 %", clear_only(52430), false, false},
        {"one count below full scale", clear_only(65534), false, false},
        {"clear at full scale", clear_only(65535), false, true},
        {"red at full scale, clear inside", {30000, 65535, 100, 100}, false, true},
        {"blue the largest, above 80 %", {20000, 100, 100, 60000}, false, false},
    };
    for (const Case& c : cases) {
        const Range next = monitor::next_range(c.counts, start);
        EXPECT_EQ(next == start, c.stays) << c.what;
        EXPECT_EQ(monitor::saturated(c.counts, start), c.saturated) << c.what;
        if (c.saturated) {
            EXPECT_TRUE(same_range(next, monitor::kProbeRange)) << c.what;
        }
    }
}

TEST(AutoRange, SaturationStepsDownAtOnceFromEveryRange)
{
    for (unsigned gain : monitor::kGains) {
        for (unsigned cycles : monitor::kCycles) {
            const Range r{gain, cycles};
            const auto fs = static_cast<std::uint16_t>(monitor::full_scale(r));
            const Range want = r == monitor::kProbeRange ? r : monitor::kProbeRange;
            EXPECT_TRUE(same_range(monitor::next_range(clear_only(fs), r), want)) << gain << "x " << cycles;
        }
    }
}

TEST(AutoRange, DarknessAndUnknownRangesGoToTheMostSensitive)
{
    struct Case { const char* what; Counts counts; Range in_force; };
    const std::vector<Case> cases{
        {"all zero at 1x 2.4 ms", {}, {1, 1}},
        {"all zero at 16x 153.6 ms", {}, {16, 64}},
        {"another program's ATIME", clear_only(30000), {60, 100}},
        {"an unknown gain", clear_only(30000), {8, 64}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same_range(monitor::next_range(c.counts, c.in_force), monitor::kMostSensitive)) << c.what;
    }
}

// From the probe's reading, the range with the finest resolution that the
// light fills to at most 60 %; on equal counts the shorter integration.
TEST(AutoRange, ChoosesTheFinestRangeThatFits)
{
    struct Case { double light; Range want; };
    const std::vector<Case> cases{
        {1000, {1, 64}},   // nothing fits: the least filled, most counts
        {500, {1, 64}},    // 49 % at 1x
        {100, {4, 64}},    // 4x 153.6 ms and 1x 614.4 ms count alike: the shorter
        {20, {16, 64}},    // 16x 153.6 ms over 4x 614.4 ms, alike
        {5, {16, 256}},    // 16x 614.4 ms counts more than 60x 153.6 ms
        {10, {60, 64}},    // 16x 614.4 ms would pass 60 %
        {1, {60, 256}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(same_range(monitor::next_range(sensed(c.light, monitor::kProbeRange), monitor::kProbeRange), c.want))
            << c.light << " counts a cycle";
    }
}

// Every light from darkness's edge to the sensor's limit, from every range of
// the ladder: within three changes the range holds, and it never leaves the
// window again, so a steady light never switches back and forth.
TEST(AutoRange, EveryLightSettlesAndStays)
{
    for (double light = 0.01; light < 1000; light *= 1.07) {
        for (unsigned gain : monitor::kGains) {
            for (unsigned cycles : monitor::kCycles) {
                Range r{gain, cycles};
                int changes = 0;
                for (int step = 0; step < 12; ++step) {
                    const Range next = monitor::next_range(sensed(light, r), r);
                    if (next != r) {
                        ++changes;
                    }
                    r = next;
                }
                EXPECT_LE(changes, 3) << light << " from " << gain << "x " << cycles;
                EXPECT_TRUE(same_range(monitor::next_range(sensed(light, r), r), r)) << light;
                EXPECT_FALSE(monitor::saturated(sensed(light, r), r)) << light;
            }
        }
    }
}

}  // namespace
