#include "bus_faults.h"

namespace sim {

void BusFaults::aim(const Aimed& fault)
{
    aimed_.push_back({fault, 0});
}

void BusFaults::fail_next(int n, BusError error)
{
    next_ = n;
    next_error_ = error;
}

void BusFaults::set_rate(double rate, uint32_t seed, uint64_t from_ms, std::optional<uint64_t> until_ms,
                         BusError error)
{
    rate_ = rate;
    rng_.seed(seed);
    rate_from_ms_ = from_ms;
    rate_until_ms_ = until_ms;
    rate_error_ = error;
}

void BusFaults::clear()
{
    aimed_.clear();
    next_ = 0;
    rate_ = 0.0;
}

std::optional<BusError> BusFaults::check(const Transfer& transfer, uint64_t now_ms)
{
    std::optional<BusError> failure;
    for (AimedState& state : aimed_) {
        if (!state.fault.match.matches(transfer)) {
            continue;
        }
        const uint64_t n = ++state.matched;
        const uint64_t from = state.fault.from_match;
        const bool in_run = n >= from && (state.fault.count == kForever || n - from < state.fault.count);
        if (in_run && !failure) {
            failure = state.fault.error;
        }
    }
    if (failure) {
        return failure;
    }
    if (next_ > 0) {
        --next_;
        return next_error_;
    }
    if (rate_ > 0 && now_ms >= rate_from_ms_ && (!rate_until_ms_ || now_ms < *rate_until_ms_)) {
        const double draw = static_cast<double>(rng_()) / 4294967296.0;
        if (draw < rate_) {
            return rate_error_;
        }
    }
    return std::nullopt;
}

}  // namespace sim
