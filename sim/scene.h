// The light falling on the simulated sensor.
#ifndef SIM_SCENE_H
#define SIM_SCENE_H

#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

// Light per channel in counts per 2.4 ms integration cycle at gain 1x.
struct Channels {
    double clear = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
};

Channels operator+(const Channels& a, const Channels& b);
Channels operator*(const Channels& a, double k);

// Ambient light, either fixed or slowly changing, plus the light that the
// board's own lamp reflects back at full duty.
class Scene {
public:
    // Reflection of the lamp at full duty, in the same units as the ambient.
    static constexpr Channels kDefaultReflectance{0.5, 0.2, 0.15, 0.12};
    // The default ambient swings through this period, dark enough at its low
    // point for the clear count to fall below the monitor's low threshold.
    static constexpr uint64_t kDriftPeriodUs = 8'000'000;
    static constexpr Channels kDriftPeak{1.2, 0.5, 0.4, 0.3};

    Scene() = default;
    explicit Scene(Channels fixed_ambient) : fixed_(fixed_ambient) {}

    Channels ambient_at(uint64_t us) const;
    // Total light with the lamp at light_fraction (0..1) of full duty.
    Channels light_at(uint64_t us, double light_fraction) const;

    void set_fixed(Channels ambient) { fixed_ = ambient; }
    // Ambient light of any course in time (a LightProfile), in place of the
    // fixed light or the drift.
    using Source = std::function<Channels(uint64_t us)>;
    void set_source(Source source) { source_ = std::move(source); }
    void set_reflectance(Channels r) { reflectance_ = r; }
    const Channels& reflectance() const { return reflectance_; }

private:
    std::optional<Channels> fixed_;
    Source source_;
    Channels reflectance_ = kDefaultReflectance;
};

}  // namespace sim

#endif
