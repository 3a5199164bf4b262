#include "clock.h"

#include <cerrno>
#include <time.h>

namespace sim {

RealClock::RealClock(double scale) : start_(std::chrono::steady_clock::now()), scale_(scale) {}

uint64_t RealClock::now_us() const
{
    auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_);
    return static_cast<uint64_t>(elapsed.count() * scale_);
}

void RealClock::sleep_ms(unsigned int ms)
{
    double real_ns = ms * 1e6 / scale_;
    timespec request{};
    request.tv_sec = static_cast<time_t>(real_ns / 1e9);
    request.tv_nsec = static_cast<long>(real_ns - static_cast<double>(request.tv_sec) * 1e9);
    // One sleep, no resumption: an interrupted wait ends at the signal.
    nanosleep(&request, nullptr);
}

}  // namespace sim
