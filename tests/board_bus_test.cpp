// The simulated I2C bus: how failed transfers fail, faults aimed by
// predicate, the seeded fault rate and the transfer hook.
#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace testutil;
using sim::BusError;
using sim::BusFaults;
using sim::I2cOp;

// Drives the simulated board's I2C calls and checks both what the caller sees, -1 and errno, and
// what the device model holds in its registers. The register argument is a command byte: 0x92 is
// the command bit 0x80 plus register 0x12, so a read through 0x92 returns what sensor().reg(0x12)
// shows. Faults are set by count, by predicate or by rate, and a transfer they fail stops before
// the device and before the hooks.
class BoardBusTest : public BoardTest {};

TEST_F(BoardBusTest, FailedTransfersSetErrnoLikeTheKernel)
{
    const int sensor_handle = board().wiringPiI2CSetup(0x29);
    const int other = board().wiringPiI2CSetup(0x39);
    // Opened last and closed at once, so no later setup can be given its number again and the
    // value stays a stale handle in the cases below.
    const int closed = board().wiringPiI2CSetup(0x29);
    close(closed);
    struct Case {
        const char* name;
        int fd;
        I2cOp op;
        int reg;
        int expected;
    };
    // The last four reach a device that is present and are refused for the command byte alone:
    // 0x12 and 0x01 lack bit 0x80, 0xD4 has 10 in the two type bits below it, and 0xE6 has 11
    // there, a special function, which cannot be read.
    const Case cases[] = {
        {"nobody at 0x39, read", other, I2cOp::ReadByte, 0x92, ENXIO},
        {"nobody at 0x39, write", other, I2cOp::WriteByte, 0x80, ENXIO},
        {"nobody at 0x39, word read", other, I2cOp::ReadWord, 0xB4, ENXIO},
        {"not a handle", 12345, I2cOp::ReadByte, 0x92, EBADF},
        {"closed handle", closed, I2cOp::ReadByte, 0x92, EBADF},
        {"no command bit, read", sensor_handle, I2cOp::ReadByte, 0x12, EREMOTEIO},
        {"no command bit, write", sensor_handle, I2cOp::WriteByte, 0x01, EREMOTEIO},
        {"reserved type", sensor_handle, I2cOp::ReadWord, 0xD4, EREMOTEIO},
        {"read of a special function", sensor_handle, I2cOp::ReadByte, 0xE6, EREMOTEIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the errno left by the case before could pass for this one's.
        errno = 0;
        int result = 0;
        switch (c.op) {
        case I2cOp::ReadByte: result = board().wiringPiI2CReadReg8(c.fd, c.reg); break;
        case I2cOp::ReadWord: result = board().wiringPiI2CReadReg16(c.fd, c.reg); break;
        case I2cOp::WriteByte: result = board().wiringPiI2CWriteReg8(c.fd, c.reg, 0x01); break;
        case I2cOp::WriteWord: result = board().wiringPiI2CWriteReg16(c.fd, c.reg, 0x01); break;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.expected);
    }
    EXPECT_EQ(board().wiringPiI2CReadReg8(sensor_handle, 0x92), 0x44) << "the sensor answers";
    EXPECT_EQ(sensor().reg(0x01), 0xFF) << "a refused write changes nothing";
    close(sensor_handle);
    close(other);
}

TEST_F(BoardBusTest, InjectedFaultsFailWithTheirOwnErrno)
{
    const int h = board().wiringPiI2CSetup(0x29);
    const struct {
        BusError error;
        int expected;
    } cases[] = {{BusError::NoDevice, ENXIO}, {BusError::Nack, EREMOTEIO}, {BusError::Timeout, ETIMEDOUT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        board().faults().fail_next(1, c.error);
        errno = 0;
        EXPECT_EQ(board().wiringPiI2CWriteReg8(h, 0x81, 0x00), -1);
        EXPECT_EQ(errno, c.expected);
        EXPECT_EQ(sensor().reg(0x01), 0xFF) << "a failed transfer does not reach the device";
    }
    close(h);
}

TEST_F(BoardBusTest, AbsentBusOpensNothingInReturnCodesMode)
{
    // Set before the setup call, so that its failure comes back as -1 with errno for the checks
    // below.
    board().set_return_codes(true);
    board().bus().set_present(false);
    errno = 0;
    EXPECT_EQ(board().wiringPiI2CSetup(0x29), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(board().handle_for(0x29), std::nullopt);
}

TEST_F(BoardBusTest, AimedFaultsFailExactlyTheMatchingTransfersFromTheNthForK)
{
    // The same run of transfers each time; 'x' marks one that failed.
    struct Step {
        I2cOp op;
        int reg;
    };
    const std::vector<Step> run{
        {I2cOp::ReadByte, 0x92}, {I2cOp::ReadWord, 0xB4}, {I2cOp::WriteByte, 0x81}, {I2cOp::ReadByte, 0x92},
        {I2cOp::ReadByte, 0x80}, {I2cOp::ReadByte, 0x92}, {I2cOp::ReadWord, 0xB4}, {I2cOp::ReadByte, 0x92},
    };
    struct Case {
        const char* name;
        std::vector<BusFaults::Aimed> faults;
        std::string failed;
    };
    // A fault is a predicate (operation, register, address; an empty field matches anything), then
    // the first match to fail and how many to fail. The identity reads are steps 1, 4, 6 and 8, so
    // two from the 2nd are steps 4 and 6. In the last case both faults count the byte reads 1, 4,
    // 5, 6 and 8; the second also counts step 1, which the first one failed, so its 3rd match is
    // step 5, not 6.
    const Case cases[] = {
        {"2nd and 3rd identity reads", {{{I2cOp::ReadByte, 0x92, 0x29}, 2, 2}}, "...x.x.."},
        {"first transfer at the address", {{{std::nullopt, std::nullopt, 0x29}, 1, 1}}, "x......."},
        {"every word read from the first", {{{I2cOp::ReadWord, std::nullopt, std::nullopt}, 1, BusFaults::kForever}},
         ".x....x."},
        {"register 0x92 from the 4th on", {{{std::nullopt, 0x92, std::nullopt}, 4, BusFaults::kForever}},
         ".......x"},
        {"another address", {{{std::nullopt, std::nullopt, 0x39}, 1, BusFaults::kForever}}, "........"},
        {"a write is not a read", {{{I2cOp::ReadByte, 0x81, std::nullopt}, 1, BusFaults::kForever}}, "........"},
        {"two faults each count every match",
         {{{I2cOp::ReadByte, std::nullopt, std::nullopt}, 1, 1}, {{I2cOp::ReadByte, std::nullopt, std::nullopt}, 3, 1}},
         "x...x..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, since armed faults and their match counts stay with the old
        // one. The handle has to be opened after this.
        SetUp();
        const int h = board().wiringPiI2CSetup(0x29);
        for (const auto& fault : c.faults) {
            board().faults().aim(fault);
        }
        std::string failed;
        for (const Step& step : run) {
            int result = 0;
            switch (step.op) {
            case I2cOp::ReadByte: result = board().wiringPiI2CReadReg8(h, step.reg); break;
            case I2cOp::ReadWord: result = board().wiringPiI2CReadReg16(h, step.reg); break;
            default: result = board().wiringPiI2CWriteReg8(h, step.reg, 0xC0); break;
            }
            failed += result == -1 ? 'x' : '.';
        }
        EXPECT_EQ(failed, c.failed);
        close(h);
    }
}

TEST_F(BoardBusTest, AimedFaultErrorKindSetsErrno)
{
    const int h = board().wiringPiI2CSetup(0x29);
    board().faults().aim({{I2cOp::ReadWord, 0xB4, 0x29}, 1, 1, BusError::Timeout});
    errno = 0;
    EXPECT_EQ(board().wiringPiI2CReadReg16(h, 0xB4), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    close(h);
}

TEST_F(BoardBusTest, FaultRateFailsASeededShareOfTransfersInItsWindow)
{
    const int h = board().wiringPiI2CSetup(0x29);
    // A tenth of the transfers fail between 1000 ms and 2000 ms of virtual time. Of 2000 reads
    // that is about 200, with a standard deviation near 13, so the bounds 140 and 260 lie over
    // four deviations away; the seed makes the draw repeatable.
    board().faults().set_rate(0.1, 7, 1000, 2000);
    auto failures = [&] {
        int failed = 0;
        for (int n = 0; n < 2000; ++n) {
            failed += board().wiringPiI2CReadReg8(h, 0x92) == -1;
        }
        return failed;
    };
    EXPECT_EQ(failures(), 0) << "before the window";
    board().virtual_clock().advance_us(1'000'000);
    const int in_window = failures();
    EXPECT_GT(in_window, 140);
    EXPECT_LT(in_window, 260);
    board().virtual_clock().advance_us(1'000'000);
    EXPECT_EQ(failures(), 0) << "recovered";
    close(h);
}

TEST_F(BoardBusTest, HookRunsRightBeforeAMatchedTransferReachesTheDevice)
{
    const int h = board().wiringPiI2CSetup(0x29);
    std::vector<sim::Transfer> seen;
    // Changing register 0x12 inside the hook proves the order: the read returns 0x4D only if the
    // hook ran first.
    board().bus().on_transfer({I2cOp::ReadByte, 0x92, 0x29}, [&](const sim::Transfer& t) {
        seen.push_back(t);
        sensor().set_reg(0x12, 0x4D);
    });
    board().bus().on_transfer({I2cOp::WriteByte, std::nullopt, std::nullopt},
                              [&](const sim::Transfer& t) { seen.push_back(t); });

    EXPECT_EQ(board().wiringPiI2CReadReg8(h, 0x92), 0x4D) << "the read sees what the hook wrote";
    EXPECT_EQ(board().wiringPiI2CReadReg16(h, 0xB4), 0) << "not matched";
    board().faults().fail_next(1);
    // Put back to 0x44, so that a hook run by the failed read would show as 0x4D.
    sensor().set_reg(0x12, 0x44);
    EXPECT_EQ(board().wiringPiI2CReadReg8(h, 0x92), -1);
    EXPECT_EQ(sensor().reg(0x12), 0x44) << "a failed transfer never reaches the hook";
    EXPECT_EQ(board().wiringPiI2CWriteReg8(h, 0x81, 0xC0), 0);

    // Of the four transfers the word read matched no hook and the failed read reached none, which
    // leaves the first read and the write.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].op, I2cOp::ReadByte);
    EXPECT_EQ(seen[1].op, I2cOp::WriteByte);
    EXPECT_EQ(seen[1].address, 0x29);
    EXPECT_EQ(seen[1].reg, 0x81);
    EXPECT_EQ(seen[1].data, 0xC0);
    close(h);
}

}  // namespace
