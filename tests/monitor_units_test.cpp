// The monitor's parts that need no board: the record formats, the time, the
// interval accumulator, the records' clock and the list of known settings.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linuxboard/settings.h"
#include "monitor/estimates.h"
#include "monitor/interval.h"
#include "monitor/known_settings.h"
#include "monitor/record_clock.h"
#include "monitor/record_format.h"
#include "monitor/switch_words.h"
#include "settings.h"  // the simulator's

namespace {

using monitor::Acquisition;
using monitor::Counts;
using monitor::IntervalAccumulator;
using monitor::Outcome;
using monitor::Record;

Record sample_record()
{
    Record r;
    r.time_ms = 1797879600154;  // 2026-12-21T19:00:00.154Z
    r.clear = 1920;
    r.red = 960.25;  // halves away from zero
    r.green = 480.04;
    r.blue = 240;
    r.samples = 7;
    r.illuminance_lx = 16;
    r.cct_k = 2343;
    r.saturated = false;
    r.gain = 60;
    r.integration_ms = 153.6;
    r.interrupt = true;
    r.rgb888 = 0xF96B24;
    return r;
}

TEST(MonitorRecordFormat, TimeIsRfc3339InUtcWithMilliseconds)
{
    const struct {
        long long ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797879600154, "2026-12-21T19:00:00.154Z"},
        {1797879599999, "2026-12-21T18:59:59.999Z"},
        {951782400001, "2000-02-29T00:00:00.001Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},  // past a 32-bit time_t
        {2147483648000, "2038-01-19T03:14:08.000Z"},
        {4107542399999, "2100-02-28T23:59:59.999Z"},  // 2100 is no leap year
        {4107542400000, "2100-03-01T00:00:00.000Z"},
        {1709164800000, "2024-02-29T00:00:00.000Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    // Every day of four centuries against the C library's calendar.
    for (long long day = -1000; day < 146097 + 1000; day += 1) {
        const long long ms = day * 86400000LL + 45296789;  // 12:34:56.789
        const long long seconds = day * 86400 + 45296;
        const std::time_t t = static_cast<std::time_t>(seconds);
        if (static_cast<long long>(t) != seconds) {
            break;  // a 32-bit time_t: the table above covers the rest
        }
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[40];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.789Z", &utc);
        ASSERT_EQ(monitor::format_time(ms), text) << day;
    }
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::format_time(c.ms), c.text) << c.ms;
    }
}

TEST(MonitorRecordFormat, JsonAndCsvCarryTheSameFieldsInTheSameOrder)
{
    Record r = sample_record();
    EXPECT_EQ(monitor::to_json(r),
              "{\"time\":\"2026-12-21T19:00:00.154Z\",\"clear\":1920.0,\"red\":960.3,\"green\":480.0,\"blue\":240.0,"
              "\"samples\":7,\"illuminance_lx\":16,\"cct_k\":2343,\"saturated\":false,\"gain\":60,"
              "\"integration_ms\":153.6,\"interrupt\":true,\"rgb888\":\"#F96B24\"}");
    EXPECT_EQ(monitor::csv_header(),
              "time,clear,red,green,blue,samples,illuminance_lx,cct_k,saturated,gain,integration_ms,interrupt,rgb888");
    EXPECT_EQ(monitor::to_csv(r), "2026-12-21T19:00:00.154Z,1920.0,960.3,480.0,240.0,7,16,2343,false,60,153.6,true,#F96B24");

    // Saturated: no estimate is a number; dark blue keeps its leading zeros.
    r.saturated = true;
    r.illuminance_lx.reset();
    r.cct_k.reset();
    r.rgb888 = 0x00000A;
    r.gain = 1;
    r.integration_ms = 2.4;
    EXPECT_EQ(monitor::to_json(r),
              "{\"time\":\"2026-12-21T19:00:00.154Z\",\"clear\":1920.0,\"red\":960.3,\"green\":480.0,\"blue\":240.0,"
              "\"samples\":7,\"illuminance_lx\":null,\"cct_k\":null,\"saturated\":true,\"gain\":1,"
              "\"integration_ms\":2.4,\"interrupt\":true,\"rgb888\":\"#00000A\"}");
    EXPECT_EQ(monitor::to_csv(r), "2026-12-21T19:00:00.154Z,1920.0,960.3,480.0,240.0,7,,,true,1,2.4,true,#00000A");
}

TEST(MonitorRecordFormat, MeansHaveOneDecimalAndEstimatesStayAsTheDriverGaveThem)
{
    const struct {
        double value;
        const char* mean;      // as clear
        const char* estimate;  // as illuminance_lx
    } cases[] = {
        {0, "0.0", "0"},
        {0.04, "0.0", "0.04"},
        {65535, "65535.0", "65535"},
        {1234.56, "1234.6", "1234.56"},
        {99.96, "100.0", "99.96"},
        {614.4, "614.4", "614.4"},
        {2.4, "2.4", "2.4"},
        {1e6, "1000000.0", "1000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Record r = sample_record();
        r.clear = c.value;
        r.illuminance_lx = c.value;
        const std::string row = monitor::to_csv(r);
        const std::string expected_start = "2026-12-21T19:00:00.154Z," + std::string(c.mean) + ",";
        EXPECT_EQ(row.compare(0, expected_start.size(), expected_start), 0) << row;
        EXPECT_NE(row.find(",7," + std::string(c.estimate) + ",2343,"), std::string::npos) << row;
    }

    // Beyond the fast path every mean is still written whole, however long
    // (a double's %.1f runs to over 300 characters).
    Record big = sample_record();
    big.clear = big.red = big.green = big.blue = big.integration_ms = 1e300;
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.1f", 1e300);
    for (const std::string& line : {monitor::to_csv(big), monitor::to_json(big)}) {
        int whole = 0;
        for (std::size_t at = line.find(digits); at != std::string::npos; at = line.find(digits, at + 1)) {
            ++whole;
        }
        EXPECT_EQ(whole, 5) << line;
    }
}

Acquisition acquisition(long long time_ms, Counts counts, Outcome outcome = Outcome::Ok, bool interrupt = false)
{
    Acquisition a;
    a.time_ms = time_ms;
    a.outcome = outcome;
    a.counts = counts;
    a.interrupt = interrupt;
    return a;
}

TEST(MonitorInterval, FullScaleIsTheAnalogLimitOrTheDigitalOne)
{
    const struct {
        unsigned cycles;
        unsigned full;
    } cases[] = {{1, 1024}, {10, 10240}, {42, 43008}, {63, 64512}, {64, 65535}, {256, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cycles);
        EXPECT_EQ(monitor::full_scale(c.cycles), c.full);
        const std::uint16_t full = static_cast<std::uint16_t>(c.full);
        const std::uint16_t below = static_cast<std::uint16_t>(c.full - 1);
        // Each channel alone at full scale saturates the reading; one count below does not.
        EXPECT_TRUE(monitor::saturated({full, 0, 0, 0}, c.cycles));
        EXPECT_TRUE(monitor::saturated({0, full, 0, 0}, c.cycles));
        EXPECT_TRUE(monitor::saturated({0, 0, full, 0}, c.cycles));
        EXPECT_TRUE(monitor::saturated({0, 0, 0, full}, c.cycles));
        EXPECT_FALSE(monitor::saturated({below, below, below, below}, c.cycles));
    }
}

TEST(MonitorInterval, OneRecordPerAcquisitionWithoutAnInterval)
{
    IntervalAccumulator acc(0);
    auto done = acc.add(acquisition(1000, {10, 20, 30, 40}, Outcome::Ok, true), 1154);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->end_ms, 1000) << "the time is the acquisition's own";
    EXPECT_EQ(done->samples, 1u);
    EXPECT_EQ(done->clear, 10);
    EXPECT_EQ(done->blue, 40);
    EXPECT_TRUE(done->interrupt);
    done = acc.add(acquisition(1154, {1, 1, 1, 1}, Outcome::Failed), 1308);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 0u);
    EXPECT_EQ(done->failed, 1u);
}

