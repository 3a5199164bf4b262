// When the light's line goes high and low: the software PWM's timing, apart
// from any thread or clock so that it can run on a made-up time base.
#ifndef LINUXBOARD_PWM_SCHEDULE_H
#define LINUXBOARD_PWM_SCHEDULE_H

#include <cstdint>

namespace linuxboard {

// A stretch of time over which the line holds one level, [start_ns, end_ns).
struct PwmStretch {
    bool high = false;
    int64_t start_ns = 0;
    int64_t end_ns = 0;
};

// Periods of range steps of 100 us each, back to back from start_ns: with duty
// d the line is high for d steps at the start of a period and low for the
// rest. Periods begin on a fixed grid, start_ns + a whole number of periods,
// so the period never drifts however late the wake-ups come; a pulse lasts
// its d steps from the moment it really began, so a late wake-up for a rising
// edge shifts that one pulse instead of shortening it, and the duty holds.
// Duty 0 is one low stretch per period and full duty one high stretch: the
// level stays steady.
class PwmSchedule {
public:
    static constexpr int64_t kStepNs = 100'000;

    // range >= 1.
    PwmSchedule(int range, int64_t start_ns);

    int range() const { return range_; }
    int64_t period_ns() const { return range_ * kStepNs; }

    // The stretch that follows the last one returned (the first: from
    // start_ns). duty, clamped to 0..range, is taken only where a period
    // begins and holds for that whole period, so a change takes effect at the
    // next period. now_ns is the current time: if it has passed the end of
    // the period about to begin, the periods missed are skipped whole; a pulse
    // begins at now_ns, and if the whole pulse no longer fits into what is
    // left of its period, the period is low throughout (no runt pulse, and no
    // pulse that runs into the next period).
    PwmStretch next(int duty, int64_t now_ns);

private:
    int64_t range_;
    int64_t period_start_;
    int64_t high_end_ = 0;         // where the current period's pulse ends
    bool period_begins_ = true;    // the next stretch opens a period
};

}  // namespace linuxboard

#endif
