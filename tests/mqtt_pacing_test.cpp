// The MQTT publisher's pacing as plain arithmetic: the wait before each new
// attempt to connect, and the limit on a refusal said again and again. The
// broker tests show the publisher uses them; here each rule is checked on
// given times, without waiting a minute for a backoff.
#include "monitor/mqtt_pacing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using monitor::ReconnectDelay;
using monitor::RepeatLimit;

namespace {

// What happened after an attempt: it came to no connection (nullopt), or to
// one that lasted this long.
using Attempt = std::optional<std::chrono::seconds>;

std::vector<long> waits(const std::vector<Attempt>& attempts)
{
    ReconnectDelay delay;
    std::vector<long> out;
    for (const auto& a : attempts) {
        out.push_back((a ? delay.after_connection(*a) : delay.after_failure()).count());
    }
    return out;
}

}  // namespace

TEST(MqttPacing, TheReconnectDelayDoublesToItsCapAndStartsAgainOnlyAfterAConnectionThatWorked)
{
    const Attempt failed = std::nullopt;
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;
        std::vector<long> waits;
    } cases[] = {
        {"failures double it up to 60 s, and it stays there",
         {failed, failed, failed, failed, failed, failed, failed, failed, failed},
         {1, 2, 4, 8, 16, 32, 60, 60, 60}},
        {"a connection that worked for a while brings it back to 1 s",
         {failed, failed, failed, failed, Attempt(ReconnectDelay::kWorked), failed, failed},
         {1, 2, 4, 8, 1, 2, 4}},
        {"so does one that worked for hours, even after the cap",
         {failed, failed, failed, failed, failed, failed, failed, Attempt(3h), failed},
         {1, 2, 4, 8, 16, 32, 60, 1, 2}},
        {"one that ended soon after its CONNACK (taken over at once) counts as a failure",
         {failed, failed, Attempt(0s), Attempt(1s), Attempt(ReconnectDelay::kWorked - 1s), failed},
         {1, 2, 4, 8, 16, 32}},
        {"a pair taking one session from each other slows down to the cap",
         {Attempt(0s), Attempt(1s), Attempt(2s), Attempt(4s), Attempt(8s), Attempt(9s), Attempt(9s), Attempt(9s)},
         {1, 2, 4, 8, 16, 32, 60, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(waits(c.attempts), c.waits);
    }
}

TEST(MqttPacing, ARepeatedLineIsSaidAtOnceThenAtMostOnceInItsPeriodWithTheCountSince)
{
    const auto t0 = RepeatLimit::Clock::time_point() + 1h;
    RepeatLimit limit(10min);
    struct Step {
        const char* key;
        std::chrono::seconds at;
        std::uint64_t said;  // 0: kept quiet
    } steps[] = {
        {"a", 0s, 1},      // the first: at once
        {"a", 1s, 0},      // again within the period: quiet
        {"b", 2s, 1},      // another line is its own
        {"a", 599s, 0},    // still within 10 minutes of the last line
        {"a", 600s, 3},    // the period over: said, for the two kept quiet and this one
        {"a", 601s, 0},
        {"b", 3600s, 1},   // nothing kept quiet since its last line
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.key) + " at " + std::to_string(s.at.count()) + " s");
        EXPECT_EQ(limit.occurred(s.key, t0 + s.at), s.said);
    }
}