TEST(MonitorInterval, MeansOverAlignedIntervalsLeaveOutFailedAndDropLostConfigurations)
{
    IntervalAccumulator acc(1000);
    // The first interval is partial: it starts at 10.700 but ends at 11.000.
    EXPECT_FALSE(acc.add(acquisition(10700, {100, 10, 1, 0}), 10854));
    auto done = acc.add(acquisition(10854, {200, 20, 2, 65535}, Outcome::Ok, true), 11008);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->end_ms, 11000);
    EXPECT_EQ(done->samples, 2u);
    EXPECT_DOUBLE_EQ(done->clear, 150);
    EXPECT_DOUBLE_EQ(done->red, 15);
    EXPECT_DOUBLE_EQ(done->green, 1.5);
    EXPECT_TRUE(done->saturated) << "one acquisition at full scale saturates the interval";
    EXPECT_TRUE(done->interrupt);

    // A failed acquisition counts for nothing, its interrupt line neither.
    EXPECT_FALSE(acc.add(acquisition(11008, {1000, 0, 0, 0}), 11162));
    EXPECT_FALSE(acc.add(acquisition(11162, {9999, 9999, 9999, 9999}, Outcome::Failed, true), 11316));
    EXPECT_FALSE(acc.add(acquisition(11316, {3000, 0, 0, 0}), 11470));
    done = acc.add(acquisition(11850, {2000, 0, 0, 0}), 12004);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->end_ms, 12000);
    EXPECT_EQ(done->samples, 3u);
    EXPECT_EQ(done->failed, 1u);
    EXPECT_DOUBLE_EQ(done->clear, 2000);
    EXPECT_FALSE(done->saturated) << "saturation does not carry over to the next interval";
    EXPECT_FALSE(done->interrupt);

    // A lost configuration found at an acquisition drops it and those before.
    EXPECT_FALSE(acc.add(acquisition(12004, {500, 0, 0, 0}), 12158));
    EXPECT_FALSE(acc.add(acquisition(12158, {0, 0, 0, 0}, Outcome::Stale), 12312));
    EXPECT_FALSE(acc.add(acquisition(12312, {700, 0, 0, 0}), 12466));
    done = acc.add(acquisition(12466, {900, 0, 0, 0}), 13000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 2u);
    EXPECT_EQ(done->dropped, 2u);
    EXPECT_DOUBLE_EQ(done->clear, 800);

    // And so does one found by the caller's read-back.
    EXPECT_FALSE(acc.add(acquisition(13100, {500, 0, 0, 0}), 13254));
    acc.drop();
    done = acc.add(acquisition(13900, {600, 0, 0, 0}), 14054);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 1u);
    EXPECT_EQ(done->dropped, 1u);
    EXPECT_DOUBLE_EQ(done->clear, 600);

    // An interval of failures only.
    EXPECT_FALSE(acc.add(acquisition(14054, {}, Outcome::Failed), 14208));
    done = acc.add(acquisition(14900, {}, Outcome::Failed), 15054);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 0u);
    EXPECT_EQ(done->failed, 2u);
}

