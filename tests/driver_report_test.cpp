// When the driver tells on standard error that the sensor's transfers work
// again: 10 s after the last failure, however the failures before it were
// counted; and a failure after that opens a new outage, told in full.
// Built with the driver's source, so that each case starts with no outage.
#include "../TCS34725/TCS34725.cpp"

#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace testutil;

// One gain write at board time at_ms (from the first step), failing or not.
struct Step {
    unsigned int at_ms;
    bool fails;
};

// What the driver told, and at which step's time.
using Told = std::vector<std::pair<unsigned int, std::string>>;

class BusReportTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        TCS34725_bus_report = {};
        init_device();
    }

    Told run(const std::vector<Step>& steps)
    {
        Told told;
        const uint64_t start_us = board().virtual_clock().now_us();
        for (const Step& step : steps) {
            const uint64_t at_us = start_us + uint64_t{step.at_ms} * 1000;
            board().virtual_clock().advance_us(at_us - board().virtual_clock().now_us());
            if (step.fails) {
                board().faults().fail_next(1);
            }
            ::testing::internal::CaptureStderr();
            TCS34725_Set_Gain(TCS34725_GAIN_16X);
            for (const std::string& line : split(::testing::internal::GetCapturedStderr())) {
                told.emplace_back(step.at_ms, line);
            }
        }
        return told;
    }

private:
    static std::vector<std::string> split(const std::string& text)
    {
        std::vector<std::string> lines;
        std::string::size_type start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end + 1 - start));
            start = end + 1;
        }
        return lines;
    }
};

// Steps every period_ms from from_ms up to and including until_ms.
std::vector<Step> every(unsigned int period_ms, unsigned int from_ms, unsigned int until_ms, bool fails)
{
    std::vector<Step> steps;
    for (unsigned int at = from_ms; at <= until_ms; at += period_ms) {
        steps.push_back({at, fails});
    }
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kFirst = "I2C byte write of register 0x8F at address 0x29 failed: No such device or address";
std::string work_again(int failed)
{
    return "I2C transfers at address 0x29 work again: " + std::to_string(failed) + " failed in all";
}

TEST_F(BusReportTest, TransfersWorkAgainTenSecondsAfterTheLastFailure)
{
    const struct {
        const char* what;
        std::vector<Step> steps;
        Told told;
    } cases[] = {
        {"failures for 15 s, counted at 10 s: the recovery counts from the last failure, not from the count",
         every(1000, 0, 15000, true) + every(500, 15500, 24500, false) + std::vector<Step>{{24999, false},
                                                                                          {25000, false}},
         {{0, program_line(kFirst)},
          {10000, program_line("10 more I2C transfers at address 0x29 failed in the last 10.0 s")},
          {25000, program_line(work_again(16))}}},
        {"a failure between good transfers keeps the outage open",
         {{0, true}, {5000, false}, {9000, true}, {18999, false}, {19000, false}},
         {{0, program_line(kFirst)}, {19000, program_line(work_again(2))}}},
        {"after the recovery a failure is a new outage, told in full and counted on its own",
         {{0, true}, {10000, false}, {12000, true}, {13000, true}, {22999, false}, {23000, false}},
         {{0, program_line(kFirst)},
          {10000, program_line(work_again(1))},
          {12000, program_line(kFirst)},
          {23000, program_line(work_again(2))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(run(c.steps), c.told);
    }
}

}  // namespace
