#include "scene.h"

#include <cmath>

namespace sim {

Channels operator+(const Channels& a, const Channels& b)
{
    return {a.clear + b.clear, a.red + b.red, a.green + b.green, a.blue + b.blue};
}

Channels operator*(const Channels& a, double k)
{
    return {a.clear * k, a.red * k, a.green * k, a.blue * k};
}

Channels Scene::ambient_at(uint64_t us) const
{
    if (source_) {
        return source_(us);
    }
    if (fixed_) {
        return *fixed_;
    }
    const double phase = 2.0 * M_PI * static_cast<double>(us % kDriftPeriodUs) / kDriftPeriodUs;
    return kDriftPeak * (0.55 + 0.45 * std::sin(phase));
}

Channels Scene::light_at(uint64_t us, double light_fraction) const
{
    return ambient_at(us) + reflectance_ * light_fraction;
}

}  // namespace sim
