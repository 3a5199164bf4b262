// The driver against a sensor that fails it: a start-up transfer that fails,
// and a sensor whose registers went back to their power-on values. Built with
// the driver source, so that each test starts with its accounts empty.
#include "../TCS34725/TCS34725.cpp"

#include <algorithm>
#include <memory>
#include <string>

#include "board_fixture.h"

namespace {

using namespace testutil;
using sim::BusError;
using sim::I2cOp;

class DriverRecoveryTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        TCS34725_bus_report = {};
        TCS34725_config_check = {};
        TCS34725_loss_report = {};
        // Clear 1920, red 960, green 480, blue 240 at 60x and 154 ms.
        board().scene().set_fixed({0.5, 0.25, 0.125, 0.0625});
        board().scene().set_reflectance({0, 0, 0, 0});
    }

    unsigned int now_ms() { return static_cast<unsigned int>(board().clock().now_us() / 1000); }

    // Acquisitions until board time reaches until_ms; the board time of each
    // that read ENABLE back.
    std::vector<unsigned int> acquire_until(unsigned int until_ms)
    {
        std::vector<unsigned int> enable_reads;
        while (now_ms() < until_ms) {
            board().clear_calls();
            const unsigned int at = now_ms();
            TCS34725_Get_RGBData();
            for (const Call& call : board().calls()) {
                if (call.function == "wiringPiI2CReadReg8" && call.args.at(1) == 0x80) {
                    enable_reads.push_back(at);
                    break;
                }
            }
        }
        return enable_reads;
    }

    // A power-on reset after the first acquisitions, then acquisitions up to
    // the one at 1084 ms, whose check finds the loss.
    void reset_and_reach_the_check()
    {
        acquire_until(160);
        sensor().power_on_reset();
        acquire_until(1084);
    }

    // The transfers of the calls made since the calls were last cleared.
    Calls transfers() const
    {
        Calls found;
        for (const Call& call : board_->calls()) {
            if (call.function.rfind("wiringPiI2C", 0) == 0) {
                found.push_back(call);
            }
        }
        return found;
    }
};

// A power-on reset found by the check: every register it reads differs.
const std::string kLost =
    "sensor at address 0x29 lost its configuration (ENABLE 0x00, ATIME 0xFF, CONTROL 0x00, PERS 0x00): configuring it "
    "again";

// The board with the sensor configured as start-up leaves it.
const std::string kConfigured =
    "light 40 of 100, ENABLE 0x13, ATIME 0xC0, CONTROL 0x03, PERS 0x02, AILT 0x00FF, AIHT 0xFF00";

// The start-up configuration as the bus sees it, from the ATIME write to the
// read-back, on handle h of a sensor whose ENABLE starts at 0.
Calls configuration(int h)
{
    return {
        write8(h, 0x81, 0xC0), write8(h, 0x8F, 0x03), write8(h, 0x84, 0xFF), write8(h, 0x85, 0x00),
        write8(h, 0x86, 0x00), write8(h, 0x87, 0xFF), write8(h, 0x8C, 0x02), write8(h, 0x80, 0x01),
        delay_ms(3),           write8(h, 0x80, 0x03), delay_ms(3),           read8(h, 0x80, 0x03),
        write8(h, 0x80, 0x13), read8(h, 0x81, 0xC0),  read8(h, 0x8F, 0x03),  read8(h, 0x84, 0xFF),
        read8(h, 0x85, 0x00),  read8(h, 0x86, 0x00),  read8(h, 0x87, 0xFF),  read8(h, 0x8C, 0x02),
        read8(h, 0x80, 0x13),
    };
}

