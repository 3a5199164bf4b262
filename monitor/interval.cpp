#include "interval.h"

#include "estimates.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cmath>

namespace monitor {

unsigned full_scale(unsigned cycles)
{
    return std::min(1024u * cycles, 65535u);
}

bool saturated(const Counts& c, unsigned cycles)
{
    const unsigned limit = full_scale(cycles);
    return c.clear >= limit || c.red >= limit || c.green >= limit || c.blue >= limit;
}

std::optional<std::int64_t> parse_interval_ms(const char* value)
{
    // strtod would take leading blanks, a sign, hex, inf and nan.
    if (!(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '.') ||
        std::strpbrk(value, "xXnN") != nullptr) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    if (errno != 0 || *end != '\0' || !(seconds >= 0.2 && seconds <= 86400.0)) {
        return std::nullopt;
    }
    return std::llround(seconds * 1000.0);
}

IntervalAccumulator::IntervalAccumulator(std::int64_t interval_ms) : interval_ms_(interval_ms) {}

void IntervalAccumulator::Gathered::add(const Acquisition& a)
{
    ++samples;
    sum[0] += a.counts.clear;
    sum[1] += a.counts.red;
    sum[2] += a.counts.green;
    sum[3] += a.counts.blue;
    saturated = saturated || monitor::saturated(a.counts, a.cycles);
    interrupt = interrupt || a.interrupt;
    gain = a.gain;
    cycles = a.cycles;
}

void IntervalAccumulator::Gathered::add(const Gathered& g)
{
    if (g.samples == 0) {
        return;
    }
    samples += g.samples;
    for (int n = 0; n < 4; ++n) {
        sum[n] += g.sum[n];
    }
    saturated = saturated || g.saturated;
    interrupt = interrupt || g.interrupt;
    gain = g.gain;
    cycles = g.cycles;
}

std::optional<Interval> IntervalAccumulator::add(const Acquisition& a, std::int64_t now_ms)
{
    if (!open_) {
        open_ = true;
        current_ = Interval{};
        kept_ = Gathered{};
        held_ = Gathered{};
        if (interval_ms_ > 0) {
            // Floor division: the multiple of the interval at or before the time.
            std::int64_t k = a.time_ms / interval_ms_;
            if (a.time_ms % interval_ms_ != 0 && a.time_ms < 0) {
                --k;
            }
            start_ms_ = k * interval_ms_;
            current_.end_ms = start_ms_ + interval_ms_;
        } else {
            start_ms_ = a.time_ms;
            current_.end_ms = a.time_ms;
        }
    }
    switch (a.outcome) {
    case Outcome::Failed:
        ++current_.failed;
        break;
    case Outcome::Stale:
        current_.dropped += forget() + 1;
        break;
    case Outcome::Unverified:
        held_.add(a);
        break;
    case Outcome::Ok:
        // Found intact after it, the sensor held its configuration since the
        // last time it was found so: what was held is good too.
        kept_.add(held_);
        held_ = Gathered{};
        kept_.add(a);
        break;
    }
    // Closed once its end has passed, or when the clock went back before its
    // start (a wall clock set back), so that no interval waits for hours.
    if (interval_ms_ == 0 || now_ms >= current_.end_ms || now_ms < start_ms_) {
        return close();
    }
    return std::nullopt;
}

unsigned IntervalAccumulator::forget()
{
    const unsigned forgotten = kept_.samples + held_.samples;
    kept_ = Gathered{};
    held_ = Gathered{};
    return forgotten;
}

void IntervalAccumulator::drop()
{
    if (open_) {
        current_.dropped += forget();
    }
}

void IntervalAccumulator::cut()
{
    if (open_) {
        current_.cut += forget();
    }
}

std::optional<Interval> IntervalAccumulator::close()
{
    open_ = false;
    Interval done = current_;
    done.unverified = held_.samples;
    done.samples = kept_.samples;
    if (done.samples > 0) {
        done.clear = kept_.sum[0] / done.samples;
        done.red = kept_.sum[1] / done.samples;
        done.green = kept_.sum[2] / done.samples;
        done.blue = kept_.sum[3] / done.samples;
        done.saturated = kept_.saturated;
        done.interrupt = kept_.interrupt;
        done.gain = kept_.gain;
        done.cycles = kept_.cycles;
    }
    return done;
}

Counts rounded_means(const Interval& interval)
{
    auto count = [](double mean) {
        return static_cast<std::uint16_t>(std::clamp(std::lround(mean), 0L, 65535L));
    };
    return {count(interval.clear), count(interval.red), count(interval.green), count(interval.blue)};
}

Record make_record(const Interval& interval, std::uint16_t cct_k, std::uint32_t rgb888)
{
    Record r;
    r.time_ms = interval.end_ms;
    // To one decimal, as the formats write them, so that every user of the
    // record sees the same value.
    auto tenth = [](double v) { return std::round(v * 10.0) / 10.0; };
    r.clear = tenth(interval.clear);
    r.red = tenth(interval.red);
    r.green = tenth(interval.green);
    r.blue = tenth(interval.blue);
    r.samples = interval.samples;
    r.saturated = interval.saturated;
    if (!interval.saturated) {
        r.illuminance_lx = shown_illuminance(illuminance_lx(interval.clear, interval.red, interval.green,
                                                            interval.blue, interval.gain, interval.cycles));
        if (color_temperature_is_valid(rounded_means(interval))) {
            r.cct_k = cct_k;
        }
    }
    r.gain = interval.gain;
    r.integration_ms = interval.cycles * 24 / 10.0;
    r.interrupt = interval.interrupt;
    r.rgb888 = rgb888;
    return r;
}

}  // namespace monitor
