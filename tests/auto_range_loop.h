// The monitor's loop under the automatic range, on the simulated board: each
// acquisition as the driver gives it, the controller's next range written
// through the driver's setters, the acquisition after a change set aside. For
// the sweep tests and the benchmark.
#ifndef TESTS_AUTO_RANGE_LOOP_H
#define TESTS_AUTO_RANGE_LOOP_H

#include <cstdint>
#include <optional>
#include <vector>

#include "TCS34725.h"
#include "auto_range.h"
#include "board.h"
#include "light_profile.h"

namespace autorange {

using monitor::Range;

constexpr uint64_t kSecondUs = 1'000'000;

// The range the driver last set.
Range range_in_force();
// The driver's lux at range r, beyond its 65535 too: the counts halved until
// its estimate fits, the estimate doubled back as often.
double lux_at(Range r, RGB rgb);
// The estimate at the ideal range for a steady light: the range of the ladder
// with the most counts whose clear channel stays within 80 % of its full
// scale (else the least saturated), its counts as the sensor makes them.
double ideal_lux(double lux);

struct Acquisition {
    uint64_t us;  // board time at the read
    Range range;
    RGB rgb;
    bool kept;  // not the first after a change, whose counts are the old range's
    bool saturated;
    double lux;
};

class Loop {
public:
    // The board's light follows profile, as the sensor integrates it over the
    // integration time in force at each conversion's end.
    explicit Loop(sim::Board& board) : board_(board) {}
    void light(const sim::LightProfile& profile);

    // The loop until board time until_us. false when an acquisition failed.
    bool run_until(uint64_t until_us);

    uint64_t now_us() const { return board_.clock().now_us(); }
    const std::vector<Acquisition>& acquisitions() const { return acquisitions_; }
    void clear() { acquisitions_.clear(); }
    // Range changes decided at acquisitions from from_us to to_us.
    int changes_between(uint64_t from_us, uint64_t to_us) const;
    // After a change of light at step_us, held until end_us: the first kept
    // acquisition of the range then held to the end, read two integration
    // times after the step (its conversion saw only the new light), if any.
    std::optional<std::size_t> settled(uint64_t step_us, uint64_t end_us) const;

private:
    sim::Board& board_;
    sim::LightProfile profile_{0};
    std::vector<Acquisition> acquisitions_;
    bool changed_ = false;
};

}  // namespace autorange

#endif
