// The simulated board's own rules: conversions, saturation, persistence,
// the interrupt latch, command decoding and the default scene.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <wiringPi.h>
#include <wiringPiI2C.h>

#include "board_fixture.h"
#include "power_cycles.h"
#include "settings.h"

namespace {

using namespace testutil;
using sim::Channels;
using sim::Tcs34725Model;

// The sensor on its own, lit by a fixed scene, on a clock the test moves.
class SensorModelTest : public ::testing::Test {
protected:
    // The callback reads light through the fixture each time the model asks, so a test changes the
    // light by plain assignment. The time argument is ignored.
    Tcs34725Model sensor{[this](uint64_t) { return light; }};
    // Counts per 2.4 ms cycle at 1x gain, in the order of the data registers from 0x14: clear
    // first, then those read at 0x16, 0x18 and 0x1A.
    Channels light{1.0, 0.5, 0.25, 0.125};
    // Absolute time given to the model. It only grows, except in fresh(), which replaces the model
    // as well.
    uint64_t now_us = 0;

    // 0x80 is the command bit, without which the model refuses the transfer.
    void write(uint8_t reg, uint8_t value) { ASSERT_TRUE(sensor.write_byte(0x80 | reg, value)); }
    // ENABLE is written last, so the first conversion already runs with the chosen timing, gain,
    // thresholds and persistence. The default thresholds span all 16-bit counts, so nothing is out
    // of range unless a test narrows them.
    void start(uint8_t atime, uint8_t gain, uint8_t pers = 0x02, uint16_t low = 0, uint16_t high = 0xFFFF)
    {
        write(0x01, atime);
        write(0x0F, gain);
        write(0x04, low & 0xFF);
        write(0x05, low >> 8);
        write(0x06, high & 0xFF);
        write(0x07, high >> 8);
        write(0x0C, pers);
        write(0x00, 0x13);  // PON | AEN | AIEN
    }
    void run_us(uint64_t us)
    {
        now_us += us;
        sensor.advance_to(now_us);
    }
    // 0xB4 is the command bit, the auto-increment type and register 0x14, so both bytes of the
    // clear count are read, low byte first.
    int clear() { return sensor.read_word(0xB4); }
    // A new model drops the registers, the latch and the out-of-range run of the previous case.
    // The time must go back to zero with it, or the next run_us() would carry the earlier cases'
    // time into the new model.
    void fresh(Channels l)
    {
        sensor = Tcs34725Model([this](uint64_t) { return light; });
        light = l;
        now_us = 0;
    }
};

TEST_F(SensorModelTest, DataReadsZeroUntilTheFirstConversionCompletes)
{
    start(0xC0, 0x03);  // 64 cycles: 153.6 ms
    // One microsecond short of 64 x 2400 = 153600, so this step and the next pin down the exact
    // end of the conversion.
    run_us(153'599);
    EXPECT_EQ(clear(), 0);
    EXPECT_EQ(sensor.reg(0x13) & 0x01, 0) << "AVALID not yet";
    run_us(1);
    EXPECT_EQ(clear(), 3840) << "1.0 per cycle x 60 x 64";
    EXPECT_EQ(sensor.read_word(0xB6), 1920);
    EXPECT_EQ(sensor.read_word(0xB8), 960);
    EXPECT_EQ(sensor.read_word(0xBA), 480);
    EXPECT_EQ(sensor.reg(0x13) & 0x01, 1);
    EXPECT_EQ(sensor.conversions(), 1u);
}

TEST_F(SensorModelTest, NoConversionsWithoutBothPowerAndEnable)
{
    // Each value lacks PON (bit 0) or AEN (bit 1); 0x11 has power and the interrupt enable but no
    // AEN.
    for (uint8_t enable : {0x00, 0x01, 0x02, 0x11}) {
        write(0x00, enable);
        // Longer than the longest conversion, 256 x 2.4 = 614.4 ms, so a conversion wrongly
        // started would have been counted.
        run_us(1'000'000);
        EXPECT_EQ(sensor.conversions(), 0u) << int{enable};
    }
}

TEST_F(SensorModelTest, CountIsLightTimesGainTimesCyclesUpToFullScale)
{
    // Two limits apply: 1024 counts for each cycle and 65535 in all. In the sixth case 20 x 60 x
    // 64 = 76800 is cut to 65535.
    const struct {
        uint8_t atime;
        uint8_t gain;
        double light;
        int clear;
    } cases[] = {
        {0xFF, 0x00, 100.0, 100},     // 1 cycle, 1x
        {0xFF, 0x00, 2000.0, 1024},   // 1 cycle saturates at 1024
        {0xF6, 0x01, 10.0, 400},      // 10 cycles, 4x
        {0xF6, 0x02, 10.0, 1600},     // 16x
        {0xC0, 0x03, 1.0, 3840},      // 64 cycles, 60x
        {0xC0, 0x03, 20.0, 65535},    // 64 cycles saturate at 65535
        {0x00, 0x00, 1000.0, 65535},  // 256 cycles: 1024 x 256 is above 16 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ATIME " << int{c.atime} << " gain " << int{c.gain});
        fresh({c.light, 0, 0, 0});
        start(c.atime, c.gain);
        // Exactly one conversion, whatever the ATIME: for 0xF6, 10 cycles of 2400 us.
        run_us(Tcs34725Model::cycles(c.atime) * 2400);
        EXPECT_EQ(clear(), c.clear);
    }
}

TEST_F(SensorModelTest, PersistenceCodeSetsConversionsNeededInARow)
{
    // Codes 1 to 3 stand for themselves; from 4 on the number is 5 x (code - 3), so 14 gives 55.
    const struct {
        uint8_t code;
        int needed;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 10}, {14, 55}, {15, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.code});
        fresh({0.01, 0, 0, 0});  // far below the low threshold
        start(0xFF, 0x00, c.code, 1000, 0xFFFF);
        // One conversion too few first, which for code 1 is no time at all; the 2400 us after it
        // must then bring the interrupt.
        run_us(2400ull * (c.needed - 1));
        EXPECT_FALSE(sensor.interrupt_asserted()) << "after " << c.needed - 1;
        run_us(2400);
        EXPECT_TRUE(sensor.interrupt_asserted()) << "after " << c.needed;
    }
}

