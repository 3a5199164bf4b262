// Finding the interrupt and light lines among GPIO chips, on made-up chip
// descriptions: by name across chips, by chip and offset, and the failures
// with what they say.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/line_lookup.h"

namespace {

using linuxboard::ChipDescription;
using linuxboard::find_line;
using linuxboard::LineAtOffset;
using linuxboard::LineByName;
using linuxboard::LineLocation;
using linuxboard::LookupFailure;
using linuxboard::UnreadableChip;

// Numbers the lines from zero, so a line's offset in the list equals the number in its name:
// names("GPIO", 58) gives GPIO0 to GPIO57, with GPIO17 at offset 17. The expected offsets below
// rely on this.
std::vector<std::string> names(const std::string& prefix, int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(prefix + std::to_string(i));
    }
    return lines;
}

// A Raspberry Pi 4 as its device tree names the lines, with a second chip
// that repeats a name and an I/O expander whose lines have no names.
const std::vector<ChipDescription> kPi{
    {"/dev/gpiochip0", "pinctrl-bcm2711", names("GPIO", 58)},
    {"/dev/gpiochip1", "raspberrypi-exp-gpio", {"BT_ON", "WL_ON", "GPIO17", "GLOBAL_RESET"}},
    {"/dev/gpiochip2", "pca9555", std::vector<std::string>(16, "")},
};

