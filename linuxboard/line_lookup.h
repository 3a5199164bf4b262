// Finding a GPIO line among the system's chips, by its name or by chip and
// offset. Pure: it works on descriptions of the chips, which the caller reads
// from the kernel (gpio_chip.h) or makes up in tests.
#ifndef LINUXBOARD_LINE_LOOKUP_H
#define LINUXBOARD_LINE_LOOKUP_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "linuxboard/settings.h"

namespace linuxboard {

// One GPIO chip as the kernel describes it.
struct ChipDescription {
    std::string path;                     // device node, e.g. /dev/gpiochip0
    std::string label;                    // the driver's label, e.g. pinctrl-bcm2835
    std::vector<std::string> line_names;  // by offset; "" for a line without a name
};

// A chip that could not be opened or read, with the errno of that failure.
struct UnreadableChip {
    std::string path;
    int err = 0;
};

// Where a line was found.
struct LineLocation {
    std::string chip_path;
    uint32_t offset = 0;
};

// Why it was not: the errno that set-up reports, and the one-line message
// (without the program name).
struct LookupFailure {
    int err = 0;
    std::string message;
};

// Looks for line among chips, given in search order. A name is looked for on
// every chip; the first chip that has it wins, and on that chip the lowest
// offset. A chip:offset names its chip by path, which must be among chips
// with more than offset lines.
//
// Failures: every message begins "cannot find GPIO line <line>: ". A line
// that is on no chip gives ENOENT and a message that lists every chip
// searched; if some chips could not be read (unreadable), the line may be on
// one of them, so the failure is the first of those instead, with its errno
// and a hint on permission denied. A chip:offset whose chip is unreadable
// fails the same way; one beyond its chip's lines gives ENOENT.
std::variant<LineLocation, LookupFailure> find_line(const WantedLine& line, const std::vector<ChipDescription>& chips,
                                                    const std::vector<UnreadableChip>& unreadable = {});

// "GPIO17 (/dev/gpiochip0:17)" for a named line, "/dev/gpiochip0:17" for one
// given by chip and offset.
std::string describe(const WantedLine& line, const LineLocation& where);

// Whether two chip paths are one chip (same_character_device, device_check.h).
using SameChip = std::function<bool(const std::string&, const std::string&)>;

// The interrupt's line and the light's, each where it is (a line given by
// chip:offset where it says): nullopt for two lines, else the message that
// they are one, the same offset on chips that same_chip finds one.
std::optional<std::string> shared_line(const WantedLine& interrupt, const LineLocation& interrupt_at,
                                       const WantedLine& light, const LineLocation& light_at,
                                       const SameChip& same_chip);

}  // namespace linuxboard

#endif