TEST_F(DriverRecoveryTest, AFailedStartUpTransferFailsTheStartUpAfterItsStep)
{
    // Each transfer of the configuration fails in turn. The step it belongs
    // to finishes, nothing after it is sent, the light stays where it was,
    // and the failure is told with its transfer. `last` indexes
    // configuration(): the last call of the failed step.
    struct Case {
        const char* transfer;
        sim::TransferMatch match;
        uint64_t nth;  // of the transfers match picks out
        size_t failed;  // index in configuration()
        size_t last;
        const char* told;
    };
    const Case cases[] = {
        {"ATIME", {I2cOp::WriteByte, 0x81, 0x29}, 1, 0, 0, "I2C byte write of register 0x81"},
        {"CONTROL", {I2cOp::WriteByte, 0x8F, 0x29}, 1, 1, 1, "I2C byte write of register 0x8F"},
        {"AILTL", {I2cOp::WriteByte, 0x84, 0x29}, 1, 2, 5, "I2C byte write of register 0x84"},
        {"AIHTH", {I2cOp::WriteByte, 0x87, 0x29}, 1, 5, 5, "I2C byte write of register 0x87"},
        {"PERS", {I2cOp::WriteByte, 0x8C, 0x29}, 1, 6, 6, "I2C byte write of register 0x8C"},
        {"ENABLE <- PON", {I2cOp::WriteByte, 0x80, 0x29}, 1, 7, 10, "I2C byte write of register 0x80"},
        {"ENABLE <- PON|AEN", {I2cOp::WriteByte, 0x80, 0x29}, 2, 9, 10, "I2C byte write of register 0x80"},
        {"ENABLE read before AIEN", {I2cOp::ReadByte, 0x80, 0x29}, 1, 11, 11, "I2C byte read of register 0x80"},
        {"ENABLE <- AIEN", {I2cOp::WriteByte, 0x80, 0x29}, 3, 12, 12, "I2C byte write of register 0x80"},
        {"ATIME read back", {I2cOp::ReadByte, 0x81, 0x29}, 1, 13, 13, "I2C byte read of register 0x81"},
        {"AIHTH read back", {I2cOp::ReadByte, 0x87, 0x29}, 1, 18, 18, "I2C byte read of register 0x87"},
        {"ENABLE read back", {I2cOp::ReadByte, 0x80, 0x29}, 2, 20, 20, "I2C byte read of register 0x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transfer);
        SetUp();
        init_device();
        board().faults().aim({c.match, c.nth, 1, BusError::Nack});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TCS34725_Init(), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  program_line(std::string(c.told) + " at address 0x29 failed: Remote I/O error"));

        const int h = fd;
        const Calls full = configuration(h);
        Calls expected{i2c_setup(0x29, h), read8(h, 0x92, 0x44)};
        // From the failure on, the account of failures asks the time after
        // every transfer.
        unsigned int ms = 0;  // board time
        bool following = false;
        for (size_t n = 0; n <= c.last; ++n) {
            Call call = full[n];
            if (call.function == "delay") {
                ms += static_cast<unsigned int>(call.args.at(0));
            }
            if (n == c.failed) {
                call.result = -1;
                following = true;
            }
            expected.push_back(call);
            if (following && call.function != "delay") {
                expected.push_back(millis_call(ms));
            }
        }
        EXPECT_EQ(board().calls(), expected);
        EXPECT_EQ(board().pwm_duty(18), 10) << "the light as the device set-up left it";
    }
}

