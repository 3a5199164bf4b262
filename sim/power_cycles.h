// When the simulated sensor loses its power: at a board time, then again
// every period after it (a flaky supply), and at a chosen library call (to
// land a reset between two chosen transfers).
#ifndef SIM_POWER_CYCLES_H
#define SIM_POWER_CYCLES_H

#include <cstdint>
#include <optional>

namespace sim {

class PowerCycles {
public:
    PowerCycles() = default;
    // The first timed reset at at_ms (or, without it, one period in), then
    // one every every_ms; at_call: one more at that library call.
    PowerCycles(std::optional<uint64_t> at_ms, std::optional<uint64_t> every_ms, std::optional<uint64_t> at_call);

    // At library call number call, made at board time now_us: the board time
    // in us at which the sensor was last power-cycled since the call before,
    // if it was. Resets that fell in one wait count as the last of them.
    std::optional<uint64_t> due(uint64_t call, uint64_t now_us);

private:
    std::optional<uint64_t> next_ms_;
    std::optional<uint64_t> every_ms_;
    std::optional<uint64_t> at_call_;
};

}  // namespace sim

#endif
