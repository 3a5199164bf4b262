#include "monitor/notify.h"

#ifdef TCS34725_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace monitor {

#ifdef TCS34725_HAVE_LIBSYSTEMD
namespace {

using Clock = std::chrono::steady_clock;

// The watchdog's period, asked once; zero when systemd set none.
std::chrono::microseconds watchdog_period()
{
    static const std::chrono::microseconds period = [] {
        std::uint64_t usec = 0;
        return sd_watchdog_enabled(0, &usec) > 0 ? std::chrono::microseconds(usec) : std::chrono::microseconds(0);
    }();
    return period;
}

}  // namespace

bool notify_wanted()
{
    static const bool wanted = std::getenv("NOTIFY_SOCKET") != nullptr;
    return wanted;
}

void notify_ready() { sd_notify(0, "READY=1"); }

void notify_status(const std::string& line) { sd_notify(0, ("STATUS=" + line).c_str()); }

void notify_watchdog()
{
    const auto period = watchdog_period();
    if (period.count() == 0) {
        return;
    }
    static Clock::time_point last{};
    const auto now = Clock::now();
    if (last == Clock::time_point{} || now - last >= period / 4) {
        last = now;
        sd_notify(0, "WATCHDOG=1");
    }
}

void notify_stopping() { sd_notify(0, "STOPPING=1"); }

#else

bool notify_wanted() { return false; }
void notify_ready() {}
void notify_status(const std::string&) {}
void notify_watchdog() {}
void notify_stopping() {}

#endif

}  // namespace monitor