// An acquisition whose read-back of the configuration failed on the bus is
// held: a later read-back in the interval that finds the configuration
// intact keeps it, one that finds it lost drops it; at the end it is left out.
TEST(MonitorInterval, AnUnverifiedAcquisitionWaitsForTheNextReadBackOfItsInterval)
{
    IntervalAccumulator acc(1000);
    EXPECT_FALSE(acc.add(acquisition(10000, {100, 0, 0, 0}), 10154));
    EXPECT_FALSE(acc.add(acquisition(10154, {200, 0, 0, 0}, Outcome::Unverified, true), 10308));
    EXPECT_FALSE(acc.add(acquisition(10308, {9999, 0, 0, 0}, Outcome::Failed), 10462));
    EXPECT_FALSE(acc.add(acquisition(10462, {300, 0, 0, 0}), 10616));
    auto done = acc.add(acquisition(10616, {400, 0, 0, 0}, Outcome::Unverified), 11000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 3u) << "the first held one kept by the read-back after the next";
    EXPECT_DOUBLE_EQ(done->clear, 200);
    EXPECT_TRUE(done->interrupt) << "a kept sample's line";
    EXPECT_EQ(done->unverified, 1u) << "the last one held when the interval ended";
    EXPECT_EQ(done->dropped, 0u);

    EXPECT_FALSE(acc.add(acquisition(11000, {500, 0, 0, 0}), 11154));
    EXPECT_FALSE(acc.add(acquisition(11154, {600, 0, 0, 0}, Outcome::Unverified), 11308));
    EXPECT_FALSE(acc.add(acquisition(11308, {0, 0, 0, 0}, Outcome::Stale), 11462));
    done = acc.add(acquisition(11462, {800, 0, 0, 0}), 12000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 1u);
    EXPECT_EQ(done->dropped, 3u) << "a loss drops the held one with the kept";
    EXPECT_DOUBLE_EQ(done->clear, 800);

    // Nothing but unverified: no record, and why.
    done = acc.add(acquisition(12100, {900, 0, 0, 0}, Outcome::Unverified), 13000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 0u);
    EXPECT_EQ(done->unverified, 1u);
}

