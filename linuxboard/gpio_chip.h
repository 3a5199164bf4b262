// The system's GPIO chips, read through the kernel's GPIO character device.
#ifndef LINUXBOARD_GPIO_CHIP_H
#define LINUXBOARD_GPIO_CHIP_H

#include <string>
#include <variant>
#include <vector>

#include "linuxboard/line_lookup.h"
#include "linuxboard/unique_fd.h"

namespace linuxboard {

// Device paths of the chips in dev_dir, /dev/gpiochipN, by increasing N.
std::vector<std::string> chip_paths(const std::string& dev_dir = "/dev");

// Opens a chip's device node for reading its information and requesting its
// lines; an invalid UniqueFd with errno set on failure.
UniqueFd open_chip(const std::string& path);

// The chip's label and line names, or the errno of the failure to open or
// read it.
std::variant<ChipDescription, int> read_chip(const std::string& path);

// Every chip in /dev: those that could be read, in search order, and those
// that could not.
struct ChipScan {
    std::vector<ChipDescription> chips;
    std::vector<UnreadableChip> unreadable;
};
ChipScan scan_chips();

}  // namespace linuxboard

#endif