TEST_F(SensorModelTest, PersistenceZeroInterruptsOnEveryConversion)
{
    start(0xFF, 0x00, 0, 0, 0xFFFF);  // everything in range
    run_us(2400);
    EXPECT_TRUE(sensor.interrupt_asserted());
}

// The run goes 1, 2 below the range, back to 0 inside it, then 1, 2, 3 above it. If the in-range
// conversion did not reset it, the interrupt would already come with the first count of 250.
TEST_F(SensorModelTest, AnInRangeConversionRestartsTheCount)
{
    start(0xFF, 0x00, 3, 100, 200);  // three in a row needed
    light = {50, 0, 0, 0};
    run_us(2 * 2400);
    light = {150, 0, 0, 0};  // in range
    run_us(2400);
    light = {250, 0, 0, 0};  // above the high threshold counts too
    run_us(2 * 2400);
    EXPECT_FALSE(sensor.interrupt_asserted());
    run_us(2400);
    EXPECT_TRUE(sensor.interrupt_asserted());
}

TEST_F(SensorModelTest, ClearCountExactlyOnAThresholdIsInRange)
{
    // Both thresholds belong to the range: 100 and 200 do not count, while 99 and 201 do.
    const struct {
        double clear;
        bool out_of_range;
    } cases[] = {{99, true}, {100, false}, {150, false}, {200, false}, {201, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clear);
        fresh({c.clear, 0, 0, 0});
        start(0xFF, 0x00, 1, 100, 200);  // one cycle at 1x: the count is the light
        run_us(2400);
        ASSERT_EQ(clear(), static_cast<int>(c.clear));
        EXPECT_EQ(sensor.out_of_range_run(), c.out_of_range ? 1 : 0);
        EXPECT_EQ(sensor.interrupt_asserted(), c.out_of_range);
    }
}

TEST_F(SensorModelTest, WritingPersistenceRestartsTheCount)
{
    light = {50, 0, 0, 0};           // below the low threshold
    start(0xFF, 0x00, 3, 100, 200);  // three in a row needed
    run_us(2 * 2400);
    ASSERT_EQ(sensor.out_of_range_run(), 2);
    // The write itself resets the run, even though the value does not change; software that
    // rewrites this register too often would keep the interrupt from coming.
    write(0x0C, 3);  // the same code again
    EXPECT_EQ(sensor.out_of_range_run(), 0);
    run_us(2 * 2400);
    EXPECT_FALSE(sensor.interrupt_asserted()) << "two since the write";
    run_us(2400);
    EXPECT_TRUE(sensor.interrupt_asserted());
}

