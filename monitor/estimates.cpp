#include "estimates.h"

#include <algorithm>
#include <cmath>

namespace monitor {
namespace {

// The driver's constants.
constexpr double kRedCoefficient = 0.136;
constexpr double kBlueCoefficient = -0.444;
constexpr double kDeviceFactor = 310.0;  // counts per lux at 1 ms and 1x, times 310
constexpr double kCycleMs = 2.4;
constexpr double kCctSlope = 3810.0;
constexpr double kCctOffset = 1391.0;

}  // namespace

double illuminance_lx(double clear, double red, double green, double blue, unsigned gain, unsigned cycles)
{
    // What the colour channels count beyond the clear one is infrared.
    const double ir = std::max(0.0, (red + green + blue - clear) / 2.0);
    const double counts_per_lux = cycles * kCycleMs * gain / kDeviceFactor;
    if (counts_per_lux <= 0) {
        return 0;
    }
    const double lux =
        (kRedCoefficient * (red - ir) + (green - ir) + kBlueCoefficient * (blue - ir)) / counts_per_lux;
    return std::max(0.0, lux);
}

double shown_illuminance(double lux)
{
    if (!(lux > 0)) {
        return 0;
    }
    if (lux >= 1000) {
        return std::round(lux);
    }
    const int decimals = 2 - static_cast<int>(std::floor(std::log10(lux)));
    const double scale = std::pow(10.0, decimals);
    return std::round(lux * scale) / scale;
}

bool color_temperature_is_valid(const Counts& c)
{
    // The driver's own arithmetic: the infrared estimate in whole counts and
    // the compensated counts modulo 2^16.
    const unsigned sum = static_cast<unsigned>(c.red) + c.green + c.blue;
    const std::uint16_t ir = sum > c.clear ? static_cast<std::uint16_t>((sum - c.clear) / 2) : 0;
    const std::uint16_t r = static_cast<std::uint16_t>(c.red - ir);
    const std::uint16_t b = static_cast<std::uint16_t>(c.blue - ir);
    if (r == 0) {
        return false;  // 0/0 in darkness, or infinite
    }
    const double kelvin = kCctSlope * b / r + kCctOffset;
    return kelvin < 65535.0;
}

}  // namespace monitor