TEST(MonitorInterval, AClockSetBackEndsTheOpenInterval)
{
    IntervalAccumulator acc(60000);
    EXPECT_FALSE(acc.add(acquisition(120500, {1, 1, 1, 1}), 120654));
    const auto done = acc.add(acquisition(120654, {3, 3, 3, 3}), 50000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->samples, 2u);
    EXPECT_EQ(done->end_ms, 180000);
}

TEST(MonitorInterval, TheRecordTakesTheEstimatesOnlyWhenNotSaturated)
{
    monitor::Interval interval;
    interval.end_ms = 5000;
    interval.samples = 3;
    interval.clear = 1920.04;
    interval.red = 960.45;
    interval.green = 480.5;
    interval.blue = 240.96;
    interval.cycles = 64;
    interval.gain = 16;
    const Counts rounded = monitor::rounded_means(interval);
    EXPECT_EQ(rounded.clear, 1920);
    EXPECT_EQ(rounded.red, 960);
    EXPECT_EQ(rounded.green, 481);
    EXPECT_EQ(rounded.blue, 241);

    Record r = monitor::make_record(interval, 2343, 0xEE6622);
    EXPECT_EQ(r.time_ms, 5000);
    EXPECT_DOUBLE_EQ(r.clear, 1920.0);
    EXPECT_DOUBLE_EQ(r.red, 960.5);
    EXPECT_EQ(r.illuminance_lx, 63.6) << "of the means themselves, at the interval's gain";
    EXPECT_EQ(r.cct_k, 2343.0);
    EXPECT_EQ(r.gain, 16u);
    EXPECT_DOUBLE_EQ(r.integration_ms, 153.6);
    EXPECT_EQ(r.rgb888, 0xEE6622u);

    interval.saturated = true;
    r = monitor::make_record(interval, 2343, 0xEE6622);
    EXPECT_FALSE(r.illuminance_lx);
    EXPECT_FALSE(r.cct_k);

    // The driver's limits are no kelvins: darkness, and blue with no red.
    interval.saturated = false;
    interval.clear = interval.red = interval.green = interval.blue = 0;
    r = monitor::make_record(interval, 0, 0);
    EXPECT_EQ(r.illuminance_lx, 0.0) << "darkness is 0 lx";
    EXPECT_FALSE(r.cct_k);
    interval.clear = interval.blue = 10;
    r = monitor::make_record(interval, 65535, 0x0000FF);
    EXPECT_FALSE(r.cct_k);
}

TEST(MonitorEstimates, TheIlluminanceKeepsWhatTheDriversSixteenBitsLose)
{
    const struct {
        double c, r, g, b;
        unsigned gain, cycles;
        double shown;  // as the records show it
        const char* why;
    } cases[] = {
        {1800, 1000, 500, 250, 60, 64, 17.7, "the driver's 17, with its decimals"},
        {1800, 1000, 500, 250, 1, 256, 265, "264.9: three significant digits"},
        {1800, 1000, 500, 250, 1, 10, 6781, "beyond 1000 lx whole lux"},
        {400, 200, 100, 100, 60, 64, 2.79, "the driver's 2"},
        {11, 2, 6, 2, 60, 256, 0.0453, "moonlight at the most sensitive range: the driver's 0"},
        {1300, 100, 100, 1000, 60, 64, 0, "more blue than the formula allows: never below 0"},
        {0, 30, 30, 30, 60, 64, 0, "an infrared estimate beyond the channels: no 16-bit wrap (the driver's 1525)"},
        {0, 0, 0, 0, 60, 64, 0, "darkness"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(monitor::shown_illuminance(monitor::illuminance_lx(c.c, c.r, c.g, c.b, c.gain, c.cycles)), c.shown);
    }
    // Beyond the driver's 65,535 lx.
    EXPECT_NEAR(monitor::illuminance_lx(1800, 1000, 500, 250, 1, 1), 67812.5, 0.01);
}

TEST(MonitorEstimates, ThreeSignificantDigitsAndAtLeastWholeLux)
{
    const std::pair<double, double> cases[] = {
        {0.051234, 0.0512}, {5.1234, 5.12},  {51.234, 51.2}, {512.34, 512}, {5123.4, 5123},
        {99.96, 100},       {999.6, 1000},   {0.000999949, 0.001}, {0, 0},  {-3, 0},
    };
    for (const auto& [lux, shown] : cases) {
        EXPECT_DOUBLE_EQ(monitor::shown_illuminance(lux), shown) << lux;
    }
}

TEST(MonitorEstimates, TheColourTemperatureIsValidOnlyWithinTheDriversRange)
{
    const struct {
        monitor::Counts counts;  // clear, red, green, blue
        bool valid;
    } cases[] = {
        {{1800, 1000, 500, 250}, true},   // 2343 K
        {{700, 100, 200, 300}, true},     // 12821 K
        {{0, 0, 0, 0}, false},            // 0/0: the driver's 0
        {{10, 0, 0, 10}, false},          // no red beside blue: the driver's 65535
        {{65535, 1, 0, 65535}, false},    // 249 million K: the driver keeps its low 16 bits (63120)
        {{5013, 517, 0, 4496}, true},     // 34524 K
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::color_temperature_is_valid(c.counts), c.valid)
            << c.counts.clear << "," << c.counts.red << "," << c.counts.green << "," << c.counts.blue;
    }
}