TEST_F(SensorModelTest, InterruptStaysLatchedUntilTheSpecialFunctionClear)
{
    start(0xFF, 0x00, 1, 100, 200);
    light = {50, 0, 0, 0};
    run_us(2400);
    ASSERT_TRUE(sensor.interrupt_asserted());
    light = {150, 0, 0, 0};
    run_us(10 * 2400);
    EXPECT_TRUE(sensor.interrupt_asserted()) << "back in range does not release it";

    write(0x00, 0x03);  // AIEN off: the line is released but the latch stays
    EXPECT_FALSE(sensor.interrupt_asserted());
    EXPECT_EQ(sensor.reg(0x13) & 0x10, 0x10);
    // No time passes between these writes, so no new conversion can have raised the line again: it
    // comes from the latch alone.
    write(0x00, 0x13);
    EXPECT_TRUE(sensor.interrupt_asserted());

    // 0xE6 is the command bit, the special function type (0x60) and function 6. It clears the
    // latch, and with it both the line and the status bit.
    ASSERT_TRUE(sensor.write_byte(0xE6, 0x00));
    EXPECT_FALSE(sensor.interrupt_asserted());
    EXPECT_EQ(sensor.reg(0x13) & 0x10, 0);
}

// Bit 7 must be set, bits 6 and 5 choose the type (repeated byte, auto-increment, reserved,
// special function) and the low five bits hold the register address.
TEST_F(SensorModelTest, CommandByteDecoding)
{
    // set_reg() fills the data registers directly, which a bus write cannot do, as the ignored
    // write to 0x94 below shows.
    sensor.set_reg(0x14, 0x34);
    sensor.set_reg(0x15, 0x12);
    EXPECT_EQ(sensor.read_byte(0x12), -1) << "no command bit";
    EXPECT_EQ(sensor.read_byte(0xD2), -1) << "reserved type";
    EXPECT_EQ(sensor.read_byte(0xE6), -1) << "special function is write-only";
    EXPECT_EQ(sensor.read_byte(0x92), 0x44);
    EXPECT_EQ(sensor.read_byte(0xB2), 0x44) << "auto-increment type reads the same first byte";
    EXPECT_EQ(sensor.read_word(0xB4), 0x1234);
    // The repeated-byte type reads register 0x14 twice, so 0x34 fills both halves.
    EXPECT_EQ(sensor.read_word(0x94), 0x3434);
    EXPECT_FALSE(sensor.write_byte(0x01, 0x00)) << "no command bit";

    // Read-only registers ignore writes.
    ASSERT_TRUE(sensor.write_byte(0x92, 0x00));
    ASSERT_TRUE(sensor.write_byte(0x94, 0x00));
    // The ignored writes still return true: the transfer succeeds and only the value is dropped.
    EXPECT_EQ(sensor.read_byte(0x92), 0x44);
    EXPECT_EQ(sensor.read_byte(0x94), 0x34);

    // A word write by auto-increment fills n and n+1; repeated-byte leaves the second byte in n.
    ASSERT_TRUE(sensor.write_word(0xA4, 0x0CFF));
    EXPECT_EQ(sensor.word(0x04), 0x0CFF);
    // The low byte 0x34 goes out first and 0x12 then overwrites it in register 0x06.
    ASSERT_TRUE(sensor.write_word(0x86, 0x1234));
    EXPECT_EQ(sensor.reg(0x06), 0x12);
}

class BoardModelTest : public BoardTest {};

TEST_F(BoardModelTest, BrighterLightGivesLargerCounts)
{
    const int h = init_sensor();
    // The sensor is switched off while the duty changes and on again after it, so the conversion
    // read back began under the new duty. The 154 ms wait covers its 153.6 ms.
    auto clear_at_duty = [&](int duty) {
        board().wiringPiI2CWriteReg8(h, 0x80, 0x00);
        board().softPwmWrite(18, duty);
        board().wiringPiI2CWriteReg8(h, 0x80, 0x03);
        board().delay(154);
        return board().wiringPiI2CReadReg16(h, 0xB4);
    };
    board().scene().set_fixed({0.2, 0.1, 0.1, 0.1});
    const int dark = clear_at_duty(0);
    const int dim = clear_at_duty(40);
    const int bright = clear_at_duty(100);
    // With the lamp off only the fixed light counts: 0.2 x 3840 = 768.
    EXPECT_EQ(dark, 768);
    EXPECT_LT(dark, dim);
    EXPECT_LT(dim, bright);
}

