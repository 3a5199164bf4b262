// The board's time: the monotonic clock, which no change of the wall clock
// moves.
#ifndef LINUXBOARD_CLOCK_H
#define LINUXBOARD_CLOCK_H

#include <cstdint>

namespace linuxboard {

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

// Sleeps until CLOCK_MONOTONIC reaches deadline_ns (an absolute time, so
// that successive deadlines do not drift); a signal does not cut it short.
void sleep_until_ns(int64_t deadline_ns);

// The library's millisecond wait: one relative sleep on CLOCK_MONOTONIC,
// which ends early when a signal handler runs.
void sleep_ms(unsigned int ms);

}  // namespace linuxboard

#endif
