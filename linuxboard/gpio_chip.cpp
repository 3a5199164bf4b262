/*
 * Turns the chip nodes in a directory into plain descriptions that a lookup can search without
 * touching the kernel again. scan_chips drives the rest: chip_paths fixes the order, and read_chip
 * answers with either a description or an errno, which decides the list a chip goes to. One bad
 * chip therefore does not stop the scan.
 */
#include "linuxboard/gpio_chip.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace linuxboard {
namespace {

// The kernel's fixed-size name fields need not end in a zero.
std::string from_field(const char* field, std::size_t size)
{
    // strnlen stops at the first zero or at size, so a name that fills its field is kept whole and
    // nothing past it is read.
    return std::string(field, strnlen(field, size));
}

}  // namespace

std::vector<std::string> chip_paths(const std::string& dev_dir)
{
    std::vector<std::pair<unsigned long, std::string>> found;
    // A directory that cannot be opened gives an empty list, not an error.
    if (DIR* dir = ::opendir(dev_dir.c_str())) {
        const std::string prefix = "gpiochip";
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // At least one digit must follow the prefix, and nothing else: "gpiochip" and
            // "gpiochip0x" are skipped, "gpiochip12" is kept with the sort key 12.
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
                continue;
            }
            found.emplace_back(std::strtoul(name.c_str() + prefix.size(), nullptr, 10), dev_dir + "/" + name);
        }
        ::closedir(dir);
    }
    // By number: gpiochip10 comes after gpiochip2.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& entry : found) {
        paths.push_back(std::move(entry.second));
    }
    return paths;
}

UniqueFd open_chip(const std::string& path)
{
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

std::variant<ChipDescription, int> read_chip(const std::string& path)
{
    const UniqueFd chip = open_chip(path);
    if (!chip.valid()) {
        return errno;
    }
    gpiochip_info info{};
    if (::ioctl(chip.get(), GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        // The result takes errno's value before chip is destroyed, so clean-up cannot change it.
        return errno;
    }
    ChipDescription description;
    description.path = path;
    description.label = from_field(info.label, sizeof info.label);
    // Every offset gets an entry, named or not, because find_line uses the index in line_names as
    // the line's offset.
    for (uint32_t offset = 0; offset < info.lines; ++offset) {
        gpio_v2_line_info line{};
        line.offset = offset;
        if (::ioctl(chip.get(), GPIO_V2_GET_LINEINFO_IOCTL, &line) < 0) {
            // One failed line gives up the whole chip, since a shorter list would pass for a chip
            // with fewer lines.
            return errno;
        }
        description.line_names.push_back(from_field(line.name, sizeof line.name));
    }
    return description;
}

ChipScan scan_chips()
{
    ChipScan scan;
    for (const auto& path : chip_paths()) {
        auto read = read_chip(path);
        if (auto* chip = std::get_if<ChipDescription>(&read)) {
            scan.chips.push_back(std::move(*chip));
        } else {
            scan.unreadable.push_back({path, std::get<int>(read)});
        }
    }
    return scan;
}

}  // namespace linuxboard
