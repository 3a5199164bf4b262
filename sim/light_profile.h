// Light that changes in time, for tests of the automatic range: a level that
// holds, steps and ramps, in lux equivalent, with the flicker of a lamp on
// mains, as the mean a sensor integrates over a window.
#ifndef SIM_LIGHT_PROFILE_H
#define SIM_LIGHT_PROFILE_H

#include <cstdint>
#include <vector>

#include "scene.h"

namespace sim {

// A light of `lux` lux equivalent, in counts per 2.4 ms cycle at gain 1x:
// its green channel at the driver's 310 counts per lux and ms at 1x; clear
// 1.25, red 0.15 and blue 0.10 times the green, so that red, green and blue
// add up to the clear (no infrared) and the driver's estimate of it is 97.6 %
// of its lux equivalent (3,900 K). 100,000 lx fills the clear channel at 1x
// to 94.5 %.
Channels lux_equivalent(double lux);

class LightProfile {
public:
    explicit LightProfile(double lux) { points_.push_back({0, lux, false}); }

    // From at_us on, the level is lux.
    LightProfile& step(uint64_t at_us, double lux);
    // From the level at from_us to lux at to_us, by the same factor each
    // millisecond (a straight line in a logarithmic plot); lux from then on.
    LightProfile& ramp(uint64_t from_us, uint64_t to_us, double lux);
    // The light flickers at hz (100 Hz: a lamp on 50 Hz mains) between
    // (1 - depth) and (1 + depth) times its level; the mean stays the level.
    LightProfile& flicker(double hz, double depth);

    // The level at us, without the flicker.
    double level_at(uint64_t us) const;
    // The mean light over [from_us, to_us), the flicker included.
    Channels mean_over(uint64_t from_us, uint64_t to_us) const;

private:
    struct Point {
        uint64_t us;
        double lux;
        bool ramp;  // reached from the previous point by a ramp
    };
    std::vector<Point> points_;
    double flicker_hz_ = 0;
    double flicker_depth_ = 0;
};

}  // namespace sim

#endif
