// When the light's line goes high and low: the software PWM's timing, apart
// from any thread or clock so that it can run on a made-up time base.
#ifndef LINUXBOARD_PWM_SCHEDULE_H
#define LINUXBOARD_PWM_SCHEDULE_H

#include <cstdint>
#include <limits>

namespace linuxboard {

// A stretch of time over which the line holds one level, [start_ns, end_ns).
// A steady stretch (duty 0 or full duty) holds until the duty changes: its
// end_ns is kNeverNs.
struct PwmStretch {
    static constexpr int64_t kNeverNs = std::numeric_limits<int64_t>::max();
    bool high = false;
    int64_t start_ns = 0;
    int64_t end_ns = 0;
    bool steady = false;
};

// Periods of range steps of 100 us each, back to back from start_ns: with duty
// d the line is high for d steps at the start of a period and low for the
// rest. Periods begin on a fixed grid, start_ns + a whole number of periods,
// so the period does not drift with the wake-ups' latency; a pulse lasts its
// d steps from the moment it really began, so a late wake-up for a rising
// edge shifts that one pulse instead of shortening it, and the duty holds.
// A wake-up too late for its stretch to fit into its period (a rise with no
// room left for the whole pulse, a fall after the period's end, or one whole
// periods late) moves the grid by its lateness instead: that one period is
// longer, its pulse and low rest whole, and no period goes by without its
// pulse. Duty 0 and full duty are one steady stretch, until the duty changes.
class PwmSchedule {
public:
    static constexpr int64_t kStepNs = 100'000;

    // range >= 1.
    PwmSchedule(int range, int64_t start_ns);

    int range() const { return range_; }
    int64_t period_ns() const { return range_ * kStepNs; }

    // The stretch that follows the last one returned (the first: from
    // start_ns), for the current time now_ns. duty, clamped to 0..range, is
    // taken only where a period begins and holds for that whole period, so a
    // change takes effect at the next period. After a steady stretch, a new
    // duty begins at the next place on the grid; until then the line holds
    // its level (the stretch returned is that level up to there).
    PwmStretch next(int duty, int64_t now_ns);

private:
    PwmStretch begin_period(int duty, int64_t now_ns);

    int64_t range_;
    int64_t period_start_;
    int64_t high_end_ = 0;         // where the current period's pulse ends
    bool period_begins_ = true;    // the next stretch opens a period
    bool steady_ = false;          // the last stretch was a steady one
    bool steady_high_ = false;     // at which level
};

}  // namespace linuxboard

#endif