// The position of a name in its chip's list is the offset that comes back: WL_ON is the second
// entry of gpiochip1, hence offset 1. A line asked for by chip and offset needs no name, so offset
// 15 of the chip with sixteen empty names, its last line, is found too.
TEST(LineLookup, FindsLinesByNameOrByChipAndOffset)
{
    const struct {
        const char* what;
        linuxboard::WantedLine line;
        LineLocation expected;
    } cases[] = {
        {"interrupt line by name", LineByName{"GPIO17"}, {"/dev/gpiochip0", 17}},
        {"light line by name", LineByName{"GPIO18"}, {"/dev/gpiochip0", 18}},
        {"name on a later chip only", LineByName{"WL_ON"}, {"/dev/gpiochip1", 1}},
        {"chip and offset", LineAtOffset{"/dev/gpiochip1", 3}, {"/dev/gpiochip1", 3}},
        {"unnamed line by chip and offset", LineAtOffset{"/dev/gpiochip2", 15}, {"/dev/gpiochip2", 15}},
        {"first offset of a chip", LineAtOffset{"/dev/gpiochip0", 0}, {"/dev/gpiochip0", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = find_line(c.line, kPi);
        // The message is read only when the assertion fails, as gtest evaluates what is streamed
        // into it only then. On success std::get<LookupFailure> would throw, since the variant
        // holds a location.
        ASSERT_TRUE(std::holds_alternative<LineLocation>(found)) << std::get<LookupFailure>(found).message;
        // Path and offset are both checked, since an offset names a line only together with its
        // chip: GPIO17 is also a name on gpiochip1, but at offset 2.
        EXPECT_EQ(std::get<LineLocation>(found).chip_path, c.expected.chip_path);
        EXPECT_EQ(std::get<LineLocation>(found).offset, c.expected.offset);
    }
}

TEST(LineLookup, OfTwoLinesWithOneNameTheFirstChipAndOffsetWin)
{
    // GPIO17 is on gpiochip0 and gpiochip1: the chips come in search order.
    const auto found = find_line(LineByName{"GPIO17"}, {kPi[1], kPi[0]});
    // The chips are passed in reverse, so gpiochip1 is searched first and its GPIO17 at offset 2
    // wins over offset 17 on gpiochip0. The order of the list decides, not the number in the
    // chip's path.
    ASSERT_TRUE(std::holds_alternative<LineLocation>(found));
    EXPECT_EQ(std::get<LineLocation>(found).chip_path, "/dev/gpiochip1");
    EXPECT_EQ(std::get<LineLocation>(found).offset, 2u);

    // The same rule within one chip: LED stands at offsets 0 and 2, and the lower one is taken.
    const ChipDescription twice{"/dev/gpiochip5", "odd", {"LED", "X", "LED"}};
    const auto on_one_chip = find_line(LineByName{"LED"}, {twice});
    ASSERT_TRUE(std::holds_alternative<LineLocation>(on_one_chip));
    EXPECT_EQ(std::get<LineLocation>(on_one_chip).offset, 0u);
}

// Unnamed lines are kept as empty strings, so a plain comparison of names would take "" for offset
// 0 of this chip. An empty name has to fail like a name that no chip has.
TEST(LineLookup, AnEmptyNameMatchesNoUnnamedLine)
{
    const auto found = find_line(LineByName{""}, {kPi[2]});
    ASSERT_TRUE(std::holds_alternative<LookupFailure>(found));
    EXPECT_EQ(std::get<LookupFailure>(found).err, ENOENT);
}

// A failure carries an errno value and a whole sentence, and both are compared exactly, so any
// change of wording has to be made here too. With offsets counted from 0, a chip of 4 lines ends
// at offset 3, which makes offset 4 the first one refused.
TEST(LineLookup, FailuresSayWhatWasNotFoundAndWhere)
{
    const struct {
        const char* what;
        linuxboard::WantedLine line;
        std::vector<ChipDescription> chips;
        // Chips that could not be opened, each with the errno of its failure. When a name is not
        // found and this list is not empty, the first entry decides the result: two denied chips
        // give EACCES and name /dev/gpiochip0, not ENOENT with a list of the chips searched.
        std::vector<UnreadableChip> unreadable;
        int err;
        std::string message;
    } cases[] = {
        {"no such name: every chip searched is listed", LineByName{"GPIO99"}, kPi, {}, ENOENT,
         "cannot find GPIO line GPIO99: no line of that name on any chip (searched /dev/gpiochip0 "
         "[pinctrl-bcm2711], /dev/gpiochip1 [raspberrypi-exp-gpio], /dev/gpiochip2 [pca9555])"},
        {"no chips at all", LineByName{"GPIO17"}, {}, {}, ENOENT,
         "cannot find GPIO line GPIO17: no GPIO chips in /dev"},
        {"offset beyond the chip's lines", LineAtOffset{"/dev/gpiochip1", 4}, kPi, {}, ENOENT,
         "cannot find GPIO line /dev/gpiochip1:4: /dev/gpiochip1 [raspberrypi-exp-gpio] has 4 lines"},
        {"chip not among those read", LineAtOffset{"/dev/gpiochip7", 0}, kPi, {}, ENOENT,
         "cannot find GPIO line /dev/gpiochip7:0: no GPIO chip /dev/gpiochip7"},
        {"name not found while a chip was denied: the denial is the news", LineByName{"GPIO17"}, {kPi[2]},
         {{"/dev/gpiochip0", EACCES}, {"/dev/gpiochip1", EACCES}}, EACCES,
         "cannot find GPIO line GPIO17: cannot open GPIO chip /dev/gpiochip0: Permission denied (the user needs "
         "to be in the gpio group)"},
        {"named chip that cannot be opened", LineAtOffset{"/dev/gpiochip3", 1}, {},
         {{"/dev/gpiochip3", ENOENT}}, ENOENT,
         "cannot find GPIO line /dev/gpiochip3:1: cannot open GPIO chip /dev/gpiochip3: No such file or "
         "directory (no such GPIO chip)"},
        {"named chip that is no GPIO chip", LineAtOffset{"/dev/null", 1}, {}, {{"/dev/null", ENOTTY}}, ENOTTY,
         "cannot find GPIO line /dev/null:1: cannot open GPIO chip /dev/null: Inappropriate ioctl for device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = find_line(c.line, c.chips, c.unreadable);
        // This has to stop the test on a wrong result, because std::get below would throw if a
        // location had come back.
        ASSERT_TRUE(std::holds_alternative<LookupFailure>(found));
        EXPECT_EQ(std::get<LookupFailure>(found).err, c.err);
        EXPECT_EQ(std::get<LookupFailure>(found).message, c.message);
    }
}

// Unreadable chips matter only once the search has failed. GPIO18 is on a chip that was read, so
// the EACCES of the other chip must not turn the result into a failure.
TEST(LineLookup, AChipThatCannotBeReadDoesNotHideALineFoundElsewhere)
{
    const auto found = find_line(LineByName{"GPIO18"}, {kPi[0]}, {{"/dev/gpiochip1", EACCES}});
    ASSERT_TRUE(std::holds_alternative<LineLocation>(found));
    EXPECT_EQ(std::get<LineLocation>(found).offset, 18u);
}

// A line asked for by name is shown with its place in brackets, as the name alone does not tell
// the chip. One asked for by chip and offset is its own place, which is not repeated.
TEST(LineLookup, LinesAreDescribedWithWhereTheyWereFound)
{
    EXPECT_EQ(linuxboard::describe(LineByName{"GPIO17"}, {"/dev/gpiochip0", 17}), "GPIO17 (/dev/gpiochip0:17)");
    EXPECT_EQ(linuxboard::describe(LineAtOffset{"/dev/gpiochip1", 3}, {"/dev/gpiochip1", 3}), "/dev/gpiochip1:3");
}

// Two wanted lines clash when both the chip and the offset they were found at agree, however each
// was asked for. One of the two is not enough: offsets 17 and 18 of one chip are two lines, and so
// is offset 17 on two chips.
TEST(LineLookup, TheInterruptAndTheLightFoundOnOneLineAreTold)
{
    // Chip paths that are one chip: a link in /dev beside the chip's node.
    const linuxboard::SameChip same_chip = [](const std::string& a, const std::string& b) {
        // Maps the link to the node it stands for and leaves every other path as it is, so
        // "/dev/gpio/header" and "/dev/gpiochip0" compare equal without any such files on the
        // machine.
        const auto chip = [](const std::string& path) { return path == "/dev/gpio/header" ? "/dev/gpiochip0" : path; };
        return chip(a) == chip(b);
    };
    // The common start of each expected message. What follows describes the interrupt's line first
    // and the light's second, in the order of the arguments.
    const std::string same = "TCS_LINUX_INT_LINE and TCS_LINUX_LIGHT_LINE: expected two different GPIO lines, got ";
    const struct {
        const char* what;
        linuxboard::WantedLine interrupt;
        LineLocation interrupt_at;
        linuxboard::WantedLine light;
        LineLocation light_at;
        std::string message;  // "" for two lines
    } cases[] = {
        {"a name found where a chip:offset points", LineByName{"GPIO17"}, {"/dev/gpiochip0", 17},
         LineAtOffset{"/dev/gpiochip0", 17}, {"/dev/gpiochip0", 17},
         same + "GPIO17 (/dev/gpiochip0:17) and /dev/gpiochip0:17"},
        {"the other way round", LineAtOffset{"/dev/gpiochip1", 2}, {"/dev/gpiochip1", 2}, LineByName{"LED"},
         {"/dev/gpiochip1", 2}, same + "/dev/gpiochip1:2 and LED (/dev/gpiochip1:2)"},
        {"two names for one line", LineByName{"GPIO17"}, {"/dev/gpiochip0", 17}, LineByName{"INT"},
         {"/dev/gpiochip0", 17}, same + "GPIO17 (/dev/gpiochip0:17) and INT (/dev/gpiochip0:17)"},
        {"one chip by two paths", LineAtOffset{"/dev/gpio/header", 4}, {"/dev/gpio/header", 4},
         LineAtOffset{"/dev/gpiochip0", 4}, {"/dev/gpiochip0", 4}, same + "/dev/gpio/header:4 and /dev/gpiochip0:4"},
        {"the next offset", LineByName{"GPIO17"}, {"/dev/gpiochip0", 17}, LineAtOffset{"/dev/gpiochip0", 18},
         {"/dev/gpiochip0", 18}, ""},
        {"one offset on two chips", LineByName{"GPIO17"}, {"/dev/gpiochip0", 17}, LineAtOffset{"/dev/gpiochip1", 17},
         {"/dev/gpiochip1", 17}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shared = linuxboard::shared_line(c.interrupt, c.interrupt_at, c.light, c.light_at, same_chip);
        // Two separate lines give an empty optional, which value_or turns into the "" of the
        // table.
        EXPECT_EQ(shared.value_or(""), c.message);
    }
}

}  // namespace
