// The command line: GNU-style options read with getopt_long from one table,
// the usage text and the version.
#ifndef MONITOR_OPTIONS_H
#define MONITOR_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_info.h"

namespace monitor {

enum class Format { Text, Csv, Jsonl };

struct Options {
    Format format = Format::Text;
    std::int64_t interval_ms = 0;  // 0: one record per acquisition
    std::uint64_t count = 0;       // records (or text lines) before a stop with status 0; 0: no end
    bool auto_range = false;       // --auto-range or TCS_AUTO_RANGE=1: the gain and integration time follow the light
    // --listen=[ADDRESS:]PORT: the web server's address, over TCS_HTTP_LISTEN;
    // checked where the server is made.
    std::optional<std::string> listen;
    // --withdraw: the device's discovery and availability withdrawn from the
    // MQTT broker, and the end, touching no device.
    bool withdraw = false;
};

// Either the options to run with, or the status to exit with at once, after
// the usage or version on standard output, or an error on standard error.
struct CommandLine {
    std::optional<Options> options;
    int status = 0;
};

// Reads argv as the program named `program` (messages begin with it).
CommandLine parse_command_line(int argc, char** argv, const char* program);

// The --help text, naming every setting of `settings`.
std::string usage_text(const char* program, const std::vector<Setting>& settings);

// The --version text: NAME VERSION.
std::string version_text(const char* program);

}  // namespace monitor

#endif
