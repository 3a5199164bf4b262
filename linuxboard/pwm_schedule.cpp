#include "linuxboard/pwm_schedule.h"

#include <algorithm>

namespace linuxboard {

PwmSchedule::PwmSchedule(int range, int64_t start_ns) : range_(std::max(range, 1)), period_start_(start_ns) {}

PwmStretch PwmSchedule::next(int duty, int64_t now_ns)
{
    const int64_t period = period_ns();
    if (!period_begins_) {
        // The low rest of a period whose pulse came last.
        const PwmStretch low{false, high_end_, period_start_ + period};
        period_start_ += period;
        period_begins_ = true;
        return low;
    }
    if (now_ns >= period_start_ + period) {
        period_start_ += (now_ns - period_start_) / period * period;
    }
    const int64_t high_ns = std::clamp<int64_t>(duty, 0, range_) * kStepNs;
    // The pulse is as long as the duty asks from when it really begins; one
    // that no longer fits into its period would be cut short (a runt) or run
    // into the next, so the period is then low throughout.
    const int64_t rise = std::max(now_ns, period_start_);
    const bool no_room = rise + high_ns > period_start_ + period;
    if (high_ns == 0 || high_ns == period || no_room) {
        const PwmStretch whole{high_ns == period, period_start_, period_start_ + period};
        period_start_ += period;
        return whole;
    }
    high_end_ = rise + high_ns;
    period_begins_ = false;
    return {true, rise, high_end_};
}

}  // namespace linuxboard