TEST_F(DriverRecoveryTest, ALostConfigurationIsWrittenAgainAndTheReadingWaitsForItsFirstConversion)
{
    // Acquisitions from 6 ms, 154 ms apart; the first starts the interval of
    // the check, so the read of ENABLE comes in the acquisition at 1084 ms.
    const int h = init_sensor();
    acquire_until(160);
    sensor().power_on_reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(acquire_until(1084), std::vector<unsigned int>{}) << "not yet a second since the first acquisition";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    board().clear_calls();
    ::testing::internal::CaptureStderr();
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), program_line(kLost));
    Calls expected{millis_call(1084), read8(h, 0x81, 0xFF), read8(h, 0x8F, 0x00), read8(h, 0x8C, 0x00),
                   read8(h, 0x80, 0x00)};
    for (const Call& call : configuration(h)) {
        expected.push_back(call);
    }
    // 1 + 64 cycles of 2.4 ms after the write of AEN, 3 ms ago.
    expected.push_back(delay_ms(156));
    for (const Call& call : {read16(h, 0xB4, 1920), read16(h, 0xB6, 960), read16(h, 0xB8, 480),
                             read16(h, 0xBA, 240), delay_ms(154)}) {
        expected.push_back(call);
    }
    EXPECT_EQ(board().calls(), expected) << "the start-up configuration without the light, then real counts";
    EXPECT_EQ(rgb.C, 1920);
    EXPECT_EQ(rgb.B, 240);
    EXPECT_EQ(board().pwm_duty(18), 40) << "the light is left alone";
}

TEST_F(DriverRecoveryTest, OnAHealthyBusEnableIsReadBackOnceASecond)
{
    init_sensor();
    const std::vector<unsigned int> reads = acquire_until(20000);
    ASSERT_GE(reads.size(), 18u);
    EXPECT_GE(reads.front(), 1000u);
    for (size_t n = 1; n < reads.size(); ++n) {
        EXPECT_GE(reads[n] - reads[n - 1], 1000u) << "at " << reads[n];
        EXPECT_LE(reads[n] - reads[n - 1], 1000u + 154u) << "at " << reads[n];
    }
    EXPECT_EQ(sensor().reg(0x00), 0x13);
}

TEST_F(DriverRecoveryTest, AConfigurationCutShortIsFinishedAtTheNextAcquisitionWithoutAWord)
{
    // The write of CONTROL in the configuration written again fails: the
    // reading of that acquisition is stale. The next acquisition resumes at
    // CONTROL, finds nothing lost in what the driver itself left (ENABLE 0x00
    // at that point), waits for the first conversion and reads real counts.
    const int h = init_sensor();
    board().faults().aim({{I2cOp::WriteByte, 0x8F, 0x29}, 1, 1, BusError::Nack});
    reset_and_reach_the_check();
    ::testing::internal::CaptureStderr();
    TCS34725_Get_RGBData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line(kLost) + program_line("I2C byte write of register 0x8F at address 0x29 failed: Remote I/O error"));
    EXPECT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_STALE);
    EXPECT_EQ(sensor().reg(0x00), 0x00) << "cut short before ENABLE";

    board().clear_calls();
    ::testing::internal::CaptureStderr();
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no new loss, no new failure";
    const Calls made = transfers();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front(), write8(h, 0x8F, 0x03)) << "resumed at the step that failed";
    EXPECT_EQ(std::count(board().calls().begin(), board().calls().end(), delay_ms(156)), 1)
        << "the wait for the first conversion";
    EXPECT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_OK);
    EXPECT_EQ(rgb.C, 1920);
    EXPECT_EQ(board().describe_state(), kConfigured);
}

TEST_F(DriverRecoveryTest, TheAcquisitionAfterTransfersWorkAgainReadsEnableBack)
{
    // One failed transfer; iterations of the loop follow until the line that
    // transfers work again, 10 s on. The sensor is power-cycled right after
    // that iteration, less than a second after the last read of ENABLE: the
    // next acquisition finds it all the same, before it reads the channels.
    init_sensor();
    board().faults().fail_next(1);
    ::testing::internal::CaptureStderr();
    TCS34725_GetLux_Interrupt(0xFF00, 0x0CFF);
    ::testing::internal::GetCapturedStderr();
    const std::string worked = program_line("I2C transfers at address 0x29 work again: 1 failed in all");
    std::string told;
    while (told.empty() && now_ms() < 20000) {
        ::testing::internal::CaptureStderr();
        TCS34725_Get_RGBData();
        TCS34725_GetLux_Interrupt(0xFF00, 0x0CFF);
        told = ::testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(told, worked);
    sensor().power_on_reset();

    ::testing::internal::CaptureStderr();
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), program_line(kLost));
    EXPECT_EQ(rgb.C, 1920) << "real counts, not the zeros of a reset sensor";
}

