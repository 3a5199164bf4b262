#include "monitor/mqtt_pacing.h"

#include <algorithm>

namespace monitor {

std::chrono::seconds ReconnectDelay::after_failure()
{
    const std::chrono::seconds wait = next_;
    next_ = std::min(next_ * 2, kLongest);
    return wait;
}

std::chrono::seconds ReconnectDelay::after_connection(Duration lasted)
{
    if (lasted >= kWorked) {
        next_ = kFirst;
    }
    return after_failure();
}

std::uint64_t RepeatLimit::occurred(const std::string& key, Clock::time_point now)
{
    const auto it = said_.find(key);
    if (it == said_.end()) {
        said_[key] = {now, 0};
        return 1;
    }
    if (now - it->second.at < every_) {
        ++it->second.quiet;
        return 0;
    }
    const std::uint64_t count = it->second.quiet + 1;
    it->second = {now, 0};
    return count;
}

}  // namespace monitor
