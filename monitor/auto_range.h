// Automatic range: the gain and integration time that keep the sensor's
// counts well inside its full scale, from the last counts and the range in
// force. A pure function: the caller applies the range it returns.
#ifndef MONITOR_AUTO_RANGE_H
#define MONITOR_AUTO_RANGE_H

#include <array>
#include <cstdint>

#include "counts.h"

namespace monitor {

// A range of the sensor: its analog gain and its integration time in cycles
// of 2.4 ms (ATIME = 256 - cycles).
struct Range {
    unsigned gain = 60;
    unsigned cycles = 64;
};

inline bool operator==(Range a, Range b) { return a.gain == b.gain && a.cycles == b.cycles; }
inline bool operator!=(Range a, Range b) { return !(a == b); }

// The gains the sensor has, and the integration times the controller chooses
// among: the six settings (2.4 ms to 614.4 ms) that the driver's acquisition
// waits for.
inline constexpr std::array<unsigned, 4> kGains{1, 4, 16, 60};
inline constexpr std::array<unsigned, 6> kCycles{1, 10, 21, 43, 64, 256};

// The range a saturated reading steps down to: the least sensitive gain and
// a short integration, so that the next acquisition comes quickly and tells
// how bright the light is. 24 ms, not 2.4: a window of 2.4 periods of a
// lamp's 100 Hz flicker sees its mean within about 7 %, where 2.4 ms could
// catch it at its darkest again and again.
inline constexpr Range kProbeRange{1, 10};
// The most sensitive range: where darkness is measured.
inline constexpr Range kMostSensitive{60, 256};

// The target window of the largest channel, in shares of the full scale.
// Outside it the range changes; a new range is chosen so that the light seen
// now would fill at most kChooseFill of it. Each step between ranges is a
// factor of about 4, so a steady light lands between about 15 % and 60 %,
// well inside the window: it never switches back.
inline constexpr double kLowFill = 0.10;
inline constexpr double kHighFill = 0.80;
inline constexpr double kChooseFill = 0.60;

double integration_ms(Range r);
// ATIME register value for the range's integration time.
std::uint8_t atime(Range r);
// The count every channel stops at: 1024 a cycle, at most 65535.
unsigned full_scale(Range r);

// Some channel is at the full scale of the range.
bool saturated(const Counts& counts, Range r);

// The range for the next acquisition, given the counts of the last one taken
// at range in_force. The same range while the largest channel stays inside
// the window (but for kProbeRange, which is left at once); from saturation, kProbeRange at once (kProbeRange itself stays
// where it is: there is no less sensitive range); otherwise the range with
// the most counts (the finest resolution) that the light seen now fills to at
// most kChooseFill, the shorter integration on a tie; from darkness (all
// counts 0), kMostSensitive. A range_in_force that is no range of the ladder
// (another program's setting) is treated the same way.
Range next_range(const Counts& counts, Range in_force);

}  // namespace monitor

#endif