TEST_F(DriverRecoveryTest, AStartUpThatLosesItsConfigurationTwiceSucceedsAndTheFirstAcquisitionFinishesIt)
{
    // Reset right before the CONTROL write of the configuration and of the
    // one written again: the start-up is told once (the second loss within
    // 10 s is held back) and succeeds; the first acquisition writes it again
    // and waits for its first conversion.
    init_device();
    auto resets = std::make_shared<int>(2);
    board().bus().on_transfer({I2cOp::WriteByte, 0x8F, 0x29}, [this, resets](const sim::Transfer&) {
        if (*resets > 0) {
            --*resets;
            sensor().power_on_reset();
        }
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TCS34725_Init(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line("sensor at address 0x29 lost its configuration (ENABLE 0x13, ATIME 0xFF): configuring it again"));
    EXPECT_EQ(*resets, 0);
    EXPECT_EQ(board().pwm_duty(18), 40);
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(rgb.C, 1920);
    EXPECT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_OK);
    EXPECT_EQ(board().describe_state(), kConfigured);
}

TEST_F(DriverRecoveryTest, TheCheckOnDemandTakesOnlyAllOfPonAenAndAienForConfigured)
{
    // TCS34725_Configuration_Intact reads what the once-a-second check reads,
    // four bytes: a sensor with only some of PON, AEN and AIEN, or another
    // ATIME, CONTROL or PERS, has lost its configuration: told, written again,
    // and 0. Bits the driver does not set are left alone.
    const struct {
        uint8_t reg;
        uint8_t value;
        const char* found;  // nullptr: intact
    } cases[] = {
        {0x00, 0x13, nullptr}, {0x00, 0x1B, nullptr}, {0x00, 0xF3, nullptr},
        {0x00, 0x00, "ENABLE 0x00"}, {0x00, 0x01, "ENABLE 0x01"}, {0x00, 0x02, "ENABLE 0x02"},
        {0x00, 0x03, "ENABLE 0x03"}, {0x00, 0x10, "ENABLE 0x10"}, {0x00, 0x11, "ENABLE 0x11"},
        {0x00, 0x12, "ENABLE 0x12"}, {0x00, 0xEC, "ENABLE 0xEC"},
        {0x01, 0xFF, "ENABLE 0x13, ATIME 0xFF"}, {0x01, 0xC1, "ENABLE 0x13, ATIME 0xC1"},
        {0x0F, 0x02, "ENABLE 0x13, CONTROL 0x02"}, {0x0C, 0x00, "ENABLE 0x13, PERS 0x00"},
        // Reserved bits of CONTROL and PERS are not the driver's.
        {0x0F, 0xF3, nullptr}, {0x0C, 0x12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg) + " <- " + std::to_string(c.value));
        SetUp();
        const int h = init_sensor();
        sensor().set_reg(c.reg, c.value);
        board().clear_calls();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TCS34725_Configuration_Intact(), c.found ? 0 : 1);
        const std::string told = ::testing::internal::GetCapturedStderr();
        const Calls reads{read8(h, 0x81, c.reg == 0x01 ? c.value : 0xC0),
                          read8(h, 0x8F, c.reg == 0x0F ? c.value : 0x03), read8(h, 0x8C, c.reg == 0x0C ? c.value : 0x02),
                          read8(h, 0x80, c.reg == 0x00 ? c.value : 0x13)};
        const Calls made = transfers();
        ASSERT_GE(made.size(), 4u);
        EXPECT_EQ(Calls(made.begin(), made.begin() + 4), reads);
        if (c.found) {
            EXPECT_EQ(told, program_line("sensor at address 0x29 lost its configuration (" + std::string(c.found) +
                                         "): configuring it again"));
            EXPECT_EQ(made.size(), 4u + 11u + 8u) << "the configuration and its read-back";
            EXPECT_EQ(sensor().reg(0x00) & 0x13, 0x13);
            EXPECT_EQ(sensor().reg(0x01), 0xC0);
            EXPECT_EQ(sensor().reg(0x0F) & 0x03, 0x03);
            EXPECT_EQ(sensor().reg(0x0C) & 0x0F, 0x02);
            EXPECT_EQ(TCS34725_Configuration_Intact(), 1);
        } else {
            EXPECT_EQ(told, "");
            EXPECT_EQ(made.size(), 4u) << "four bytes read, nothing written";
        }
    }
}

