/*
 * Carries time as one 64-bit nanosecond count, split into seconds and nanoseconds only at the
 * kernel calls, so a deadline is a reading of monotonic_ns plus a span.
 */
#include "linuxboard/clock.h"

#include <time.h>

#include <cerrno>

namespace linuxboard {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// ns must not be negative: 1'500'000'000 splits into 1 s and 500'000'000 ns.
timespec to_timespec(int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

}  // namespace

int64_t monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * kNsPerSecond + ts.tv_nsec;
}

void sleep_until_ns(int64_t deadline_ns)
{
    const timespec deadline = to_timespec(deadline_ns);
    // clock_nanosleep returns the error number rather than setting errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void sleep_ms(unsigned int ms)
{
    // Widened before multiplying: 5000 ms is 5'000'000'000 ns, past 32 bits.
    const timespec span = to_timespec(int64_t{ms} * 1'000'000);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

}  // namespace linuxboard
