// The driver on the simulated board with the range controller changing its
// gain and integration time, as the monitor's loop does: sweeps of light from
// 0.01 to 100,000 lx equivalent, stepped and ramped, steady lights for an hour
// and mains flicker, all on the board's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "auto_range_loop.h"
#include "board_fixture.h"

namespace {

using autorange::Acquisition;
using autorange::kSecondUs;

class AutoRangeSweep : public testutil::BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        board().set_logging(false);
        board().scene().set_reflectance({0, 0, 0, 0});
        ::testing::internal::CaptureStderr();
        init_sensor();
        loop_.emplace(board());
    }

    void TearDown() override
    {
        // A range change is never taken for a lost configuration.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("lost its configuration"), std::string::npos) << err;
    }

    void light(const sim::LightProfile& profile) { loop_->light(profile); }
    uint64_t now_us() { return loop_->now_us(); }
    void run_until(uint64_t until_us) { ASSERT_TRUE(loop_->run_until(until_us)); }
    int changes_between(uint64_t from_us, uint64_t to_us) const { return loop_->changes_between(from_us, to_us); }
    const std::vector<Acquisition>& acquisitions() const { return loop_->acquisitions(); }

    // After a change of light at step_us, held until end_us: settled within
    // 2 s, and every kept acquisition from then on valid and within 5 % of
    // the ideal range's estimate, or 1 lx, the driver's resolution.
    void expect_settled(uint64_t step_us, uint64_t end_us, double lux)
    {
        const std::optional<std::size_t> first = loop_->settled(step_us, end_us);
        ASSERT_TRUE(first) << lux << " lx never settled";
        const std::vector<Acquisition>& all = acquisitions();
        EXPECT_LE(all[*first].us - step_us, 2 * kSecondUs)
            << lux << " lx, settled at " << all[*first].range.gain << "x " << all[*first].range.cycles << " cycles";
        const double ideal = autorange::ideal_lux(lux);
        for (std::size_t n = *first; n < all.size() && all[n].us < end_us; ++n) {
            EXPECT_FALSE(all[n].saturated) << lux << " lx";
            EXPECT_NEAR(all[n].lux, ideal, std::max(1.0, 0.05 * ideal))
                << lux << " lx at " << all[n].range.gain << "x " << all[n].range.cycles << " cycles";
        }
    }

    std::optional<autorange::Loop> loop_;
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
    for (const Acquisition& a : acquisitions()) {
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
        loop_->clear();
        light(sim::LightProfile(c.lux).flicker(100, c.flicker_depth));
        run_until(start + 3600 * kSecondUs);
        EXPECT_LE(changes_between(start, start + 2 * kSecondUs), 3);
        EXPECT_EQ(changes_between(start + 2 * kSecondUs, start + 3600 * kSecondUs), 0);
        start = now_us();
    }
}

}  // namespace

namespace {

// Every range change of a sweep across the span is a write of CONTROL, of
// ATIME, or of both, and nothing else; the configuration reads back intact
// after each step of light, the sensor holding the range the driver set.
TEST_F(AutoRangeSweep, ChangesWriteTheRangeAloneAndReadBackIntact)
{
    sim::LightProfile profile(kSweep.front());
    for (std::size_t n = 1; n < kSweep.size(); ++n) {
        profile.step(n * 3 * kSecondUs, kSweep[n]);
    }
    light(profile);
    board().set_logging(true);
    for (std::size_t n = 1; n <= kSweep.size(); ++n) {
        board().clear_calls();
        run_until(n * 3 * kSecondUs);
        std::vector<long long> writes;
        for (const sim::Call& call : board().calls()) {
            if (call.function == "wiringPiI2CWriteReg8") {
                writes.push_back(call.args.at(1));
            }
        }
        for (long long reg : writes) {
            EXPECT_TRUE(reg == 0x81 || reg == 0x8F) << "register 0x" << std::hex << reg << " at " << kSweep[n - 1];
        }
        EXPECT_EQ(TCS34725_Configuration_Intact(), 1) << kSweep[n - 1] << " lx";
        const autorange::Range r = autorange::range_in_force();
        EXPECT_EQ(sensor().reg(sim::Tcs34725Model::kAtime), monitor::atime(r));
        EXPECT_EQ(sim::Tcs34725Model::kGainFactor.at(sensor().reg(sim::Tcs34725Model::kControl) & 3), int(r.gain));
    }
    EXPECT_GE(changes_between(0, now_us()), 4);
}

}  // namespace
