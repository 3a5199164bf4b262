// Start of the simulated monitor: the board is configured from the
// environment before main runs, so the program itself cannot tell it from a
// real one.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

#include "board.h"
#include "settings.h"
#include "setup_banner.h"

namespace {

void trace_final_state()
{
    sim::Board& board = sim::board();
    board.call_log().trace_note("final state: " + board.describe_state());
}

[[maybe_unused]] const bool configured = [] {
    auto parsed = sim::parse_settings([](const char* name) { return std::getenv(name); });
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "tcs34725-monitor-sim: %s\n", error->c_str());
        std::exit(2);
    }
    const auto& settings = std::get<sim::Settings>(parsed);
    auto& board = sim::install_board(std::make_unique<sim::Board>(settings));
    // A monitor runs for days: keep no record of its calls.
    board.set_logging(false);
    if (settings.trace) {
        board.call_log().set_trace(stderr);
        // Registered after the board exists, so it runs before the board goes.
        std::atexit(trace_final_state);
    }
    char banner[200];
    std::snprintf(banner, sizeof banner,
                  "tcs34725-monitor-sim: simulated board, no hardware: TCS34725 (id 0x%02X) at I2C 0x29, "
                  "interrupt on GPIO 17, light on GPIO 18, %s clock",
                  settings.sensor_id, settings.clock == sim::ClockKind::Virtual ? "virtual" : "real");
    sim::set_setup_banner(banner);
    return true;
}();

}  // namespace
