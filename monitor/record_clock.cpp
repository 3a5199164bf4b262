/*
 * Gives record times in milliseconds, either passing the wall clock through or adding up millis()
 * steps from a starting wall time.
 */
#include "record_clock.h"

#include <time.h>

namespace monitor {

std::int64_t wall_clock_ms()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

RecordClock::RecordClock(bool board_time, std::int64_t wall_ms, std::uint32_t millis)
    : board_time_(board_time), board_ms_(wall_ms), last_millis_(millis)
{
}

std::int64_t RecordClock::now(std::int64_t wall_ms, std::uint32_t millis)
{
    if (!board_time_) {
        return wall_ms;
    }
    // The unsigned difference stays right across the wrap of millis().
    board_ms_ += static_cast<std::uint32_t>(millis - last_millis_);
    // The next step counts from here: from 4294967290 to 4 adds 10 ms.
    last_millis_ = millis;
    return board_ms_;
}

}  // namespace monitor
