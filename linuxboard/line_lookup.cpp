/*
 * Resolves a wanted line to a chip path and an offset by searching descriptions in memory, and
 * words the reason when it cannot. find_line takes one of two ways, by chip and offset or by name,
 * and each failure carries its errno and its message together. Once two lines are located,
 * shared_line tells whether they are the same one.
 */
#include "linuxboard/line_lookup.h"

#include <cerrno>

#include "linuxboard/report.h"

namespace linuxboard {
namespace {

// Gives "path [label]" for each chip, with a comma between neighbours; no chips give an empty
// string.
std::string chip_list(const std::vector<ChipDescription>& chips)
{
    std::string list;
    for (const auto& chip : chips) {
        if (!list.empty()) {
            list += ", ";
        }
        list += chip.path + " [" + chip.label + "]";
    }
    return list;
}

// For a line that is absent from what could be read, hence the fixed ENOENT; a chip that failed to
// open or read keeps its own errno instead.
LookupFailure not_found(const WantedLine& line, const std::string& reason)
{
    return {ENOENT, "cannot find GPIO line " + describe(line) + ": " + reason};
}

// A chip that cannot be opened or read.
std::string chip_failure(const std::string& path, int err)
{
    std::string hint;
    if (err == EACCES || err == EPERM) {
        hint = "the user needs to be in the gpio group";
    } else if (err == ENOENT) {
        hint = "no such GPIO chip";
    }
    return failure("cannot open GPIO chip " + printable(path), err, hint);
}

}  // namespace

std::variant<LineLocation, LookupFailure> find_line(const WantedLine& line, const std::vector<ChipDescription>& chips,
                                                    const std::vector<UnreadableChip>& unreadable)
{
    if (const auto* at = std::get_if<LineAtOffset>(&line)) {
        // The unreadable chips come first, so a chip that exists but is denied reports its own
        // errno and not "no GPIO chip".
        for (const auto& chip : unreadable) {
            // Paths are compared as text here, so the wanted path must be spelt as in the
            // descriptions.
            if (chip.path == at->chip_path) {
                return LookupFailure{chip.err, "cannot find GPIO line " + describe(line) + ": " +
                                                   chip_failure(chip.path, chip.err)};
            }
        }
        for (const auto& chip : chips) {
            if (chip.path != at->chip_path) {
                continue;
            }
            // Offsets count from zero: with 54 names, 53 is the last that is found and 54 gets the
            // message below.
            if (at->offset < chip.line_names.size()) {
                return LineLocation{chip.path, at->offset};
            }
            return not_found(line, printable(chip.path) + " [" + chip.label + "] has " +
                                       std::to_string(chip.line_names.size()) + " lines");
        }
        return not_found(line, "no GPIO chip " + printable(at->chip_path));
    }

    const std::string& name = std::get<LineByName>(line).name;
    for (const auto& chip : chips) {
        for (std::size_t offset = 0; offset < chip.line_names.size(); ++offset) {
            // An unnamed line reports "": it is found by chip and offset only.
            if (!name.empty() && chip.line_names[offset] == name) {
                return LineLocation{chip.path, static_cast<uint32_t>(offset)};
            }
        }
    }
    // Reached only when no readable chip has the name, so an unreadable chip does not get in the
    // way of a line found elsewhere.
    if (!unreadable.empty()) {
        const auto& first = unreadable.front();
        return LookupFailure{first.err, "cannot find GPIO line " + name + ": " + chip_failure(first.path, first.err)};
    }
    // Nothing was unreadable either at this point, so there was no chip to search, and a list of
    // searched chips would be empty.
    if (chips.empty()) {
        return not_found(line, "no GPIO chips in /dev");
    }
    return not_found(line, "no line of that name on any chip (searched " + chip_list(chips) + ")");
}

std::string describe(const WantedLine& line, const LineLocation& where)
{
    // Such a line already says where it is; the suffix would repeat it.
    if (std::holds_alternative<LineAtOffset>(line)) {
        return describe(line);
    }
    return describe(line) + " (" + where.chip_path + ":" + std::to_string(where.offset) + ")";
}

std::optional<std::string> shared_line(const WantedLine& interrupt, const LineLocation& interrupt_at,
                                       const WantedLine& light, const LineLocation& light_at,
                                       const SameChip& same_chip)
{
    // Offsets are compared first, so same_chip is called only when they match: offset 17 on two
    // different chips is still two lines.
    if (interrupt_at.offset != light_at.offset || !same_chip(interrupt_at.chip_path, light_at.chip_path)) {
        return std::nullopt;
    }
    return one_line_for_both(describe(interrupt, interrupt_at), describe(light, light_at));
}

}  // namespace linuxboard
