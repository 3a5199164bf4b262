// What the Linux board says when its bus cannot be opened: the step that
// fixes it. The module hint only where the bus's device is missing
// (/dev/i2c-N), the setting where the path is no bus's name at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "linuxboard/i2c_bus.h"

namespace {

struct Case {
    const char* path;
    int err;
    bool module_hint;
    bool names_setting;
    const char* also;  // a further part the message must hold, or ""
};

TEST(LinuxBoardBusMessage, NamesTheStepThatFixesIt)
{
    const Case cases[] = {
        {"/dev/i2c-1", ENOENT, true, true, ""},
        {"/dev/i2c-123", ENOENT, true, true, ""},
        // Typos: no module would make these appear.
        {"/dev/i2c1", ENOENT, false, true, "/dev/i2c-N, or its number N"},
        {"/dev/ic2-1", ENOENT, false, true, ""},
        {"/dev/i2c-", ENOENT, false, true, ""},
        {"/dev/i2c-1x", ENOENT, false, true, ""},
        {"/nonexistent/i2c-9", ENOENT, false, true, ""},
        // Permission: the group, not the setting.
        {"/dev/i2c-1", EACCES, false, false, "the user needs to be in the i2c group"},
        {"/dev/i2c-1", EPERM, false, false, "the user needs to be in the i2c group"},
    };
    for (const auto& c : cases) {
        const std::string message = linuxboard::bus_open_failure(c.path, c.err);
        SCOPED_TRACE(std::string(c.path) + " errno " + std::to_string(c.err) + ": " + message);
        EXPECT_EQ(message.rfind(std::string("cannot open I2C bus ") + c.path + ": ", 0), 0u);
        EXPECT_EQ(message.find("i2c-dev module") != std::string::npos, c.module_hint);
        EXPECT_EQ(message.find("TCS_LINUX_I2C_BUS") != std::string::npos, c.names_setting);
        EXPECT_NE(message.find(c.also), std::string::npos);
    }
}

}  // namespace
