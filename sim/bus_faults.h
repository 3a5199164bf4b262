// Injected failures of I2C transfers: faults aimed at exactly the transfers a
// predicate picks out, a count of next transfers, and a seeded share of
// transfers within a window of board time.
#ifndef SIM_BUS_FAULTS_H
#define SIM_BUS_FAULTS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "i2c_transfer.h"

namespace sim {

class BusFaults {
public:
    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

    // Fails the matching transfers from the from_match-th one (counting from
    // 1) on, count of them (kForever: all that follow).
    struct Aimed {
        TransferMatch match;
        uint64_t from_match = 1;
        uint64_t count = 1;
        BusError error = BusError::NoDevice;
    };

    void aim(const Aimed& fault);
    // The next n transfers fail.
    void fail_next(int n, BusError error = BusError::NoDevice);
    // Every transfer fails with probability rate while board time is in
    // [from_ms, until_ms); the pattern depends only on the seed.
    void set_rate(double rate, uint32_t seed, uint64_t from_ms = 0, std::optional<uint64_t> until_ms = std::nullopt,
                  BusError error = BusError::NoDevice);
    // No more injected failures.
    void clear();

    // How transfer, made at board time now_ms, fails, or nothing if it goes
    // through. Asks the aimed faults first (each counts every transfer its
    // predicate matches, whether or not another fault fails it), then the
    // next-n count, then the rate.
    std::optional<BusError> check(const Transfer& transfer, uint64_t now_ms);

private:
    struct AimedState {
        Aimed fault;
        uint64_t matched = 0;
    };

    std::vector<AimedState> aimed_;
    int next_ = 0;
    BusError next_error_ = BusError::NoDevice;
    double rate_ = 0.0;
    uint64_t rate_from_ms_ = 0;
    std::optional<uint64_t> rate_until_ms_;
    BusError rate_error_ = BusError::NoDevice;
    std::mt19937 rng_;
};

}  // namespace sim

#endif
