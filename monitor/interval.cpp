#include "interval.h"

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

std::optional<Interval> IntervalAccumulator::add(const Acquisition& a, std::int64_t now_ms)
{
    if (!open_) {
        open_ = true;
        current_ = Interval{};
        std::fill(std::begin(sum_), std::end(sum_), 0.0);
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
        current_.dropped += current_.samples + 1;
        current_.samples = 0;
        current_.saturated = false;
        std::fill(std::begin(sum_), std::end(sum_), 0.0);
        break;
    case Outcome::Ok:
        ++current_.samples;
        sum_[0] += a.counts.clear;
        sum_[1] += a.counts.red;
        sum_[2] += a.counts.green;
        sum_[3] += a.counts.blue;
        current_.saturated = current_.saturated || saturated(a.counts, a.cycles);
        current_.gain = a.gain;
        current_.cycles = a.cycles;
        break;
    }
    current_.interrupt = a.interrupt;
    // Closed once its end has passed, or when the clock went back before its
    // start (a wall clock set back), so that no interval waits for hours.
    if (interval_ms_ == 0 || now_ms >= current_.end_ms || now_ms < start_ms_) {
        return close();
    }
    return std::nullopt;
}

void IntervalAccumulator::drop()
{
    if (open_) {
        current_.dropped += current_.samples;
        current_.samples = 0;
        current_.saturated = false;
        std::fill(std::begin(sum_), std::end(sum_), 0.0);
    }
}

void IntervalAccumulator::cut()
{
    if (open_) {
        current_.cut += current_.samples;
        current_.samples = 0;
        current_.saturated = false;
        std::fill(std::begin(sum_), std::end(sum_), 0.0);
    }
}

std::optional<Interval> IntervalAccumulator::close()
{
    open_ = false;
    Interval done = current_;
    if (done.samples > 0) {
        done.clear = sum_[0] / done.samples;
        done.red = sum_[1] / done.samples;
        done.green = sum_[2] / done.samples;
        done.blue = sum_[3] / done.samples;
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

Record make_record(const Interval& interval, double illuminance_lx, double cct_k, std::uint32_t rgb888)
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
        r.illuminance_lx = illuminance_lx;
        r.cct_k = cct_k;
    }
    r.gain = interval.gain;
    r.integration_ms = interval.cycles * 24 / 10.0;
    r.interrupt = interval.interrupt;
    r.rgb888 = rgb888;
    return r;
}

}  // namespace monitor
