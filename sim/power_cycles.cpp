#include "power_cycles.h"

namespace sim {

PowerCycles::PowerCycles(std::optional<uint64_t> at_ms, std::optional<uint64_t> every_ms,
                         std::optional<uint64_t> at_call)
    : next_ms_(at_ms ? at_ms : every_ms), every_ms_(every_ms), at_call_(at_call)
{
}

std::optional<uint64_t> PowerCycles::due(uint64_t call, uint64_t now_us)
{
    std::optional<uint64_t> at_us;
    if (next_ms_ && now_us >= *next_ms_ * 1000) {
        if (every_ms_ && *every_ms_ > 0) {
            const uint64_t missed = (now_us / 1000 - *next_ms_) / *every_ms_;
            at_us = (*next_ms_ + missed * *every_ms_) * 1000;
            next_ms_ = *next_ms_ + (missed + 1) * *every_ms_;
        } else {
            at_us = *next_ms_ * 1000;
            next_ms_.reset();
        }
    }
    if (at_call_ && *at_call_ == call) {
        at_us = now_us;
        at_call_.reset();
    }
    return at_us;
}

}  // namespace sim
