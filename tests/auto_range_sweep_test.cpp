// The driver on the simulated board with the range controller changing its
// gain and integration time, as the monitor's loop does: sweeps of light from
// 0.01 to 100,000 lx equivalent, stepped and ramped, steady lights for an hour
// and mains flicker, all on the board's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "TCS34725.h"
#include "auto_range.h"
#include "board_fixture.h"
#include "light_profile.h"

namespace {

using monitor::Counts;
using monitor::Range;

constexpr uint64_t kSecondUs = 1'000'000;

Range range_in_force()
{
    static const unsigned gains[] = {1, 4, 16, 60};
    return {gains[Gain_t & 3], 256u - (IntegrationTime_t & 0xFF)};
}

TCS34725Gain_t gain_code(unsigned gain)
{
    switch (gain) {
    case 4: return TCS34725_GAIN_4X;
    case 16: return TCS34725_GAIN_16X;
    case 60: return TCS34725_GAIN_60X;
    default: return TCS34725_GAIN_1X;
    }
}

// The driver's lux at range r, beyond its 65535 too: the counts halved until
// its estimate fits, the estimate doubled back as often.
double lux_at(Range r, RGB rgb)
{
    const TCS34725Gain_t gain = Gain_t;
    const TCS34725IntegrationTime_t time = IntegrationTime_t;
    Gain_t = gain_code(r.gain);
    IntegrationTime_t = static_cast<TCS34725IntegrationTime_t>(monitor::atime(r));
    double scale = 1;
    uint16_t lux = TCS34725_Get_Lux(rgb);
    while (lux == 0xFFFF) {
        rgb = {static_cast<uint16_t>(rgb.R / 2), static_cast<uint16_t>(rgb.G / 2), static_cast<uint16_t>(rgb.B / 2),
               static_cast<uint16_t>(rgb.C / 2)};
        scale *= 2;
        lux = TCS34725_Get_Lux(rgb);
    }
    Gain_t = gain;
    IntegrationTime_t = time;
    return lux * scale;
}

// The estimate at the ideal range for a steady light: the range of the ladder
// with the most counts whose channels stay within 80 % of its full scale,
// its counts as the sensor makes them.
double ideal_lux(double lux)
{
    const sim::Channels light = sim::lux_equivalent(lux);
    double best_counts = -1e18;
    double best_lux = 0;
    for (unsigned gain : monitor::kGains) {
        for (unsigned cycles : monitor::kCycles) {
            const Range r{gain, cycles};
            auto count = [&](double per_cycle) { return std::floor(per_cycle * gain * cycles); };
            const double clear = count(light.clear);
            // Within 80 % where a range has it, else the least saturated.
            const double fs = monitor::full_scale(r);
            const double rank = clear <= 0.8 * fs ? clear : clear < fs ? -fs / clear : -1e9;
            if (rank <= best_counts) {
                continue;
            }
            best_counts = rank;
            best_lux = lux_at(r, {static_cast<uint16_t>(count(light.red)), static_cast<uint16_t>(count(light.green)),
                                  static_cast<uint16_t>(count(light.blue)), static_cast<uint16_t>(clear)});
        }
    }
    return best_lux;
}

struct Acquisition {
    uint64_t us;  // board time at the read
    Range range;
    RGB rgb;
    bool kept;  // not the first after a change, whose counts are the old range's
    bool saturated;
    double lux;
};

class AutoRangeSweep : public testutil::BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board().set_logging(false);
        board().scene().set_reflectance({0, 0, 0, 0});
        ::testing::internal::CaptureStderr();
        init_sensor();
    }

    void TearDown() override
    {
        // A range change is never taken for a lost configuration.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("lost its configuration"), std::string::npos) << err;
    }

    // The light follows profile, as the sensor integrates it over the
    // integration time in force at each conversion's end.
    void light(const sim::LightProfile& profile)
    {
        profile_ = profile;
        board().scene().set_source([this](uint64_t us) {
            const uint64_t window = static_cast<uint64_t>(
                sim::Tcs34725Model::cycles(sensor().reg(sim::Tcs34725Model::kAtime)) * sim::Tcs34725Model::kCycleUs);
            return profile_.mean_over(us > window ? us - window : 0, us);
        });
    }

    uint64_t now_us() { return board().clock().now_us(); }

    // The monitor's loop until board time until_us: acquire, then let the
    // controller set the next range, one or two register writes.
    void run_until(uint64_t until_us)
    {
        while (now_us() < until_us) {
            const uint64_t at = now_us();
            const Range range = range_in_force();
            const RGB rgb = TCS34725_Get_RGBData();
            ASSERT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_OK);
            const Counts counts{rgb.C, rgb.R, rgb.G, rgb.B};
            acquisitions_.push_back(
                {at, range, rgb, !changed_, monitor::saturated(counts, range), lux_at(range, rgb)});
            if (changed_) {
                changed_ = false;
                continue;  // the old range's counts tell nothing of the new one
            }
            const Range next = monitor::next_range(counts, range);
            if (next.gain != range.gain) {
                TCS34725_Set_Gain(gain_code(next.gain));
                changed_ = true;
            }
            if (next.cycles != range.cycles) {
                TCS34725_Set_Integration_Time(static_cast<TCS34725IntegrationTime_t>(monitor::atime(next)));
                changed_ = true;
            }
        }
    }

    // Range changes decided at acquisitions from from_us to to_us.
    int changes_between(uint64_t from_us, uint64_t to_us) const
    {
        int changes = 0;
        for (std::size_t n = 1; n < acquisitions_.size(); ++n) {
            const uint64_t at = acquisitions_[n].us;
            if (at >= from_us && at < to_us && acquisitions_[n].range != acquisitions_[n - 1].range) {
                ++changes;
            }
        }
        return changes;
    }

    // After a change of light at step_us, held until end_us: when the range
    // settled (the first kept acquisition of the range it then held to the
    // end, read two integration times after the step, so that its conversion
    // saw only the new light), checked to be within 2 s, and that every kept
    // acquisition from then on is valid and within 5 % of the ideal range's
    // estimate, or 1 lx, the driver's resolution.
    void expect_settled(uint64_t step_us, uint64_t end_us, double lux)
    {
        std::vector<const Acquisition*> held;
        for (const Acquisition& a : acquisitions_) {
            if (a.us > step_us && a.us < end_us) {
                held.push_back(&a);
            }
        }
        ASSERT_FALSE(held.empty());
        std::size_t first = held.size() - 1;
        while (first > 0 && held[first - 1]->range == held.back()->range) {
            --first;
        }
        const auto window_us = static_cast<uint64_t>(monitor::integration_ms(held.back()->range) * 1000);
        while (first < held.size() && (!held[first]->kept || held[first]->us < step_us + 2 * window_us)) {
            ++first;
        }
        ASSERT_LT(first, held.size()) << lux << " lx";
        const uint64_t settle_us = held[first]->us - step_us;
        EXPECT_LE(settle_us, 2 * kSecondUs) << lux << " lx, settled at " << held.back()->range.gain << "x "
                                            << held.back()->range.cycles << " cycles";
        settle_us_.push_back(settle_us);
        const double ideal = ideal_lux(lux);
        for (std::size_t n = first; n < held.size(); ++n) {
            EXPECT_FALSE(held[n]->saturated) << lux << " lx";
            EXPECT_NEAR(held[n]->lux, ideal, std::max(1.0, 0.05 * ideal)) << lux << " lx at " << held[n]->range.gain << "x "
                                                           << held[n]->range.cycles << " cycles";
        }
    }

    sim::LightProfile profile_{0};
    std::vector<Acquisition> acquisitions_;
    std::vector<uint64_t> settle_us_;
    bool changed_ = false;
};

