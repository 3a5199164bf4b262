// The records' estimates from an interval's mean counts: the illuminance by
// the driver's formula (its coefficients, infrared estimate and counts per
// lux) carried out in full precision, and the check that tells the driver's
// colour temperature from its clamps.
#ifndef MONITOR_ESTIMATES_H
#define MONITOR_ESTIMATES_H

#include <cstdint>
#include <optional>

#include "counts.h"

namespace monitor {

// Lux of mean counts taken at gain (1, 4, 16, 60) and cycles of 2.4 ms: the
// driver's formula without its 16-bit results, so that neither a few lux
// nor more than 65,535 lose their value; never below 0.
double illuminance_lx(double clear, double red, double green, double blue, unsigned gain, unsigned cycles);

// An illuminance as the records show it: three significant digits, and at
// least whole lux (0.0512, 5.12, 51.2, 512, 5123). The counts carry about
// that much: one count is a few thousandths of the value at the ranges the
// monitor measures at.
double shown_illuminance(double lux);

// Whether the driver's colour temperature of these counts is a value in
// kelvin, rather than one of its limits: darkness (0/0, which it gives as
// 0), no red left beside some blue (infinite, 65535), or more than its
// 16 bits hold (which it gives as their low bits).
bool color_temperature_is_valid(const Counts& rounded);

}  // namespace monitor

#endif