TEST(MonitorRecordClock, FollowsTheBoardAcrossTheWrapOfMillisOrElseTheWallClock)
{
    monitor::RecordClock board(true, 1797879600000, 0xFFFFFF00u);
    EXPECT_EQ(board.now(5, 0xFFFFFF9Au), 1797879600154) << "the wall clock is not looked at";
    EXPECT_EQ(board.now(6, 0x00000034u), 1797879600308) << "across the wrap";
    monitor::RecordClock wall(false, 1797879600000, 0);
    EXPECT_EQ(wall.now(1797879601234, 99), 1797879601234);
}

TEST(MonitorKnownSettings, EveryBoardsSettingsAreKnown)
{
    std::set<std::string> known(monitor::known_settings().begin(), monitor::known_settings().end());
    EXPECT_EQ(known.size(), monitor::known_settings().size()) << "a name listed twice";
    std::set<std::string> boards;
    for (const auto& v : sim::kVariables) {
        boards.insert(v.name);
    }
    for (const auto& v : linuxboard::kVariables) {
        boards.insert(v.name);
    }
    for (const auto& name : boards) {
        EXPECT_TRUE(known.count(name)) << name << " is read by a board but missing from monitor/known_settings.cpp";
    }
    // What is neither a board's is a feature's: each name a TCS_ one.
    for (const auto& name : known) {
        EXPECT_EQ(name.rfind("TCS_", 0), 0u) << name;
    }
}

TEST(MonitorKnownSettings, AMisspeltSettingIsToldWithTheNearestKnownName)
{
    std::vector<std::string> env_text = {
        "TCS_LINUX_I2C_BUSS=1",      // a letter too many
        "TCS_SIM_SCNE=1,1,1,1",      // one too few
        "TCS_MQTT_URI=mqtt://x",     // a feature's, one letter off
        "TCS_AUTORANGE=1",           // the underscore missing
        "TCS_LINUX_I2C_BUS=1",       // known: another board's is not misspelt
        "TCS_PUBLISH_INTERVAL=60",   // known: a feature's
        "TCS_VM_GPIO=/sys/x",        // the VM rig's
        "TCS_MQTT_PASSWORD=x",       // refused with a line of its own, not warned of as well
        "TCS_=x",                    // nearest of all is then still a name
        "PATH=/bin", "XTCS_SIM_ID=1", "TCS_SIM_ID",
    };
    std::vector<char*> env;
    for (auto& e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    const std::vector<std::string> warnings = monitor::unknown_setting_warnings(env.data(), "prog");
    const std::vector<std::string> expected = {
        "prog: unknown setting TCS_LINUX_I2C_BUSS ignored: did you mean TCS_LINUX_I2C_BUS?",
        "prog: unknown setting TCS_SIM_SCNE ignored: did you mean TCS_SIM_SCENE?",
        "prog: unknown setting TCS_MQTT_URI ignored: did you mean TCS_MQTT_URL?",
        "prog: unknown setting TCS_AUTORANGE ignored: did you mean TCS_AUTO_RANGE?",
        "prog: unknown setting TCS_ ignored: did you mean TCS_SIM_ID?",
    };
    EXPECT_EQ(warnings, expected);
}

}  // namespace

TEST(MonitorSwitchWords, EveryOnOffSettingTakesTheSameWordsInAnyCase)
{
    const struct {
        const char* text;
        std::optional<bool> value;
    } cases[] = {
        {"1", true},       {"on", true},    {"YES", true},   {"True", true},  {"0", false},
        {"off", false},    {"OFF", false},  {"No", false},   {"false", false}, {"", std::nullopt},
        {" on", std::nullopt}, {"2", std::nullopt}, {"enable", std::nullopt}, {"of", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(monitor::parse_switch(c.text), c.value) << "'" << c.text << "'";
    }
}