// Lux equivalents of the sweep: every decade from 0.01 to 100,000, and the
// lights at which the controller's choice goes from one range to the next.
const std::vector<double> kSweep{0.01, 0.1, 1, 10, 100, 1000, 10000, 100000};

// Each light of the sweep from each other, 5 s each: down from the top and up
// from the bottom, and the jumps across the whole span both ways.
TEST_F(AutoRangeSweep, SteppedLightSettlesWithinTwoSeconds)
{
    std::vector<double> levels;
    for (double lux : kSweep) {
        levels.push_back(lux);
    }
    for (auto it = kSweep.rbegin(); it != kSweep.rend(); ++it) {
        levels.push_back(*it);
    }
    for (double lux : {100000.0, 0.01, 100000.0, 3.0, 30000.0, 0.3}) {
        levels.push_back(lux);
    }
    sim::LightProfile profile(levels.front());
    for (std::size_t n = 1; n < levels.size(); ++n) {
        profile.step(n * 5 * kSecondUs, levels[n]);
    }
    light(profile);
    run_until(levels.size() * 5 * kSecondUs);
    for (std::size_t n = 1; n < levels.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        expect_settled(n * 5 * kSecondUs, (n + 1) * 5 * kSecondUs, levels[n]);
    }
}

// A ramp over the whole span, up and down, a decade every 10 s: no kept
// acquisition saturates, and the range moves with the light, each change of
// the ladder about once each way.
TEST_F(AutoRangeSweep, RampedLightNeverSaturates)
{
    light(sim::LightProfile(0.01).ramp(1 * kSecondUs, 71 * kSecondUs, 100000).ramp(72 * kSecondUs, 142 * kSecondUs, 0.01));
    run_until(145 * kSecondUs);
    for (const Acquisition& a : acquisitions_) {
        if (a.kept) {
            EXPECT_FALSE(a.saturated) << a.us / 1000 << " ms";
        }
    }
    EXPECT_LE(changes_between(0, 72 * kSecondUs), 8);
    EXPECT_LE(changes_between(72 * kSecondUs, 145 * kSecondUs), 8);
}

// A steady light for an hour, each from the range the last one left, with and
// without the 100 Hz flicker of a lamp on 50 Hz mains (fully modulated, the
// worst case): after settling, not one change.
TEST_F(AutoRangeSweep, SteadyLightNeverSwitchesInAnHour)
{
    struct Case { double lux; double flicker_depth; };
    const std::vector<Case> cases{{0.01, 0}, {20, 0}, {400, 1}, {1200, 1}, {5000, 0.5}, {100000, 0}};
    uint64_t start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lux) + " lx, flicker " + std::to_string(c.flicker_depth));
        acquisitions_.clear();
        light(sim::LightProfile(c.lux).flicker(100, c.flicker_depth));
        run_until(start + 3600 * kSecondUs);
        EXPECT_LE(changes_between(start, start + 2 * kSecondUs), 3);
        EXPECT_EQ(changes_between(start + 2 * kSecondUs, start + 3600 * kSecondUs), 0);
        start = now_us();
    }
}

}  // namespace