TEST_F(DriverRecoveryTest, TheChecksExpectTheRangeInForceAndAReconfigurationRestoresIt)
{
    // A range set at run time is one register write each; the checks then
    // expect it, and a configuration written again after a loss writes it.
    const int h = init_sensor();
    acquire_until(160);
    board().clear_calls();
    TCS34725_Set_Integration_Time(TCS34725_INTEGRATIONTIME_50MS);
    TCS34725_Set_Gain(TCS34725_GAIN_4X);
    EXPECT_EQ(board().calls(), (Calls{write8(h, 0x81, 0xEB), write8(h, 0x8F, 0x01)}));
    ::testing::internal::CaptureStderr();
    EXPECT_GE(acquire_until(4000).size(), 3u);
    EXPECT_EQ(TCS34725_Configuration_Intact(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the range in force is no loss";

    sensor().power_on_reset();
    ::testing::internal::CaptureStderr();
    acquire_until(6000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line("sensor at address 0x29 lost its configuration (ENABLE 0x00, ATIME 0xFF, CONTROL 0x00, "
                           "PERS 0x00): configuring it again"));
    EXPECT_EQ(board().describe_state(),
              "light 40 of 100, ENABLE 0x13, ATIME 0xEB, CONTROL 0x01, PERS 0x02, AILT 0x00FF, AIHT 0xFF00");
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(rgb.C, 42) << "0.5 a cycle x 4 x 21 cycles";
}

TEST_F(DriverRecoveryTest, ARangeWriteThatFailsIsWrittenAgainWithoutAWord)
{
    // The sensor keeps the old gain; the next acquisition finds the
    // difference is the driver's own and writes the configuration again from
    // the gain on, telling only the failed transfer. Its reading is real.
    const int h = init_sensor();
    acquire_until(160);
    board().faults().aim({{I2cOp::WriteByte, 0x8F, 0x29}, 1, 1, BusError::Nack});
    ::testing::internal::CaptureStderr();
    TCS34725_Set_Gain(TCS34725_GAIN_16X);
    board().clear_calls();
    const RGB rgb = TCS34725_Get_RGBData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              program_line("I2C byte write of register 0x8F at address 0x29 failed: Remote I/O error"));
    const Calls made = transfers();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front(), write8(h, 0x8F, 0x02));
    EXPECT_EQ(sensor().reg(0x0F), 0x02);
    EXPECT_EQ(rgb.C, 512) << "0.5 a cycle x 16 x 64 cycles, after the first conversion";
    EXPECT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_OK);
}

