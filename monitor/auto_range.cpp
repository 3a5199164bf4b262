#include "auto_range.h"

#include <algorithm>
#include <cmath>

namespace monitor {

namespace {

constexpr double kCycleMs = 2.4;
constexpr unsigned kCountsPerCycle = 1024;
constexpr unsigned kMaxCount = 65535;

bool in_ladder(Range r)
{
    return std::find(kGains.begin(), kGains.end(), r.gain) != kGains.end() &&
           std::find(kCycles.begin(), kCycles.end(), r.cycles) != kCycles.end();
}

std::uint16_t largest(const Counts& c)
{
    return std::max({c.clear, c.red, c.green, c.blue});
}

// Equal but for rounding: 64 cycles end at 65535 counts, not 65536.
bool same(double a, double b)
{
    return std::abs(a - b) <= 1e-3 * std::max(a, b);
}

// More counts than the best so far, or as many in a shorter integration.
bool ahead(double counts, double best_counts, Range r, Range best)
{
    return same(counts, best_counts) ? r.cycles < best.cycles : counts > best_counts;
}

}  // namespace

double integration_ms(Range r)
{
    return r.cycles * kCycleMs;
}

std::uint8_t atime(Range r)
{
    return static_cast<std::uint8_t>(256u - r.cycles);
}

unsigned full_scale(Range r)
{
    return std::min(kCountsPerCycle * r.cycles, kMaxCount);
}

bool saturated(const Counts& counts, Range r)
{
    return largest(counts) >= full_scale(r);
}

Range next_range(const Counts& counts, Range in_force)
{
    const bool known = in_ladder(in_force);
    if (known && saturated(counts, in_force)) {
        return in_force == kProbeRange ? in_force : kProbeRange;
    }
    const double fill = known ? static_cast<double>(largest(counts)) / full_scale(in_force) : 0.0;
    // The probe only tells how bright it is: the finest range follows.
    if (known && in_force != kProbeRange && fill >= kLowFill && fill <= kHighFill) {
        return in_force;
    }
    if (!known) {
        // Counts of an unknown range say nothing: start from darkness's range,
        // from which saturation steps down.
        return kMostSensitive;
    }

    // The light as counts per cycle at gain 1x; every range's counts follow
    // from it.
    const double light = static_cast<double>(largest(counts)) / (in_force.gain * in_force.cycles);
    if (light == 0) {
        return kMostSensitive;
    }
    Range best = in_force;
    double best_counts = -1;
    bool best_fits = false;
    for (unsigned gain : kGains) {
        for (unsigned cycles : kCycles) {
            const Range r{gain, cycles};
            const double predicted = light * gain * cycles;
            const bool fits = predicted <= kChooseFill * full_scale(r);
            // Among the ranges that fit, the most counts; when none fits, the
            // least filled one, and among those the most counts; on a tie, the
            // shorter integration.
            bool better;
            if (fits != best_fits) {
                better = fits;
            } else if (fits) {
                better = ahead(predicted, best_counts, r, best);
            } else {
                const double fill_r = predicted / full_scale(r);
                const double fill_best = best_counts / full_scale(best);
                better = same(fill_r, fill_best) ? ahead(predicted, best_counts, r, best) : fill_r < fill_best;
            }
            if (best_counts < 0 || better) {
                best = r;
                best_counts = predicted;
                best_fits = fits;
            }
        }
    }
    return best;
}

}  // namespace monitor
