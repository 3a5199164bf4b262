// A fresh simulated board per test, and helpers to state expected library
// calls as tables.
#ifndef TESTS_BOARD_FIXTURE_H
#define TESTS_BOARD_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"

namespace testutil {

using sim::Call;
using Calls = std::vector<Call>;

Call i2c_setup(int dev_id, int handle);
Call read8(int fd, int reg, int result);
Call read16(int fd, int reg, int result);
Call write8(int fd, int reg, int data, int result = 0);
Call delay_ms(unsigned int ms);
Call digital_read(int pin, int level);
Call pwm_write(int pin, int value);
Call millis_call(unsigned int ms);

// A line the code under test writes on standard error: "program: text\n".
std::string program_line(const std::string& text);

// The driver follows failed transfers across calls for the whole process:
// tests that make the driver's transfers fail belong in driver_internals_test,
// whose fixture starts each test with that account empty.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;

    sim::Board& board() { return *board_; }
    sim::Tcs34725Model& sensor() { return board_->sensor(); }
    // Run DEV_ModuleInit, check it succeeded, forget its calls and output;
    // returns the sensor's handle.
    int init_device();
    // Run TCS34725_Init after init_device, check it succeeded, forget its
    // calls; returns the handle it opened.
    int init_sensor();

    sim::Board* board_ = nullptr;
};

}  // namespace testutil

#endif
