// Time base of the simulated board.
#ifndef SIM_CLOCK_H
#define SIM_CLOCK_H

#include <chrono>
#include <cstdint>

namespace sim {

class Clock {
public:
    virtual ~Clock() = default;
    // Board time in microseconds since the board was made.
    virtual uint64_t now_us() const = 0;
    // The library's millisecond wait.
    virtual void sleep_ms(unsigned int ms) = 0;
    // Whether board time keeps pace with the wall clock.
    virtual bool keeps_wall_time() const { return false; }
};

// Moves only when the program waits: tests run at full speed and see the
// same times on every run.
class VirtualClock : public Clock {
public:
    uint64_t now_us() const override { return now_us_; }
    void sleep_ms(unsigned int ms) override { now_us_ += uint64_t{ms} * 1000; }
    void advance_us(uint64_t us) { now_us_ += us; }

private:
    uint64_t now_us_ = 0;
};

// Wall-clock time, optionally sped up by a scale factor. A wait really
// sleeps and, like the library's, returns early when a signal arrives.
class RealClock : public Clock {
public:
    explicit RealClock(double scale = 1.0);
    uint64_t now_us() const override;
    void sleep_ms(unsigned int ms) override;
    bool keeps_wall_time() const override { return scale_ == 1.0; }

private:
    std::chrono::steady_clock::time_point start_;
    double scale_;
};

}  // namespace sim

#endif