TEST_F(BoardModelTest, ADutyChangeLightsOnlyConversionsThatEndAfterIt)
{
    // Conversions of 153.6 ms end at 156.6 ms and 310.2 ms; at 60x the clear
    // count is 3840 per unit of light.
    const int h = init_sensor();
    board().scene().set_fixed({0.25, 0, 0, 0});
    board().scene().set_reflectance({0.5, 0, 0, 0});
    board().softPwmWrite(18, 0);
    // advance_us() takes a distance, so the time already used by the initialisation is subtracted
    // to land at 200 ms, between the two conversion ends.
    board().virtual_clock().advance_us(200'000 - board().clock().now_us());
    board().softPwmWrite(18, 100);  // after the first conversion ended
    EXPECT_EQ(board().wiringPiI2CReadReg16(h, 0xB4), 960) << "ended in the dark";
    board().virtual_clock().advance_us(120'000);
    // (0.25 + 0.5) x 3840 = 2880. The lamp came on in the middle of this conversion, yet the whole
    // count has its light, because the model takes the light at the end.
    EXPECT_EQ(board().wiringPiI2CReadReg16(h, 0xB4), 2880) << "ended after the lamp came on";
}

TEST_F(BoardModelTest, DefaultSceneCrossesTheMonitorsLowThresholdWithinTenSeconds)
{
    const int h = init_sensor();
    board().softPwmWrite(18, 60);
    int lowest = 65535;
    int highest = 0;
    // 65 readings, one for each 154 ms wait. The starting values of lowest and highest are the
    // opposite extremes, so the first reading replaces them.
    for (uint64_t t = 0; t < 10'000; t += 154) {
        board().delay(154);
        const int clear = board().wiringPiI2CReadReg16(h, 0xB4);
        lowest = std::min(lowest, clear);
        highest = std::max(highest, clear);
    }
    EXPECT_LT(lowest, 0x0CFF);
    EXPECT_GT(highest, 0x0CFF);
    EXPECT_LT(highest, 0xFF00);
}

TEST_F(BoardModelTest, InterruptPinNeedsItsPullUp)
{
    board().pinMode(17, 0);
    EXPECT_EQ(board().digitalRead(17), 0) << "no resistor: the line floats low";
    // 2 is wiringPi's pull-up setting. The interrupt line is active low, so with the resistor an
    // idle line reads 1.
    board().pullUpDnControl(17, 2);
    EXPECT_EQ(board().digitalRead(17), 1);
}

TEST(PowerCycles, ComeAtTheirTimesAndCallOnceEach)
{
    // Library calls as (call number, board time in ms), and the board time in
    // ms of the reset each one finds, or -1. Resets that fall in one long wait
    // count as the last of them.
    struct Step {
        uint64_t call;
        uint64_t now_ms;
        long long reset_ms;
    };
    // The fields of cycles are, in order, the first reset in ms, the period in ms and the call
    // number. In the second case the call at 420 ms finds 400, the last of the resets since 150,
    // and 450 is the next one due.
    const struct {
        const char* what;
        sim::PowerCycles cycles;
        std::vector<Step> steps;
    } cases[] = {
        {"once at a time", {100, std::nullopt, std::nullopt}, {{1, 99, -1}, {2, 150, 100}, {3, 300, -1}}},
        {"every period from the first", {100, 50, std::nullopt},
         {{1, 100, 100}, {2, 120, -1}, {3, 150, 150}, {4, 420, 400}, {5, 449, -1}, {6, 450, 450}}},
        {"every period, the first one period in", {std::nullopt, 1000, std::nullopt},
         {{1, 999, -1}, {2, 1000, 1000}, {3, 2500, 2000}}},
        {"at a call, whatever the time", {std::nullopt, std::nullopt, 3}, {{2, 0, -1}, {3, 0, 0}, {4, 5, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because due() remembers which resets it has handed out and the table is const.
        // The calls of one case must therefore run in order on the same object.
        sim::PowerCycles cycles = c.cycles;
        for (const Step& step : c.steps) {
            const auto at_us = cycles.due(step.call, step.now_ms * 1000);
            EXPECT_EQ(at_us ? static_cast<long long>(*at_us / 1000) : -1, step.reset_ms) << "call " << step.call;
        }
    }
}

// A poke and a power cycle that fall in one wait are made in the order of
// their times: the later one decides what the registers hold.
TEST(BoardEvents, APokeAndAPowerCycleInOneWaitComeInTheirOrder)
{
    const struct {
        uint64_t poke_ms, reset_ms;
        int control;  // CONTROL after both
    } cases[] = {
        {5010, 5050, 0x00},
        {5050, 5010, 0x02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.poke_ms);
        sim::Settings settings;
        settings.clock = sim::ClockKind::Virtual;
        settings.reset_at_ms = c.reset_ms;
        settings.poke_at_ms = c.poke_ms;
        settings.poke = {{0x0F, 0x02}};
        sim::Board& board = sim::install_board(std::make_unique<sim::Board>(settings));
        const int fd = wiringPiI2CSetup(0x29);
        delay(5100);
        wiringPiI2CReadReg8(fd, 0x8F);
        EXPECT_EQ(board.sensor().reg(0x0F), c.control);
    }
}

}  // namespace
