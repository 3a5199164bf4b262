// The records' clock: the wall clock, or on a board whose millis() runs apart
// from it (the simulator's virtual clock) the board's time counted from the
// wall-clock time at start, so that record times follow millis().
#ifndef MONITOR_RECORD_CLOCK_H
#define MONITOR_RECORD_CLOCK_H

#include <cstdint>

namespace monitor {

// CLOCK_REALTIME in milliseconds since the Unix epoch.
std::int64_t wall_clock_ms();

class RecordClock {
public:
    // board_time: follow the board's millis() from (wall_ms, millis) on.
    RecordClock(bool board_time, std::int64_t wall_ms, std::uint32_t millis);

    // The record time now, from the wall clock and the board's millis(),
    // whichever this clock follows. millis() may wrap (every 49.7 days).
    std::int64_t now(std::int64_t wall_ms, std::uint32_t millis);

    bool follows_board() const { return board_time_; }

private:
    bool board_time_;
    std::int64_t board_ms_;
    std::uint32_t last_millis_;
};

}  // namespace monitor

#endif
