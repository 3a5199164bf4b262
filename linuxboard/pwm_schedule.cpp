#include "linuxboard/pwm_schedule.h"

#include <algorithm>

namespace linuxboard {

PwmSchedule::PwmSchedule(int range, int64_t start_ns) : range_(std::max(range, 1)), period_start_(start_ns) {}

PwmStretch PwmSchedule::next(int duty, int64_t now_ns)
{
    const int64_t period = period_ns();
    if (steady_) {
        steady_ = false;
        // The grid goes on under a steady level: the next period begins at
        // its next place on it.
        if (now_ns > period_start_) {
            period_start_ += (now_ns - period_start_ + period - 1) / period * period;
        }
        if (period_start_ > now_ns) {
            return {steady_high_, now_ns, period_start_};
        }
    }
    if (!period_begins_) {
        // The low rest of a period whose pulse came last; after a fall later
        // than the period's end the rest is whole and the grid moves.
        const int64_t rest = period_start_ + period - high_end_;
        const int64_t fall = std::max(now_ns, high_end_);
        period_start_ = now_ns > period_start_ + period ? now_ns + rest : period_start_ + period;
        period_begins_ = true;
        return {false, fall, period_start_};
    }
    return begin_period(duty, now_ns);
}

PwmStretch PwmSchedule::begin_period(int duty, int64_t now_ns)
{
    const int64_t period = period_ns();
    const int64_t high_ns = std::clamp<int64_t>(duty, 0, range_) * kStepNs;
    if (high_ns == 0 || high_ns == period) {
        steady_ = true;
        steady_high_ = high_ns == period;
        return {steady_high_, period_start_, PwmStretch::kNeverNs, true};
    }
    // The pulse is as long as the duty asks from when it really begins. One
    // that no longer fits into its period begins the period itself.
    if (now_ns > period_start_ + period - high_ns) {
        period_start_ = now_ns;
    }
    const int64_t rise = std::max(now_ns, period_start_);
    high_end_ = rise + high_ns;
    period_begins_ = false;
    return {true, rise, high_end_};
}

}  // namespace linuxboard