TEST_F(DriverRecoveryTest, AReconfigurationCutShortAtAnyTransferIsFinishedAndToldOnce)
{
    // The sensor is power-cycled; in the configuration written again one
    // transfer fails, each in turn. The acquisitions that follow finish it
    // without telling a new loss; the last reading is real and intact.
    const size_t writes_and_reads = 21;
    for (size_t k = 0; k < writes_and_reads; ++k) {
        SCOPED_TRACE(k);
        SetUp();
        init_sensor();
        reset_and_reach_the_check();
        // The transfers from the acquisition at 1084 on: the check's four
        // reads, then the configuration's.
        board().faults().aim({{}, 4 + k + 1, 1, BusError::Nack});
        ::testing::internal::CaptureStderr();
        acquire_until(3000);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(told.rfind(program_line(kLost), 0), 0u) << told;
        EXPECT_EQ(told.find(kLost), told.rfind(kLost)) << "told once: " << told;
        EXPECT_NE(told.find("failed: Remote I/O error"), std::string::npos) << "the fault was hit: " << told;
        EXPECT_EQ(told.find("lost its configuration (ENABLE 0x01"), std::string::npos);
        EXPECT_EQ(board().describe_state(), kConfigured);
        EXPECT_EQ(TCS34725_Get_RGBData().C, 1920);
        EXPECT_EQ(TCS34725_Get_Reading_Status(), TCS34725_READING_OK);
        EXPECT_EQ(TCS34725_Configuration_Intact(), 1);
    }
}

TEST_F(DriverRecoveryTest, AConfigurationWrittenAgainIsFinishedOnABusFailingHalfItsTransfers)
{
    // Each attempt resumes where the last one failed: on a bus that fails
    // every other transfer at random, 21 transfers in a row never go through,
    // yet the configuration is finished within seconds, told once.
    init_sensor();
    acquire_until(160);
    sensor().power_on_reset();
    board().faults().set_rate(0.5, 1, now_ms());
    ::testing::internal::CaptureStderr();
    acquire_until(30000);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told.find(kLost), told.rfind(kLost)) << told;
    EXPECT_NE(told.find(kLost), std::string::npos) << told;
    EXPECT_FALSE(TCS34725_config_check.unfinished);
    EXPECT_EQ(board().describe_state(), kConfigured);
}

TEST_F(DriverRecoveryTest, AResetDuringAReconfigurationIsFoundAndCountedInTheNextLine)
{
    // A second power cycle right before each transfer of the configuration
    // written again after the first: found (by its read-back, or by the
    // check after it), written again, counted but held back; a third loss 12 s
    // on says it held one back. Before the first write nothing is lost again.
    const size_t writes_and_reads = 21;
    for (size_t k = 0; k < writes_and_reads; ++k) {
        SCOPED_TRACE(k);
        SetUp();
        init_sensor();
        reset_and_reach_the_check();
        auto seen = std::make_shared<size_t>(0);
        auto armed = std::make_shared<bool>(true);
        // The check's four reads come first.
        board().bus().on_transfer({}, [this, seen, armed, k](const sim::Transfer&) {
            if (*armed && (*seen)++ == 4 + k) {
                *armed = false;
                sensor().power_on_reset();
            }
        });
        ::testing::internal::CaptureStderr();
        acquire_until(4000);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), program_line(kLost));
        EXPECT_FALSE(*armed);
        EXPECT_EQ(board().describe_state(), kConfigured);
        EXPECT_EQ(TCS34725_Get_RGBData().C, 1920);

        acquire_until(13000);
        sensor().power_on_reset();
        ::testing::internal::CaptureStderr();
        acquire_until(15000);
        const std::string told = ::testing::internal::GetCapturedStderr();
        if (k == 0) {
            EXPECT_EQ(told, program_line(kLost));
        } else {
            EXPECT_NE(told.find("; 1 more held back in the last 1"), std::string::npos) << told;
        }
    }
}

TEST_F(DriverRecoveryTest, ASensorTurnedOffOnPurposeIsLeftOff)
{
    struct Case {
        const char* name;
        void (*operation)();
        uint8_t enable;
    };
    const Case cases[] = {{"disable", TCS34725_Disable, 0x10}, {"interrupt disable", TCS34725_Interrupt_Disable, 0x03}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        init_sensor();
        c.operation();
        EXPECT_EQ(acquire_until(3000), std::vector<unsigned int>{});
        EXPECT_EQ(sensor().reg(0x00), c.enable);
    }
}

}  // namespace
