/*
 * Drives the sensor driver through repeated reads in which each result picks the range for the
 * next, and keeps a log of them that the later queries search. The driver's globals hold the range
 * in force, so a change made through its setters shows up at the next read. The light is averaged
 * over the sensor's own integration window. The log stays in time order, which the searches for
 * changes and for settling rely on.
 */
#include "auto_range_loop.h"

#include <algorithm>
#include <cmath>

namespace autorange {

using monitor::Counts;

namespace {

TCS34725Gain_t gain_code(unsigned gain)
{
    switch (gain) {
    case 4: return TCS34725_GAIN_4X;
    case 16: return TCS34725_GAIN_16X;
    case 60: return TCS34725_GAIN_60X;
    default: return TCS34725_GAIN_1X;
    }
}

}  // namespace

Range range_in_force()
{
    // The low two bits of the gain code index the table, and ATIME counts down from 256: 0xC0
    // gives 64 cycles, 0x00 gives 256.
    static const unsigned gains[] = {1, 4, 16, 60};
    return {gains[Gain_t & 3], 256u - (IntegrationTime_t & 0xFF)};
}

double lux_at(Range r, RGB rgb)
{
    const TCS34725Gain_t gain = Gain_t;
    const TCS34725IntegrationTime_t time = IntegrationTime_t;
    // The driver's estimate reads its range from these globals, so they are lent to r and put back
    // before returning; the sensor's registers are not written here.
    Gain_t = gain_code(r.gain);
    IntegrationTime_t = static_cast<TCS34725IntegrationTime_t>(monitor::atime(r));
    double scale = 1;
    uint16_t lux = TCS34725_Get_Lux(rgb);
    while (lux == 0xFFFF) {
        rgb = {static_cast<uint16_t>(rgb.R / 2), static_cast<uint16_t>(rgb.G / 2), static_cast<uint16_t>(rgb.B / 2),
               static_cast<uint16_t>(rgb.C / 2)};
        // An estimate that fits at 30000 after two halvings returns 120000.
        scale *= 2;
        lux = TCS34725_Get_Lux(rgb);
    }
    Gain_t = gain;
    IntegrationTime_t = time;
    return lux * scale;
}

double ideal_lux(double lux)
{
    const sim::Channels light = sim::lux_equivalent(lux);
    double best_rank = -1e18;
    double best_lux = 0;
    for (unsigned gain : monitor::kGains) {
        for (unsigned cycles : monitor::kCycles) {
            const Range r{gain, cycles};
            auto count = [&](double per_cycle) { return std::floor(per_cycle * gain * cycles); };
            const double clear = count(light.clear);
            const double fs = monitor::full_scale(r);
            // Any count within 80 % ranks at zero or above, so it beats every fuller range, whose
            // rank is negative.
            const double rank = clear <= 0.8 * fs ? clear : clear < fs ? -fs / clear : -1e9;
            if (rank <= best_rank) {
                continue;
            }
            best_rank = rank;
            best_lux = lux_at(r, {static_cast<uint16_t>(count(light.red)), static_cast<uint16_t>(count(light.green)),
                                  static_cast<uint16_t>(count(light.blue)), static_cast<uint16_t>(clear)});
        }
    }
    return best_lux;
}

void Loop::light(const sim::LightProfile& profile)
{
    profile_ = profile;
    // The source captures this loop, which must stay in place while the board uses it. ATIME is
    // read at each call, so a new integration time takes effect at once: 64 cycles average the
    // last 153600 us.
    board_.scene().set_source([this](uint64_t us) {
        const auto window = static_cast<uint64_t>(
            sim::Tcs34725Model::cycles(board_.sensor().reg(sim::Tcs34725Model::kAtime)) * sim::Tcs34725Model::kCycleUs);
        // Near time zero the window is cut short, as the unsigned subtraction would wrap.
        return profile_.mean_over(us > window ? us - window : 0, us);
    });
}

bool Loop::run_until(uint64_t until_us)
{
    while (now_us() < until_us) {
        const uint64_t at = now_us();
        const Range range = range_in_force();
        const RGB rgb = TCS34725_Get_RGBData();
        if (TCS34725_Get_Reading_Status() != TCS34725_READING_OK) {
            return false;
        }
        const Counts counts{rgb.C, rgb.R, rgb.G, rgb.B};
        acquisitions_.push_back({at, range, rgb, !changed_, monitor::saturated(counts, range), lux_at(range, rgb)});
        if (changed_) {
            // The flag is a member, so a change made at the end of one run still marks the first
            // acquisition of the next.
            changed_ = false;
            continue;  // the old range's counts tell nothing of the new one
        }
        const Range next = monitor::next_range(counts, range);
        if (next.gain != range.gain) {
            TCS34725_Set_Gain(gain_code(next.gain));
            changed_ = true;
        }
        if (next.cycles != range.cycles) {
            TCS34725_Set_Integration_Time(static_cast<TCS34725IntegrationTime_t>(monitor::atime(next)));
            changed_ = true;
        }
    }
    return true;
}

int Loop::changes_between(uint64_t from_us, uint64_t to_us) const
{
    int changes = 0;
    // A change counts at the first acquisition on the new range, even if its predecessor came
    // before from_us.
    for (std::size_t n = 1; n < acquisitions_.size(); ++n) {
        const uint64_t at = acquisitions_[n].us;
        if (at >= from_us && at < to_us && acquisitions_[n].range != acquisitions_[n - 1].range) {
            ++changes;
        }
    }
    return changes;
}

std::optional<std::size_t> Loop::settled(uint64_t step_us, uint64_t end_us) const
{
    std::size_t begin = 0;
    while (begin < acquisitions_.size() && acquisitions_[begin].us <= step_us) {
        ++begin;
    }
    std::size_t end = begin;
    while (end < acquisitions_.size() && acquisitions_[end].us < end_us) {
        ++end;
    }
    if (end == begin) {
        return std::nullopt;
    }
    const Range final_range = acquisitions_[end - 1].range;
    std::size_t first = end - 1;
    // Walks back from the last acquisition to where its range began, so an earlier spell on the
    // same range does not count.
    while (first > begin && acquisitions_[first - 1].range == final_range) {
        --first;
    }
    const auto window_us = static_cast<uint64_t>(monitor::integration_ms(final_range) * 1000);
    while (first < end && (!acquisitions_[first].kept || acquisitions_[first].us < step_us + 2 * window_us)) {
        ++first;
    }
    if (first == end) {
        return std::nullopt;
    }
    return first;
}

}  // namespace autorange
