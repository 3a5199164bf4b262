#include "light_profile.h"

#include <cmath>

namespace sim {

namespace {

// The driver's counts per lux: 310 / (2.4 ms x gain); its lux is mostly green.
constexpr double kGreenPerLux = 2.4 / 310.0;
// Samples of the level over one window: a step inside a window shows as the
// share of the window after it, to 1/64.
constexpr int kSamples = 64;

}  // namespace

Channels lux_equivalent(double lux)
{
    const double green = lux * kGreenPerLux;
    return {1.25 * green, 0.15 * green, green, 0.10 * green};
}

LightProfile& LightProfile::step(uint64_t at_us, double lux)
{
    points_.push_back({at_us, lux, false});
    return *this;
}

LightProfile& LightProfile::ramp(uint64_t from_us, uint64_t to_us, double lux)
{
    points_.push_back({from_us, level_at(from_us), false});
    points_.push_back({to_us, lux, true});
    return *this;
}

LightProfile& LightProfile::flicker(double hz, double depth)
{
    flicker_hz_ = hz;
    flicker_depth_ = depth;
    return *this;
}

double LightProfile::level_at(uint64_t us) const
{
    double lux = points_.front().lux;
    for (std::size_t n = 0; n < points_.size(); ++n) {
        const Point& p = points_[n];
        if (p.us > us) {
            if (p.ramp && n > 0) {
                const Point& from = points_[n - 1];
                const double share = static_cast<double>(us - from.us) / static_cast<double>(p.us - from.us);
                return from.lux * std::pow(p.lux / from.lux, share);
            }
            return lux;
        }
        lux = p.lux;
    }
    return lux;
}

Channels LightProfile::mean_over(uint64_t from_us, uint64_t to_us) const
{
    if (to_us <= from_us) {
        return lux_equivalent(level_at(from_us));
    }
    const double span = static_cast<double>(to_us - from_us);
    double level = 0;
    for (int n = 0; n < kSamples; ++n) {
        level += level_at(from_us + static_cast<uint64_t>(span * (n + 0.5) / kSamples));
    }
    level /= kSamples;
    double factor = 1;
    if (flicker_depth_ > 0) {
        // The mean of -cos(2 pi f t) over the window, exactly.
        const double w = 2 * M_PI * flicker_hz_ / 1e6;
        const double mean_cos = (std::sin(w * to_us) - std::sin(w * from_us)) / (w * span);
        factor = 1 - flicker_depth_ * mean_cos;
    }
    return lux_equivalent(level * factor);
}

}  // namespace sim
