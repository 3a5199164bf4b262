// The automatic range over the sweep, on the simulated board's virtual clock:
// how long the range takes to settle after a step of light between any two
// lights of the sweep, and how often it changes in an hour of steady,
// flickering or ramping light.
//
//   auto_range_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DEV_Config.h"
#include "auto_range_loop.h"
#include "median.h"

namespace {

using autorange::kSecondUs;

constexpr uint64_t kHourUs = 3600 * kSecondUs;

// A fresh board with the driver started on it, and its loop.
std::unique_ptr<autorange::Loop> start()
{
    sim::Board& board = sim::install_board(std::make_unique<sim::Board>());
    board.set_logging(false);
    board.scene().set_reflectance({0, 0, 0, 0});
    // The device layer's greeting on standard output is no figure.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const bool started = DEV_ModuleInit() == 0 && TCS34725_Init() == 0;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    if (!started) {
        std::fprintf(stderr, "auto_range_bench: the simulated sensor did not start\n");
        std::exit(1);
    }
    return std::make_unique<autorange::Loop>(board);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main()
{
    const std::vector<double> sweep{0.01, 0.1, 1, 10, 100, 1000, 10000, 100000};

    // Every ordered pair of lights of the sweep, one step each, 10 s apart.
    std::vector<std::pair<double, double>> steps;
    for (double from : sweep) {
        for (double to : sweep) {
            if (from != to) {
                steps.push_back({from, to});
            }
        }
    }
    std::vector<double> settle_ms;
    std::vector<double> range_ms;
    double worst = 0;
    std::string worst_step;
    int steps_changes = 0;
    for (const auto& [from, to] : steps) {
        auto loop = start();
        loop->light(sim::LightProfile(from).step(10 * kSecondUs, to));
        loop->run_until(20 * kSecondUs);
        const auto first = loop->settled(10 * kSecondUs, 20 * kSecondUs);
        const double ms = first ? (loop->acquisitions()[*first].us - 10 * kSecondUs) / 1000.0 : 1e9;
        settle_ms.push_back(ms);
        // The range alone: its first kept acquisition at the range it then held.
        const auto& all = loop->acquisitions();
        std::size_t n = first ? *first : all.size() - 1;
        while (n > 0 && all[n - 1].range == all[n].range && all[n - 1].us > 10 * kSecondUs) {
            --n;
        }
        while (n < all.size() && !all[n].kept) {
            ++n;
        }
        range_ms.push_back(n < all.size() ? (all[n].us - 10 * kSecondUs) / 1000.0 : 1e9);
        steps_changes += loop->changes_between(10 * kSecondUs, 20 * kSecondUs);
        if (ms > worst) {
            worst = ms;
            char text[64];
            std::snprintf(text, sizeof text, "%g lx to %g lx", from, to);
            worst_step = text;
        }
    }
    std::printf("settling after a step, %zu steps between %zu lights from 0.01 to 100000 lx equivalent\n"
                "(the first kept acquisition read two integration times after the step, at the range then held):\n",
                steps.size(), sweep.size());
    std::printf("  median %.0f ms, 90th percentile %.0f ms, worst %.0f ms (%s)\n", median(settle_ms),
                percentile(settle_ms, 0.9), worst, worst_step.c_str());
    std::printf("  the range alone (its first kept acquisition): median %.0f ms, 90th percentile %.0f ms, worst %.0f ms\n",
                median(range_ms), percentile(range_ms, 0.9), percentile(range_ms, 1.0));
    std::printf("  range changes per step: %.2f on average\n", static_cast<double>(steps_changes) / steps.size());

    // An hour of each light, steady and with the 100 Hz flicker of a lamp on
    // 50 Hz mains at full depth; and an hour of ramps over the whole span.
    std::printf("range changes in an hour (after the first 2 s):\n");
    for (double depth : {0.0, 1.0}) {
        int most = 0;
        for (double lux : sweep) {
            auto loop = start();
            loop->light(sim::LightProfile(lux).flicker(100, depth));
            loop->run_until(kHourUs);
            most = std::max(most, loop->changes_between(2 * kSecondUs, kHourUs));
        }
        std::printf("  steady light%s: at most %d, over the %zu lights\n", depth > 0 ? ", 100 Hz flicker" : "", most,
                    sweep.size());
    }
    auto loop = start();
    sim::LightProfile ramps(0.01);
    for (int n = 0; n < 6; ++n) {
        const uint64_t t = n * 600 * kSecondUs;
        ramps.ramp(t, t + 300 * kSecondUs, 100000).ramp(t + 300 * kSecondUs, t + 600 * kSecondUs, 0.01);
    }
    loop->light(ramps);
    loop->run_until(kHourUs);
    int saturated = 0;
    for (const auto& a : loop->acquisitions()) {
        saturated += a.kept && a.saturated;
    }
    std::printf("  ramps 0.01 -> 100000 -> 0.01 lx every 10 minutes: %d changes, %d saturated of %zu acquisitions\n",
                loop->changes_between(0, kHourUs), saturated, loop->acquisitions().size());
    return 0;
}
