#include "linuxboard/pwm_schedule.h"

#include <algorithm>

namespace linuxboard {

PwmSchedule::PwmSchedule(int range, int64_t start_ns) : range_(std::max(range, 1)), period_start_(start_ns) {}

PwmStretch PwmSchedule::next(int duty, int64_t now_ns)
{
    const int64_t period = period_ns();
    if (!period_begins_) {
        // The low rest of a period whose high part came last.
        const PwmStretch low{false, period_start_ + high_ns_, period_start_ + period};
        period_start_ += period;
        period_begins_ = true;
        return low;
    }
    if (now_ns >= period_start_ + period) {
        period_start_ += (now_ns - period_start_) / period * period;
    }
    high_ns_ = std::clamp<int64_t>(duty, 0, range_) * kStepNs;
    // A high part already over when the period is reached would be a runt
    // pulse: the period is then low throughout.
    const bool high_missed = now_ns >= period_start_ + high_ns_;
    if (high_ns_ == 0 || high_ns_ == period || high_missed) {
        const PwmStretch whole{high_ns_ == period, period_start_, period_start_ + period};
        period_start_ += period;
        return whole;
    }
    period_begins_ = false;
    return {true, period_start_, period_start_ + high_ns_};
}

}  // namespace linuxboard
